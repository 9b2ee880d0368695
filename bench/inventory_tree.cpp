// Builds the interface tree from the live system, as the window does while
// it starts, with a dhclient.leases of 1 MB (and of 100 KB) that holds a
// lease history for every interface with an IPv4 address. The goal is a
// build well under 0.2 s with 101 interfaces and the 1 MB file; bench/
// inventory.sh makes those 101 interfaces in a network namespace and runs
// this inside it.
//
//   inventory_tree [--benchmark_filter=...]
//
// Each build forgets the provider's snapshot first, so every one reads the
// kernel, sysfs, the lease files and the resolver afresh.

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "inventory/AdapterInventory.h"
#include "inventory/DhclientLeaseFile.h"
#include "inventory/DhcpLeaseReader.h"
#include "inventory/InterfaceTree.h"
#include "inventory/LinuxAdapterSource.h"
#include "inventory/LinuxIpHelper.h"
#include "inventory/TextTreeSink.h"

namespace {

struct Interface {
    std::string name;
    std::string address;
};

std::vector<Interface> LeasableInterfaces() {
    std::vector<Interface> out;
    const std::vector<AdapterFacts> adapters = LinuxAdapterSource().ReadAdapters();
    out.reserve(adapters.size());
    for (const AdapterFacts& a : adapters)
        if (!a.addresses.empty() && a.name != "lo")
            out.push_back({a.name, a.addresses.front().address});
    return out;
}

constexpr std::string_view kLeaseOptions =
    ";\n  option dhcp-lease-time 3600;\n  option dhcp-message-type 5;\n"
    "  option domain-name-servers ";
constexpr std::string_view kLeaseTimes = ".example\";\n"
                                         "  renew 4 2024/05/02 10:00:00;\n"
                                         "  rebind 4 2024/05/02 10:40:00;\n"
                                         "  expire 4 2024/05/02 10:06:12;\n}\n";

// Appends the pieces in order, without a temporary string per piece.
void Append(std::string& out, std::initializer_list<std::string_view> pieces) {
    for (const std::string_view piece : pieces)
        out.append(piece);
}

// A dhclient.leases of about size bytes: rounds of one lease per interface,
// the last round current, as dhclient appends them.
std::string LeaseFile(const std::vector<Interface>& interfaces, std::size_t size) {
    std::string text;
    if (interfaces.empty())
        return text;
    for (int round = 0; text.size() < size; ++round) {
        for (const Interface& i : interfaces) {
            const std::string net = i.address.substr(0, i.address.rfind('.'));
            const std::string server = net + ".254";
            const std::string round_text = std::to_string(round);
            Append(text, {"lease {\n  interface \"", i.name, "\";\n  fixed-address ", i.address,
                          ";\n  option subnet-mask 255.255.255.0;\n  option routers ", server,
                          kLeaseOptions, server, ";\n  option dhcp-server-identifier ", server,
                          ";\n  option domain-name \"round", round_text, kLeaseTimes});
            if (text.size() >= size)
                break;
        }
    }
    return text;
}

class LeaseFolder {
public:
    explicit LeaseFolder(const std::string& text) {
        char pattern[] = "/tmp/qp-bench-leases-XXXXXX";
        dir_ = mkdtemp(pattern) != nullptr ? pattern : "";
        if (dir_.empty())
            return;
        file_ = dir_ + "/dhclient.leases";
        std::ofstream(file_, std::ios::binary) << text;
    }
    ~LeaseFolder() {
        std::remove(file_.c_str());
        std::remove(dir_.c_str());
    }
    LinuxAdapterSource::Places Places() const {
        LinuxAdapterSource::Places places;
        places.leases = {dir_ + "/networkd", {dir_}};
        return places;
    }

private:
    std::string dir_, file_;
};

void BuildTree(benchmark::State& state) {
    const std::vector<Interface> interfaces = LeasableInterfaces();
    const std::string text = LeaseFile(interfaces, static_cast<std::size_t>(state.range(0)) * 1024);
    const LeaseFolder folder(text);
    int adapters = 0, leased = 0;
    for (auto _ : state) {
        LinuxIpHelper::ResetForTesting(folder.Places());
        AdapterInventory::ResetForTesting(nullptr);
        AdapterInventory inventory;
        TextTreeSink sink;
        BuildInterfaceTree(inventory, sink);
        benchmark::DoNotOptimize(sink.Text());
        adapters = inventory.AdapterCount();
        leased = 0;
        for (int a = 0; a < adapters; ++a)
            leased += inventory.DHCPEnabled(a) ? 1 : 0;
    }
    state.counters["adapters"] = adapters;
    state.counters["leased"] = leased;
    state.counters["lease_bytes"] = static_cast<double>(text.size());
    LinuxIpHelper::ResetForTesting(std::nullopt);
    AdapterInventory::ResetForTesting(nullptr);
}
BENCHMARK(BuildTree)->Arg(100)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void ParseDhclient(benchmark::State& state) {
    std::vector<Interface> interfaces;
    interfaces.reserve(100);
    for (int i = 0; i < 100; ++i)
        interfaces.push_back({"qb" + std::to_string(i), "10.77." + std::to_string(i) + ".1"});
    const std::string text = LeaseFile(interfaces, static_cast<std::size_t>(state.range(0)) * 1024);
    for (auto _ : state)
        benchmark::DoNotOptimize(DhclientLeaseFile::Parse(text, 0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(ParseDhclient)->Arg(1024)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
