/*
 * Lays adapter facts and DNS servers out as linked records in one block supplied by the caller.
 * Fixed records come first and the extra list entries follow, all joined by pointers into that
 * same block, so a byte copy of it would still point at the original. A caller may pass a null or
 * short buffer to learn the size, then call again. All checks precede the first write, so a failed
 * call leaves the buffer untouched.
 */
#include "inventory/AdapterRecordWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// Returned when the needed size cannot be expressed in the 32-bit size argument.
constexpr uint32_t kErrorNotEnoughMemory = 8;

// Text too long for the field is cut and still NUL-terminated.
template <std::size_t N> void CopyText(char (&field)[N], const std::string& text) {
    std::snprintf(field, N, "%s", text.c_str());
}

bool Aligned(const void* buffer, std::size_t alignment) {
    return reinterpret_cast<std::uintptr_t>(buffer) % alignment == 0;
}

// Checks the size argument against what is needed; true when the caller's
// buffer takes it. Otherwise result says why not.
bool Fits(std::size_t needed, const void* buffer, uint32_t* size, uint32_t& result) {
    // Tested first, because the cast below would otherwise report 2^32 + 100 bytes as 100.
    if (needed > std::numeric_limits<uint32_t>::max()) {
        result = kErrorNotEnoughMemory;
        return false;
    }
    // A null buffer ends here whatever size says. On success *size keeps the caller's value.
    if (buffer == nullptr || *size < needed) {
        *size = static_cast<uint32_t>(needed);
        result = ERROR_BUFFER_OVERFLOW;
        return false;
    }
    return true;
}

} // namespace

uint32_t AdapterRecordWriter::WriteAdapters(const std::vector<AdapterFacts>& adapters,
                                            IP_ADAPTER_INFO* buffer, uint32_t* size) {
    if (size == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (adapters.empty())
        return ERROR_NO_DATA;
    if (buffer != nullptr && !Aligned(buffer, alignof(IP_ADAPTER_INFO)))
        return ERROR_INVALID_PARAMETER;

    // Adapter records first, then every list entry after the embedded ones.
    std::size_t extra_entries = 0;
    // The first address lives inside the adapter record, so adapters with 3, 1 and 0 addresses
    // need 2 + 0 + 0 extra entries. The test keeps 0 - 1 from wrapping.
    for (const AdapterFacts& a : adapters)
        extra_entries += a.addresses.size() > 1 ? a.addresses.size() - 1 : 0;
    const std::size_t needed =
        adapters.size() * sizeof(IP_ADAPTER_INFO) + extra_entries * sizeof(IP_ADDR_STRING);
    uint32_t result = ERROR_SUCCESS;
    if (!Fits(needed, buffer, size, result))
        return result;

    // The clearing is relied on below: it ends each address list with a null Next and zeroes the
    // unused tail of Address.
    std::memset(buffer, 0, needed);
    IP_ADAPTER_INFO* records = buffer;
    IP_ADDR_STRING* entries = reinterpret_cast<IP_ADDR_STRING*>(records + adapters.size());
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        const AdapterFacts& facts = adapters[i];
        IP_ADAPTER_INFO& r = records[i];
        r.Next = i + 1 < adapters.size() ? &records[i + 1] : nullptr;
        CopyText(r.AdapterName, facts.name);
        CopyText(r.Description, facts.description);
        // Longer hardware addresses are cut to the field's size.
        r.AddressLength = static_cast<uint32_t>(
            std::min<std::size_t>(facts.hardware_address.size(), MAX_ADAPTER_ADDRESS_LENGTH));
        if (r.AddressLength > 0)
            std::memcpy(r.Address, facts.hardware_address.data(), r.AddressLength);
        r.Index = facts.index;
        r.Type = facts.type;
        r.DhcpEnabled = facts.dhcp_enabled ? 1 : 0;

        if (facts.addresses.empty()) {
            CopyText(r.IpAddressList.IpAddress.String, "0.0.0.0");
            CopyText(r.IpAddressList.IpMask.String, "0.0.0.0");
        }
        IP_ADDR_STRING* previous = nullptr;
        for (std::size_t k = 0; k < facts.addresses.size(); ++k) {
            // entries runs on across adapters, taking exactly the slots counted above, so each
            // adapter's extra entries lie side by side.
            IP_ADDR_STRING* entry = k == 0 ? &r.IpAddressList : entries++;
            CopyText(entry->IpAddress.String, facts.addresses[k].address);
            CopyText(entry->IpMask.String, facts.addresses[k].mask);
            if (previous != nullptr)
                previous->Next = entry;
            previous = entry;
        }

        CopyText(r.DhcpServer.IpAddress.String, facts.dhcp_server);
        r.LeaseObtained = facts.lease_obtained;
        r.LeaseExpires = facts.lease_expires;
    }
    return ERROR_SUCCESS;
}

uint32_t AdapterRecordWriter::WriteDnsServers(const std::vector<std::string>& servers,
                                              IP_PER_ADAPTER_INFO* buffer, uint32_t* size) {
    if (size == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (servers.empty())
        return ERROR_NO_DATA;
    if (buffer != nullptr && !Aligned(buffer, alignof(IP_PER_ADAPTER_INFO)))
        return ERROR_INVALID_PARAMETER;

    // Three servers need the record plus two entries. The empty case has already returned, so the
    // subtraction cannot wrap.
    const std::size_t needed =
        sizeof(IP_PER_ADAPTER_INFO) + (servers.size() - 1) * sizeof(IP_ADDR_STRING);
    uint32_t result = ERROR_SUCCESS;
    if (!Fits(needed, buffer, size, result))
        return result;

    std::memset(buffer, 0, needed);
    // The extra entries start right behind the single record; masks stay empty from the clearing.
    IP_ADDR_STRING* entries = reinterpret_cast<IP_ADDR_STRING*>(buffer + 1);
    IP_ADDR_STRING* previous = nullptr;
    for (std::size_t k = 0; k < servers.size(); ++k) {
        IP_ADDR_STRING* entry = k == 0 ? &buffer->DnsServerList : entries++;
        CopyText(entry->IpAddress.String, servers[k]);
        if (previous != nullptr)
            previous->Next = entry;
        previous = entry;
    }
    return ERROR_SUCCESS;
}
