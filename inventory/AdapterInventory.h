#pragma once

#include <cstdint>

class IpHelperLoader;

// Constant name of an interface type code: "ETHERNET", "TOKENRING", "FDDI",
// "PPP", "LOOPBACK", "SLIP", or "[unknown interface type]" for any other code.
const char* InterfaceTypeName(uint32_t type);

// Read-only view of the machine's network adapters and their IPv4
// configuration, taken from the IP helper library bound at run time by name.
//
// All state (binding, snapshots, buffers, the 64-byte text buffers) is
// process-wide and shared by every AdapterInventory object; an object holds
// nothing of its own. There are no locks: use it from one thread only.
//
// Indices: a negative adapter index counts as 0; one at or beyond
// AdapterCount() selects no adapter. A negative entry index, or one at or
// beyond its list's length, selects no entry. Text accessors never fail: a
// missing adapter or entry gives a fixed fallback text in square brackets.
//
// Returned texts are NUL-terminated and owned by the inventory; copy them to
// keep them. Texts from a snapshot stay valid until that snapshot's next
// refresh; HWAddressString and the two lease texts until the next call of the
// same accessor; fallbacks and type names are constants.
class AdapterInventory {
public:
    // Takes a new adapter-list snapshot, or none when that fails.
    void Refresh();
    int AdapterCount() const;

    const char* Description(int adapter) const;
    const char* Name(int adapter) const;
    const char* TypeString(int adapter) const;
    const char* HWAddressString(int adapter) const;
    // At least 1 for an existing adapter: the embedded first entry counts.
    int IPAddressCount(int adapter) const;
    const char* IPAddressString(int adapter, int entry) const;
    const char* IPMaskString(int adapter, int entry) const;
    bool DHCPEnabled(int adapter) const;
    const char* DHCPServer(int adapter) const;
    // 24 characters of local time, as in "Sat Jan 15 08:05:09 2000".
    const char* DHCPLeaseObtained(int adapter) const;
    const char* DHCPLeaseExpires(int adapter) const;
    uint32_t InterfaceIndex(int adapter) const;

    // Takes the per-adapter snapshot (DNS servers) of one interface, or none.
    void RefreshPerAdapter(uint32_t interface_index);
    int DNSServerCount() const;
    const char* DNSServerString(int entry) const;

    // Forgets the binding and both snapshots, frees the buffers and binds
    // through loader from now on (null: the built-in loader). For tests.
    static void ResetForTesting(IpHelperLoader* loader);
};
