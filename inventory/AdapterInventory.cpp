/*
 * Answers questions about network adapters by walking linked records that the IP helper functions
 * write into buffers kept here. Refresh fills the adapter list and RefreshPerAdapter the DNS list;
 * each binds the library on first need, drops its old snapshot and publishes a new one only when
 * the call succeeds. The accessors read the records in place, so until a refresh has succeeded
 * they give their fallbacks. Everything lives in one process-wide state, so a refresh through one
 * object changes what every other object sees.
 */
#include "inventory/AdapterInventory.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "inventory/BuiltInIpHelperLoader.h"
#include "inventory/IpHelperRecords.h"

namespace {

// One growable heap block that a provider writes records into. capacity is
// the size of the block we allocated, kept apart from the in/out size the
// provider is handed, so that a provider asking for more room can never make
// us claim a larger block than we own.
struct RecordBuffer {
    // In units of max_align_t: the records are read in place, as malloc's
    // alignment would allow.
    std::unique_ptr<std::max_align_t[]> storage;
    uint32_t capacity = 0;
    void* block() const { return storage.get(); }
};

// adapters and per_adapter point into the blocks of their buffers; null means no snapshot. A
// buffer outlives a failed refresh, so its block can serve the next one.
struct ProcessState {
    IpHelperLoader* loader = nullptr;
    bool bound = false;
    std::uintptr_t handle = 0;
    GetAdaptersInfoFn get_adapters_info = nullptr;
    GetPerAdapterInfoFn get_per_adapter_info = nullptr;

    RecordBuffer adapter_buffer;
    IP_ADAPTER_INFO* adapters = nullptr;
    RecordBuffer per_adapter_buffer;
    IP_PER_ADAPTER_INFO* per_adapter = nullptr;

    // Separate buffers for the two lease texts, so that a caller can hold both at once.
    char hw_text[64] = {};
    char obtained_text[64] = {};
    char expires_text[64] = {};
    IP_ADDR_STRING fallback_entry = {};
};

// Built on the first call, so code that runs during static initialization can use it too.
ProcessState& State() {
    static ProcessState state;
    return state;
}

IpHelperLoader& Loader() {
    ProcessState& s = State();
    return s.loader != nullptr ? *s.loader : BuiltInIpHelperLoader::Instance();
}

// A failed load leaves bound false, so the next refresh tries again. Once the library is loaded,
// bound stays true even if a function was not found, which is why each refresh also checks its own
// pointer for null.
bool BindIpHelper() {
    ProcessState& s = State();
    if (s.bound)
        return true;
    IpHelperLoader& loader = Loader();
    s.handle = loader.LoadLibraryA("iphlpapi.dll");
    // Every value below 32 counts as a failed load, not just 0.
    if (s.handle < 32) {
        s.handle = 0;
        return false;
    }
    s.get_adapters_info =
        reinterpret_cast<GetAdaptersInfoFn>(loader.GetProcAddress(s.handle, "GetAdaptersInfo"));
    s.get_per_adapter_info =
        reinterpret_cast<GetPerAdapterInfoFn>(loader.GetProcAddress(s.handle, "GetPerAdapterInfo"));
    s.bound = true;
    return true;
}

// The growing-buffer read shared by both refreshes: one call with the kept
// buffer, and exactly one more with a fresh block when the provider asks for
// more room. Returns the buffer when a call gave 0, else null.
template <typename Call> void* ReadIntoBuffer(RecordBuffer& buffer, Call call) {
    // The provider may overwrite size, so it gets a copy. Before the first allocation it is handed
    // a null block and size 0, which makes it report the room it needs.
    uint32_t size = buffer.capacity;
    uint32_t result = call(buffer.block(), &size);
    if (result == ERROR_SUCCESS)
        return buffer.block();
    if (result != ERROR_BUFFER_OVERFLOW)
        return nullptr;

    // The old block goes first, so that two never exist at once. Clearing capacity with it keeps
    // the pair consistent, null and 0, if the allocation below fails.
    buffer.storage.reset();
    buffer.capacity = 0;
    // Rounds up to whole units: with a 32-byte unit, a size of 700 gives 731 / 32 = 22 units, or
    // 704 bytes. Widening size first keeps the addition from wrapping in 32 bits.
    const std::size_t units =
        (std::size_t{size} + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    buffer.storage =
        std::unique_ptr<std::max_align_t[]>(new (std::nothrow) std::max_align_t[units]);
    if (!buffer.storage)
        return nullptr;
    buffer.capacity = size;

    // If the list has grown since the first call, this one can overflow again. That gives null,
    // and the new block stays for the next refresh to start from.
    result = call(buffer.block(), &size);
    return result == ERROR_SUCCESS ? buffer.block() : nullptr;
}

// Follows Next from the head, and gives null past the end or without a snapshot. Each accessor
// turns that null into its own fallback.
IP_ADAPTER_INFO* Adapter(int index) {
    if (index < 0)
        index = 0;
    IP_ADAPTER_INFO* adapter = State().adapters;
    for (int i = 0; adapter != nullptr && i < index; ++i)
        adapter = adapter->Next;
    return adapter;
}

// Unlike Adapter, a negative index selects nothing here. Index 0 is the entry embedded in the
// record itself, so first is not null when the record exists.
IP_ADDR_STRING* Entry(IP_ADDR_STRING* first, int index) {
    if (index < 0)
        return nullptr;
    IP_ADDR_STRING* entry = first;
    for (int i = 0; entry != nullptr && i < index; ++i)
        entry = entry->Next;
    return entry;
}

int CountEntries(const IP_ADDR_STRING* first) {
    int count = 0;
    for (const IP_ADDR_STRING* entry = first; entry != nullptr; entry = entry->Next)
        ++count;
    return count;
}

// Stands in for the address entry of a missing adapter.
IP_ADDR_STRING* FallbackEntry() {
    // Filled afresh on each call, because callers get a pointer into shared, writable state. Both
    // texts are at most 15 characters, the length of the longest dotted quad.
    IP_ADDR_STRING& entry = State().fallback_entry;
    std::memset(&entry, 0, sizeof entry);
    std::snprintf(entry.IpAddress.String, sizeof entry.IpAddress.String, "%s", "IPAddress:error");
    std::snprintf(entry.IpMask.String, sizeof entry.IpMask.String, "%s", "IpMask:error");
    return &entry;
}

// The asctime form with the day of the month as two digits ("Jan 05"), the
// form the lease texts are shown in; the names are fixed English ones whatever
// the process's locale. False when the fields cannot give that form.
bool FormatAsctime(const std::tm& t, char* out, std::size_t out_size) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // These two fields index the name tables, so they must be in range before the lookup.
    if (t.tm_wday < 0 || t.tm_wday > 6 || t.tm_mon < 0 || t.tm_mon > 11)
        return false;
    const long year = 1900L + t.tm_year;
    if (year < 0 || year > 9999)
        return false;
    const int written =
        std::snprintf(out, out_size, "%s %s %02d %02d:%02d:%02d %04ld\n", kDays[t.tm_wday],
                      kMonths[t.tm_mon], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, year);
    // "Sat Jan 15 08:05:09 2000" is 24 characters and the newline makes 25. A field wider than its
    // place gives another length and is refused.
    return written == 25;
}

// Only negative values are refused: 0 is formatted as the epoch in local time, "Thu Jan 01
// 00:00:00 1970" where that is UTC.
const char* LeaseText(char (&buffer)[64], int32_t value) {
    std::memset(buffer, 0, sizeof buffer);
    std::tm local{};
    const std::time_t when = value;
    if (value < 0 || localtime_r(&when, &local) == nullptr)
        return "[invalid data]";
    if (!FormatAsctime(local, buffer, sizeof buffer))
        return "[invalid asctime]";
    // Index 24 holds the newline, which is cut off here.
    buffer[24] = '\0';
    return buffer;
}

} // namespace

