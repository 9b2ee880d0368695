#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "inventory/AdapterFacts.h"
#include "inventory/IpHelperLoader.h"
#include "inventory/IpHelperRecords.h"

// A stand-in IP helper library: a loader whose handle, entry points and
// answers a test sets, recording every call. Entry points are plain function
// pointers, so the fake in use is reached through a static pointer; the
// fixture installs it. One thread.
class FakeIpHelper : public IpHelperLoader {
public:
    struct Call {
        void* buffer;
        uint32_t size;
    };

    FakeIpHelper();
    ~FakeIpHelper() override;

    std::uintptr_t LoadLibraryA(const char* name) override;
    Proc GetProcAddress(std::uintptr_t handle, const char* name) override;

    // What the library looks like.
    std::uintptr_t handle = 0x4000;
    bool has_get_adapters_info = true;
    bool has_get_per_adapter_info = true;

    // What GetAdaptersInfo reports; a result other than 0 is returned as is.
    std::vector<AdapterFacts> adapters;
    uint32_t adapters_result = ERROR_SUCCESS;
    // Extra bytes the provider claims to need on each call (a list that keeps growing).
    uint32_t growth_per_call = 0;
    // Applied to the written records, to set fields the writer never sets.
    std::function<void(IP_ADAPTER_INFO*)> touch;

    // What GetPerAdapterInfo reports, for interface indices in dns_indices.
    std::vector<std::string> dns_servers;
    std::vector<uint32_t> dns_indices;

    // What happened.
    std::vector<std::string> loaded_names;
    std::vector<Call> adapters_calls;
    std::vector<uint32_t> per_adapter_indices;

private:
    static uint32_t FakeGetAdaptersInfo(IP_ADAPTER_INFO* buffer, uint32_t* size);
    static uint32_t FakeGetPerAdapterInfo(uint32_t index, IP_PER_ADAPTER_INFO* buffer,
                                          uint32_t* size);
    static FakeIpHelper* current_;
};

// Facts for a simple adapter; tests adjust the rest.
AdapterFacts MakeAdapter(const std::string& name, uint32_t index,
                         std::vector<AdapterAddress> addresses);
