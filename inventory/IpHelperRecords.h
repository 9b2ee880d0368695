#pragma once

#include <cstdint>

// The adapter records that the inventory reads, laid out as the IP helper
// interface publishes them, with only the fields the inventory uses. Our Linux
// provider (LinuxIpHelper) writes them; fakes in tests write them too.
//
// Every record lives in a buffer owned by whoever called the provider; the
// Next pointers point into that same buffer (or are null).

constexpr uint32_t MAX_ADAPTER_NAME_LENGTH = 256;
constexpr uint32_t MAX_ADAPTER_DESCRIPTION_LENGTH = 128;
constexpr uint32_t MAX_ADAPTER_ADDRESS_LENGTH = 8;

// Results of the two entry points.
constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_BUFFER_OVERFLOW = 111;
constexpr uint32_t ERROR_NO_DATA = 232;

// Dotted-quad text, NUL-terminated ("255.255.255.255" plus NUL fits).
struct IP_ADDRESS_STRING {
    char String[16];
};
using IP_MASK_STRING = IP_ADDRESS_STRING;

// One entry of an address list. The first entry of a list is embedded in the
// record that owns the list; later ones hang from its Next.
struct IP_ADDR_STRING {
    IP_ADDR_STRING* Next;
    IP_ADDRESS_STRING IpAddress;
    IP_MASK_STRING IpMask;
};

// One adapter; the list is chained by Next in the provider's order.
struct IP_ADAPTER_INFO {
    IP_ADAPTER_INFO* Next;
    char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
    char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
    uint32_t AddressLength;
    uint8_t Address[MAX_ADAPTER_ADDRESS_LENGTH];
    uint32_t Index;
    uint32_t Type;
    uint32_t DhcpEnabled;
    IP_ADDR_STRING IpAddressList;
    IP_ADDR_STRING DhcpServer;
    // Seconds since the Unix epoch (UTC), as two consecutive 32-bit values.
    int32_t LeaseObtained;
    int32_t LeaseExpires;
};

// Per-interface record: the DNS servers of one interface.
struct IP_PER_ADAPTER_INFO {
    IP_ADDR_STRING DnsServerList;
};

// Interface type codes carried in IP_ADAPTER_INFO::Type.
constexpr uint32_t IF_TYPE_OTHER = 1;
constexpr uint32_t IF_TYPE_ETHERNET_CSMACD = 6;
constexpr uint32_t IF_TYPE_ISO88025_TOKENRING = 9;
constexpr uint32_t IF_TYPE_FDDI = 15;
constexpr uint32_t IF_TYPE_PPP = 23;
constexpr uint32_t IF_TYPE_SOFTWARE_LOOPBACK = 24;
constexpr uint32_t IF_TYPE_SLIP = 28;
constexpr uint32_t IF_TYPE_IEEE80211 = 71;

// The two entry points. buffer may be null; size is in bytes, in and out.
// 0: the records were written into buffer. 111: buffer missing or smaller
// than needed; the needed size was written into *size and nothing into buffer.
// Any other value is a failure.
using GetAdaptersInfoFn = uint32_t (*)(IP_ADAPTER_INFO* buffer, uint32_t* size);
using GetPerAdapterInfoFn = uint32_t (*)(uint32_t interface_index, IP_PER_ADAPTER_INFO* buffer,
                                         uint32_t* size);
