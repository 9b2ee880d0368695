#pragma once

#include <cstdint>

#include "inventory/IpHelperLoader.h"

// The loader the program uses: "iphlpapi.dll" names our Linux provider
// (LinuxIpHelper), whose "GetAdaptersInfo" and "GetPerAdapterInfo" it hands
// out. Any other name fails to load. Stateless; any thread.
class BuiltInIpHelperLoader : public IpHelperLoader {
public:
    std::uintptr_t LoadLibraryA(const char* name) override;
    Proc GetProcAddress(std::uintptr_t handle, const char* name) override;

    // The one loader the inventory uses unless told otherwise; never destroyed.
    static BuiltInIpHelperLoader& Instance();
};