const char* InterfaceTypeName(uint32_t type) {
    switch (type) {
    case IF_TYPE_ETHERNET_CSMACD:
        return "ETHERNET";
    case IF_TYPE_ISO88025_TOKENRING:
        return "TOKENRING";
    case IF_TYPE_FDDI:
        return "FDDI";
    case IF_TYPE_PPP:
        return "PPP";
    case IF_TYPE_SOFTWARE_LOOPBACK:
        return "LOOPBACK";
    case IF_TYPE_SLIP:
        return "SLIP";
    default:
        return "[unknown interface type]";
    }
}

void AdapterInventory::Refresh() {
    ProcessState& s = State();
    // Must come before the read, which may free the block this points into. It also means that
    // each failure below leaves no snapshot instead of a stale one.
    s.adapters = nullptr;
    if (!BindIpHelper() || s.get_adapters_info == nullptr)
        return;
    GetAdaptersInfoFn fn = s.get_adapters_info;
    s.adapters = static_cast<IP_ADAPTER_INFO*>(
        ReadIntoBuffer(s.adapter_buffer, [fn](void* block, uint32_t* size) {
            return fn(static_cast<IP_ADAPTER_INFO*>(block), size);
        }));
}

int AdapterInventory::AdapterCount() const {
    int count = 0;
    for (const IP_ADAPTER_INFO* a = State().adapters; a != nullptr; a = a->Next)
        ++count;
    return count;
}

const char* AdapterInventory::Description(int adapter) const {
    const IP_ADAPTER_INFO* a = Adapter(adapter);
    return a != nullptr ? a->Description : "[adapter::unknown]";
}

const char* AdapterInventory::Name(int adapter) const {
    const IP_ADAPTER_INFO* a = Adapter(adapter);
    return a != nullptr ? a->AdapterName : "[Name::error]";
}

const char* AdapterInventory::TypeString(int adapter) const {
    const IP_ADAPTER_INFO* a = Adapter(adapter);
    return a != nullptr ? InterfaceTypeName(a->Type) : "[TypeString::error]";
}

