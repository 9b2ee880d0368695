/*
 * Plays the part of the system's IP helper library for tests, with answers taken from fields the
 * test sets. A caller loads the library, looks up a function by name and gets a plain static
 * function, which finds its way back to the fake through current_. A FakeIpHelper must therefore
 * be alive whenever a looked-up function is called.
 */
#include "tests/inventory/FakeIpHelper.h"

#include <algorithm>
#include <cstring>

#include "inventory/AdapterRecordWriter.h"

FakeIpHelper* FakeIpHelper::current_ = nullptr;

FakeIpHelper::FakeIpHelper() {
    current_ = this;
}

FakeIpHelper::~FakeIpHelper() {
    // If a newer fake has taken over, destroying an older one must not unhook it.
    if (current_ == this)
        current_ = nullptr;
}

std::uintptr_t FakeIpHelper::LoadLibraryA(const char* name) {
    loaded_names.push_back(name);
    return handle;
}

IpHelperLoader::Proc FakeIpHelper::GetProcAddress(std::uintptr_t h, const char* name) {
    if (h != handle)
        return nullptr;
    if (std::strcmp(name, "GetAdaptersInfo") == 0 && has_get_adapters_info)
        return reinterpret_cast<Proc>(&FakeGetAdaptersInfo);
    if (std::strcmp(name, "GetPerAdapterInfo") == 0 && has_get_per_adapter_info)
        return reinterpret_cast<Proc>(&FakeGetPerAdapterInfo);
    return nullptr;
}

uint32_t FakeIpHelper::FakeGetAdaptersInfo(IP_ADAPTER_INFO* buffer, uint32_t* size) {
    FakeIpHelper& f = *current_;
    // Recorded before anything can fail, with the size as the caller gave it; the count also
    // drives the growth below.
    f.adapters_calls.push_back({buffer, *size});
    if (f.adapters_result != ERROR_SUCCESS)
        return f.adapters_result;
    if (f.growth_per_call != 0) {
        uint32_t needed = 0;
        AdapterRecordWriter::WriteAdapters(f.adapters, nullptr, &needed);
        // Mimics a list that grows between calls. If the records need 1000 bytes and the growth is
        // 100, the first call reports 1100 and the second already needs 1200, so retrying with
        // just the reported size keeps failing.
        needed += f.growth_per_call * static_cast<uint32_t>(f.adapters_calls.size());
        if (buffer == nullptr || *size < needed) {
            *size = needed;
            return ERROR_BUFFER_OVERFLOW;
        }
    }
    const uint32_t result = AdapterRecordWriter::WriteAdapters(f.adapters, buffer, size);
    // Lets a test alter the finished records before the caller sees them.
    if (result == ERROR_SUCCESS && f.touch)
        f.touch(buffer);
    return result;
}

uint32_t FakeIpHelper::FakeGetPerAdapterInfo(uint32_t index, IP_PER_ADAPTER_INFO* buffer,
                                             uint32_t* size) {
    FakeIpHelper& f = *current_;
    f.per_adapter_indices.push_back(index);
    if (std::find(f.dns_indices.begin(), f.dns_indices.end(), index) == f.dns_indices.end())
        return ERROR_INVALID_PARAMETER;
    return AdapterRecordWriter::WriteDnsServers(f.dns_servers, buffer, size);
}

AdapterFacts MakeAdapter(const std::string& name, uint32_t index,
                         std::vector<AdapterAddress> addresses) {
    AdapterFacts a;
    a.name = name;
    a.description = name + " adapter";
    a.index = index;
    a.type = IF_TYPE_ETHERNET_CSMACD;
    // Only the low byte of the index goes in, so indices 2 and 258 would share an address.
    a.hardware_address = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, static_cast<uint8_t>(index)};
    a.addresses = std::move(addresses);
    return a;
}
