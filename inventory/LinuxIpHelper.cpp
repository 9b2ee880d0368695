/*
 * Serves both entry points from one process-wide snapshot, kept with its retry state in a single
 * Provider under one mutex. GetAdaptersInfo replaces the snapshot unless it is answering a retry;
 * GetPerAdapterInfo reuses whatever is there. The lock is held while the system is read and the
 * records are written, so concurrent callers wait for each other and none sees a half-replaced
 * snapshot.
 */
#include "inventory/LinuxIpHelper.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "inventory/AdapterRecordWriter.h"

namespace LinuxIpHelper {
namespace {

using Clock = std::chrono::steady_clock;

// A sized snapshot waits this long for its retry; a caller that asked for
// the size and never came back does not leave a stale one for the next.
constexpr auto kRetryWindow = std::chrono::seconds(2);

struct Provider {
    std::mutex lock;
    std::optional<LinuxAdapterSource::Places> places;
    std::shared_ptr<const LinuxAdapterSource::Snapshot> current;
    bool awaiting_retry = false;
    Clock::time_point taken_at;
    uint64_t taken = 0;
};

Provider& TheProvider() {
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): never destroyed, in use until exit.
    static Provider* provider = new Provider;
    return *provider;
}

// Under p.lock.
void TakeSnapshot(Provider& p) {
    // The source is built anew each time, so places set by ResetForTesting take effect at the next
    // snapshot.
    const LinuxAdapterSource source =
        p.places ? LinuxAdapterSource(*p.places) : LinuxAdapterSource();
    p.current = std::make_shared<const LinuxAdapterSource::Snapshot>(source.TakeSnapshot());
    p.taken_at = Clock::now();
    p.awaiting_retry = false;
    ++p.taken;
}

} // namespace

uint32_t GetAdaptersInfo(IP_ADAPTER_INFO* buffer, uint32_t* size) {
    if (size == nullptr)
        return ERROR_INVALID_PARAMETER;
    Provider& p = TheProvider();
    std::lock_guard<std::mutex> hold(p.lock);
    // The window runs from when the snapshot was taken, not from the last call. A retry that is
    // still too small gets the same snapshot again, but after two seconds the next call takes a
    // fresh one.
    const bool retry = p.awaiting_retry && p.current && Clock::now() - p.taken_at < kRetryWindow;
    if (!retry)
        TakeSnapshot(p);
    p.awaiting_retry = false;
    const uint32_t result = AdapterRecordWriter::WriteAdapters(p.current->adapters, buffer, size);
    p.awaiting_retry = result == ERROR_BUFFER_OVERFLOW;
    return result;
}

uint32_t GetPerAdapterInfo(uint32_t interface_index, IP_PER_ADAPTER_INFO* buffer, uint32_t* size) {
    if (size == nullptr)
        return ERROR_INVALID_PARAMETER;
    Provider& p = TheProvider();
    std::lock_guard<std::mutex> hold(p.lock);
    if (!p.current) {
        TakeSnapshot(p);
    }
    // An unknown index is refused before the buffer is looked at, so even a call that only asks
    // for the size needs a listed interface.
    const std::vector<AdapterFacts>& adapters = p.current->adapters;
    if (std::none_of(adapters.begin(), adapters.end(),
                     [&](const AdapterFacts& a) { return a.index == interface_index; }))
        return ERROR_INVALID_PARAMETER;
    return AdapterRecordWriter::WriteDnsServers(p.current->dns_servers, buffer, size);
}

uint64_t SnapshotsTaken() {
    Provider& p = TheProvider();
    std::lock_guard<std::mutex> hold(p.lock);
    return p.taken;
}

void ResetForTesting(std::optional<LinuxAdapterSource::Places> places) {
    Provider& p = TheProvider();
    std::lock_guard<std::mutex> hold(p.lock);
    // The taken count is kept across a reset, so tests must compare differences rather than
    // absolute values.
    p.places = std::move(places);
    p.current.reset();
    p.awaiting_retry = false;
}

} // namespace LinuxIpHelper
