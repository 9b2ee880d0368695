#include "LinuxIpHelper.h"

#include <net/if.h>

#include "AdapterRecordWriter.h"
#include "LinuxAdapterSource.h"

namespace LinuxIpHelper {

uint32_t GetAdaptersInfo(IP_ADAPTER_INFO* buffer, uint32_t* size) {
    if (size == nullptr)
        return ERROR_INVALID_PARAMETER;
    return AdapterRecordWriter::WriteAdapters(LinuxAdapterSource().ReadAdapters(), buffer, size);
}

uint32_t GetPerAdapterInfo(uint32_t interface_index, IP_PER_ADAPTER_INFO* buffer, uint32_t* size) {
    if (size == nullptr)
        return ERROR_INVALID_PARAMETER;
    char name[IF_NAMESIZE];
    if (if_indextoname(interface_index, name) == nullptr)
        return ERROR_INVALID_PARAMETER;
    return AdapterRecordWriter::WriteDnsServers(LinuxAdapterSource::ReadDnsServers(), buffer, size);
}

} // namespace LinuxIpHelper
