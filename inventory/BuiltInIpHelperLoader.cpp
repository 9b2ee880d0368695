#include "inventory/BuiltInIpHelperLoader.h"

#include <cstring>

#include "inventory/LinuxIpHelper.h"

namespace {

// Any value of 32 or more reads as a good handle; there is only one library.
constexpr std::uintptr_t kProviderHandle = 0x1000;

} // namespace

std::uintptr_t BuiltInIpHelperLoader::LoadLibraryA(const char* name) {
    if (name != nullptr && std::strcmp(name, "iphlpapi.dll") == 0)
        return kProviderHandle;
    return 0;
}

IpHelperLoader::Proc BuiltInIpHelperLoader::GetProcAddress(std::uintptr_t handle,
                                                           const char* name) {
    if (handle != kProviderHandle || name == nullptr)
        return nullptr;
    if (std::strcmp(name, "GetAdaptersInfo") == 0)
        return reinterpret_cast<Proc>(&LinuxIpHelper::GetAdaptersInfo);
    if (std::strcmp(name, "GetPerAdapterInfo") == 0)
        return reinterpret_cast<Proc>(&LinuxIpHelper::GetPerAdapterInfo);
    return nullptr;
}

BuiltInIpHelperLoader& BuiltInIpHelperLoader::Instance() {
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): never destroyed, in use until exit.
    static BuiltInIpHelperLoader* loader = new BuiltInIpHelperLoader;
    return *loader;
}
