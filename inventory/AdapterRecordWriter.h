#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inventory/AdapterFacts.h"
#include "inventory/IpHelperRecords.h"

// Lays adapter facts out as the provider's records inside a caller's buffer,
// under the entry points' contract: records and their later list entries all
// inside [buffer, buffer + *size), chained by Next; nothing written when the
// buffer is missing or too small, only the needed size into *size (result
// 111). The buffer must be aligned for the records (malloc's blocks are).
// Stateless; any thread.
class AdapterRecordWriter {
public:
    // 0, 111, 87 (no size pointer, misaligned buffer) or 232 (no adapters).
    // An adapter without IPv4 addresses gets the one entry "0.0.0.0".
    static uint32_t WriteAdapters(const std::vector<AdapterFacts>& adapters,
                                  IP_ADAPTER_INFO* buffer, uint32_t* size);
    // 0, 111, 87, or 232 when there is no server to list.
    static uint32_t WriteDnsServers(const std::vector<std::string>& servers,
                                    IP_PER_ADAPTER_INFO* buffer, uint32_t* size);
};
