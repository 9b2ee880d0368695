#pragma once

#include <cstdint>

// How the inventory binds the IP helper library by name: a loader that gives a
// handle for a library name, and a lookup of an entry point in it. The built-in
// loader (BuiltInIpHelperLoader) knows one library, our Linux provider; tests
// stand in their own to simulate a missing library or entry point.
//
// Called only from the thread that uses the inventory.
class IpHelperLoader {
public:
    // An entry point as found by name; the caller casts it to the type it
    // knows that name to have.
    using Proc = void (*)();

    virtual ~IpHelperLoader() = default;

    // A handle for the named library. Values below 32 mean the load failed.
    virtual std::uintptr_t LoadLibraryA(const char* name) = 0;
    // The entry point of that name in a loaded library, or null when absent.
    virtual Proc GetProcAddress(std::uintptr_t handle, const char* name) = 0;
};
