#pragma once

#include <cstdint>
#include <optional>

#include "inventory/IpHelperRecords.h"
#include "inventory/LinuxAdapterSource.h"

// Our Linux provider of the two IP helper entry points, filled from the live
// system (LinuxAdapterSource). Contract as GetAdaptersInfoFn and
// GetPerAdapterInfoFn describe: 0 with the records in the caller's buffer;
// 111 with the needed size in *size when buffer is null or *size too small;
// 87 for a null size or an interface index that the adapter list does not
// have; 232 when there is nothing to report. Never writes a byte past *size.
//
// One look at the system per refresh of the inventory: GetAdaptersInfo takes
// a fresh snapshot, except right after it answered 111, when the next call
// (the caller's retry with the room asked for) answers from the snapshot that
// was sized, so that the records always fit that retry. GetPerAdapterInfo
// answers from the snapshot of the last GetAdaptersInfo (taking one when
// there is none), so the DNS servers and the known interfaces are those of
// the adapter list the caller holds. Any thread: a lock guards the snapshot.
namespace LinuxIpHelper {

uint32_t GetAdaptersInfo(IP_ADAPTER_INFO* buffer, uint32_t* size);
// The DNS servers are the resolver's, the same for every interface.
uint32_t GetPerAdapterInfo(uint32_t interface_index, IP_PER_ADAPTER_INFO* buffer, uint32_t* size);

// How many times the provider has looked at the system so far.
uint64_t SnapshotsTaken();
// Forgets the snapshot and reads from places from now on (none: the
// system's places). For tests and benchmarks.
void ResetForTesting(std::optional<LinuxAdapterSource::Places> places);

} // namespace LinuxIpHelper
