#pragma once

#include <cstdint>

#include "IpHelperRecords.h"

// Our Linux provider of the two IP helper entry points, filled from the live
// system (LinuxAdapterSource) at every call. Contract as GetAdaptersInfoFn and
// GetPerAdapterInfoFn describe: 0 with the records in the caller's buffer;
// 111 with the needed size in *size when buffer is null or *size too small;
// 87 for a null size or an interface index the kernel does not know; 232 when
// there is nothing to report. Never writes a byte past *size. Any thread.
namespace LinuxIpHelper {

uint32_t GetAdaptersInfo(IP_ADAPTER_INFO* buffer, uint32_t* size);
// The DNS servers are the resolver's, the same for every interface.
uint32_t GetPerAdapterInfo(uint32_t interface_index, IP_PER_ADAPTER_INFO* buffer, uint32_t* size);

} // namespace LinuxIpHelper