const char* AdapterInventory::HWAddressString(int adapter) const {
    IP_ADAPTER_INFO* a = Adapter(adapter);
    if (a == nullptr)
        return "[HWAddressString::error]";
    char* text = State().hw_text;
    std::memset(text, 0, sizeof State().hw_text);
    // Zeroes the byte just after the address, in the snapshot itself, since the format below
    // prints past a short address. The test keeps the write inside the field when the address
    // fills it.
    if (a->AddressLength < MAX_ADAPTER_ADDRESS_LENGTH)
        a->Address[a->AddressLength] = 0;
    if (a->AddressLength == 0) {
        std::snprintf(text, sizeof State().hw_text, "%s", "xx:xx:xx:xx:xx:xx:");
        return text;
    }
    // Eight groups are printed whatever the length: a 6-byte address is followed by the zero
    // written above and then by the record's eighth byte.
    const uint8_t* b = a->Address;
    std::snprintf(text, sizeof State().hw_text, "%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
    return text;
}

int AdapterInventory::IPAddressCount(int adapter) const {
    const IP_ADAPTER_INFO* a = Adapter(adapter);
    return a != nullptr ? CountEntries(&a->IpAddressList) : 0;
}

const char* AdapterInventory::IPAddressString(int adapter, int entry) const {
    IP_ADAPTER_INFO* a = Adapter(adapter);
    // A missing adapter takes the fallback entry whatever the entry index; a missing entry of an
    // existing adapter gives null and so the bracketed text.
    IP_ADDR_STRING* e = a != nullptr ? Entry(&a->IpAddressList, entry) : FallbackEntry();
    return e != nullptr ? e->IpAddress.String : "[IPAddressString::error]";
}

const char* AdapterInventory::IPMaskString(int adapter, int entry) const {
    IP_ADAPTER_INFO* a = Adapter(adapter);
    IP_ADDR_STRING* e = a != nullptr ? Entry(&a->IpAddressList, entry) : FallbackEntry();
    return e != nullptr ? e->IpMask.String : "[IPMaskString::error]";
}

// A missing adapter reads the same as one with DHCP off.
bool AdapterInventory::DHCPEnabled(int adapter) const {
    const IP_ADAPTER_INFO* a = Adapter(adapter);
    return a != nullptr && a->DhcpEnabled != 0;
}

const char* AdapterInventory::DHCPServer(int adapter) const {
    const IP_ADAPTER_INFO* a = Adapter(adapter);
    return a != nullptr ? a->DhcpServer.IpAddress.String : "[DHCPServer::error]";
}

const char* AdapterInventory::DHCPLeaseObtained(int adapter) const {
    const IP_ADAPTER_INFO* a = Adapter(adapter);
    if (a == nullptr)
        return "[DHCPLeaseObtained::error]";
    return LeaseText(State().obtained_text, a->LeaseObtained);
}

const char* AdapterInventory::DHCPLeaseExpires(int adapter) const {
    const IP_ADAPTER_INFO* a = Adapter(adapter);
    if (a == nullptr)
        return "[adapter_info::error]";
    return LeaseText(State().expires_text, a->LeaseExpires);
}

uint32_t AdapterInventory::InterfaceIndex(int adapter) const {
    const IP_ADAPTER_INFO* a = Adapter(adapter);
    return a != nullptr ? a->Index : 0;
}

// There is a single per-adapter snapshot, so asking about another interface replaces the previous
// one's servers. The adapter list is neither needed nor changed.
void AdapterInventory::RefreshPerAdapter(uint32_t interface_index) {
    ProcessState& s = State();
    s.per_adapter = nullptr;
    if (!BindIpHelper() || s.get_per_adapter_info == nullptr)
        return;
    GetPerAdapterInfoFn fn = s.get_per_adapter_info;
    s.per_adapter = static_cast<IP_PER_ADAPTER_INFO*>(
        ReadIntoBuffer(s.per_adapter_buffer, [fn, interface_index](void* block, uint32_t* size) {
            return fn(interface_index, static_cast<IP_PER_ADAPTER_INFO*>(block), size);
        }));
}

// 0 means no snapshot: the embedded first entry makes any snapshot count at least 1.
int AdapterInventory::DNSServerCount() const {
    const IP_PER_ADAPTER_INFO* p = State().per_adapter;
    return p != nullptr ? CountEntries(&p->DnsServerList) : 0;
}

const char* AdapterInventory::DNSServerString(int entry) const {
    IP_PER_ADAPTER_INFO* p = State().per_adapter;
    IP_ADDR_STRING* e = p != nullptr ? Entry(&p->DnsServerList, entry) : nullptr;
    return e != nullptr ? e->IpAddress.String : "[unknown]";
}

void AdapterInventory::ResetForTesting(IpHelperLoader* loader) {
    ProcessState& s = State();
    // Assigning a fresh state frees both blocks and nulls the pointers into them. The loader is
    // set afterwards because this clears it too; it is not owned, so it must outlive its use here.
    s = ProcessState{};
    s.loader = loader;
}
