/*
 * Checks the writer that lays adapter records and DNS server lists out in a caller's single block
 * of memory. The tests follow the two-step call: a first call with no buffer reports the size
 * needed, a second with exactly that size must fill it. GuardedBuffer stands in for the caller's
 * memory and shows a write past the end or into a buffer that was refused. The chains are then
 * walked by their Next pointers, and each node must lie inside the block before it is read.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "inventory/AdapterRecordWriter.h"
#include "tests/inventory/FakeIpHelper.h"

namespace {

constexpr uint8_t kPattern = 0xA5;
constexpr std::size_t kGuard = 256;

// A heap block of the given size followed by a guard region; both start out
// filled with a pattern so that any byte written is seen.
class GuardedBuffer {
public:
    // A size of 0 still gives a block, made of the guard alone, so a test can pass a non-null
    // buffer with no usable room.
    explicit GuardedBuffer(std::size_t size)
        : size_(size), storage_(std::make_unique<uint8_t[]>(size + kGuard)),
          block_(storage_.get()) {
        std::memset(block_, kPattern, size + kGuard);
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    // An array of bytes from new is aligned for any ordinary type that fits in it, so the cast
    // meets the writer's demand for an aligned buffer.
    template <typename T> T* As() { return reinterpret_cast<T*>(block_); }
    // The whole object has to fit: one that starts in the block but runs on into the guard is not
    // contained.
    bool Contains(const void* p, std::size_t length) const {
        const auto* b = static_cast<const uint8_t*>(p);
        return b >= block_ && b + length <= block_ + size_;
    }
    bool GuardIntact() const { return Untouched(size_, kGuard); }
    // Covers the usable part and the guard together, for calls that must write nothing at all.
    bool AllUntouched() const { return Untouched(0, size_ + kGuard); }

private:
    bool Untouched(std::size_t from, std::size_t count) const {
        for (std::size_t i = from; i < from + count; ++i)
            if (block_[i] != kPattern)
                return false;
        return true;
    }
    // Members are initialised in the order declared here, and block_ takes its value from
    // storage_, so storage_ must stay above it.
    std::size_t size_;
    std::unique_ptr<uint8_t[]> storage_;
    uint8_t* block_;
};

// The three adapters cover several addresses, none at all, and two. Each record embeds its first
// address entry, so eth0 adds two entries, ifb0 none and eth1 one.
std::vector<AdapterFacts> SampleAdapters() {
    return {MakeAdapter("eth0", 2,
                        {{"192.168.1.5", "255.255.255.0"},
                         {"10.0.0.7", "255.0.0.0"},
                         {"172.16.0.9", "255.255.0.0"}}),
            MakeAdapter("ifb0", 3, {}),
            MakeAdapter("eth1", 4,
                        {{"192.0.2.2", "255.255.255.0"}, {"198.51.100.1", "255.255.255.128"}})};
}

// The size query the other tests build on: no buffer and a size of 0 must yield the overflow code
// and the byte count. EXPECT is used since the fatal ASSERT macros only work in functions
// returning void.
uint32_t NeededFor(const std::vector<AdapterFacts>& adapters) {
    uint32_t size = 0;
    EXPECT_EQ(AdapterRecordWriter::WriteAdapters(adapters, nullptr, &size), ERROR_BUFFER_OVERFLOW);
    return size;
}

TEST(AdapterRecordWriterTest, AsksForRoomForEveryRecordAndLaterEntry) {
    // Three records; three more entries beyond the embedded ones.
    EXPECT_EQ(NeededFor(SampleAdapters()),
              3 * sizeof(IP_ADAPTER_INFO) + 3 * sizeof(IP_ADDR_STRING));
}

TEST(AdapterRecordWriterTest, TooSmallBufferIsLeftUntouched) {
    const auto adapters = SampleAdapters();
    const uint32_t needed = NeededFor(adapters);
    // One byte short is the sharpest case: a writer that checked room record by record would fill
    // most of the buffer before it failed.
    for (uint32_t given : {0u, 1u, needed / 2, needed - 1}) {
        GuardedBuffer buffer(given);
        // Set afresh for each round, because the call replaces it with the size needed.
        uint32_t size = given;
        EXPECT_EQ(AdapterRecordWriter::WriteAdapters(adapters, buffer.As<IP_ADAPTER_INFO>(), &size),
                  ERROR_BUFFER_OVERFLOW)
            << given;
        EXPECT_EQ(size, needed);
        EXPECT_TRUE(buffer.AllUntouched()) << given;
    }
}

TEST(AdapterRecordWriterTest, RecordsAreChainedInsideTheBuffer) {
    const auto adapters = SampleAdapters();
    const uint32_t needed = NeededFor(adapters);
    GuardedBuffer buffer(needed);
    uint32_t size = needed;
    ASSERT_EQ(AdapterRecordWriter::WriteAdapters(adapters, buffer.As<IP_ADAPTER_INFO>(), &size),
              ERROR_SUCCESS);
    EXPECT_TRUE(buffer.GuardIntact());

    std::size_t n = 0;
    for (const IP_ADAPTER_INFO* r = buffer.As<IP_ADAPTER_INFO>(); r != nullptr; r = r->Next, ++n) {
        // Stops the walk before adapters[n] runs past the end, which also ends it if the chain
        // loops back on itself.
        ASSERT_LT(n, adapters.size());
        ASSERT_TRUE(buffer.Contains(r, sizeof *r));
        EXPECT_STREQ(r->AdapterName, adapters[n].name.c_str());
        EXPECT_EQ(r->Index, adapters[n].index);
        EXPECT_EQ(r->AddressLength, 6u);
        EXPECT_EQ(0, std::memcmp(r->Address, adapters[n].hardware_address.data(), 6));
        std::size_t k = 0;
        for (const IP_ADDR_STRING* e = &r->IpAddressList; e != nullptr; e = e->Next, ++k) {
            ASSERT_TRUE(buffer.Contains(e, sizeof *e));
            // An adapter without addresses still has its embedded entry, filled with zeros. The
            // continue still steps k, so k ends at 1, which the maximum below expects.
            if (adapters[n].addresses.empty()) {
                EXPECT_STREQ(e->IpAddress.String, "0.0.0.0");
                EXPECT_STREQ(e->IpMask.String, "0.0.0.0");
                continue;
            }
            ASSERT_LT(k, adapters[n].addresses.size());
            EXPECT_STREQ(e->IpAddress.String, adapters[n].addresses[k].address.c_str());
            EXPECT_STREQ(e->IpMask.String, adapters[n].addresses[k].mask.c_str());
        }
        EXPECT_EQ(k, std::max<std::size_t>(adapters[n].addresses.size(), 1));
    }
    EXPECT_EQ(n, adapters.size());
}

// One address needs only the embedded entry, so a single record's size is enough. The
// 400-character texts must be cut to leave room for the terminator, and the 20 hardware bytes to
// 8. The address is the longest dotted form: 15 characters and the terminator fill its 16 bytes
// exactly.
TEST(AdapterRecordWriterTest, LongFieldsAreCutWithTheirTerminator) {
    AdapterFacts a =
        MakeAdapter(std::string(400, 'n'), 2, {{"255.255.255.255", "255.255.255.255"}});
    a.description = std::string(400, 'd');
    a.hardware_address.assign(20, 0xab);
    GuardedBuffer buffer(sizeof(IP_ADAPTER_INFO));
    uint32_t size = sizeof(IP_ADAPTER_INFO);
    ASSERT_EQ(AdapterRecordWriter::WriteAdapters({a}, buffer.As<IP_ADAPTER_INFO>(), &size),
              ERROR_SUCCESS);
    const IP_ADAPTER_INFO* r = buffer.As<IP_ADAPTER_INFO>();
    EXPECT_EQ(std::strlen(r->AdapterName), sizeof r->AdapterName - 1);
    EXPECT_EQ(std::strlen(r->Description), sizeof r->Description - 1);
    EXPECT_EQ(r->AddressLength, 8u);
    EXPECT_STREQ(r->IpAddressList.IpAddress.String, "255.255.255.255");
    EXPECT_TRUE(buffer.GuardIntact());
}

TEST(AdapterRecordWriterTest, RefusesWhatItCannotServe) {
    uint32_t size = 4096;
    EXPECT_EQ(AdapterRecordWriter::WriteAdapters({}, nullptr, &size), ERROR_NO_DATA);
    EXPECT_EQ(AdapterRecordWriter::WriteAdapters(SampleAdapters(), nullptr, nullptr),
              ERROR_INVALID_PARAMETER);
    // The array itself is aligned, so block + 1 surely is not. It is also larger than the 4096
    // bytes claimed in size, so the claim stays within real memory.
    alignas(IP_ADAPTER_INFO) uint8_t block[8192];
    EXPECT_EQ(AdapterRecordWriter::WriteAdapters(
                  SampleAdapters(), reinterpret_cast<IP_ADAPTER_INFO*>(block + 1), &size),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(AdapterRecordWriter::WriteDnsServers({}, nullptr, &size), ERROR_NO_DATA);
}

TEST(AdapterRecordWriterTest, DnsServersChainInsideTheBuffer) {
    const std::vector<std::string> servers = {"10.0.0.1", "10.0.0.2", "8.8.4.4"};
    uint32_t needed = 0;
    ASSERT_EQ(AdapterRecordWriter::WriteDnsServers(servers, nullptr, &needed),
              ERROR_BUFFER_OVERFLOW);
    // The first server sits in the entry embedded in the record; the other two each need an entry
    // behind it.
    EXPECT_EQ(needed, sizeof(IP_PER_ADAPTER_INFO) + 2 * sizeof(IP_ADDR_STRING));
    {
        GuardedBuffer small(needed - 1);
        uint32_t size = needed - 1;
        EXPECT_EQ(
            AdapterRecordWriter::WriteDnsServers(servers, small.As<IP_PER_ADAPTER_INFO>(), &size),
            ERROR_BUFFER_OVERFLOW);
        EXPECT_EQ(size, needed);
        EXPECT_TRUE(small.AllUntouched());
    }
    GuardedBuffer buffer(needed);
    uint32_t size = needed;
    ASSERT_EQ(
        AdapterRecordWriter::WriteDnsServers(servers, buffer.As<IP_PER_ADAPTER_INFO>(), &size),
        ERROR_SUCCESS);
    EXPECT_TRUE(buffer.GuardIntact());
    std::vector<std::string> read;
    for (const IP_ADDR_STRING* e = &buffer.As<IP_PER_ADAPTER_INFO>()->DnsServerList; e != nullptr;
         e = e->Next) {
        ASSERT_TRUE(buffer.Contains(e, sizeof *e));
        read.push_back(e->IpAddress.String);
    }
    // Comparing the whole list checks the order and the count as well as the texts.
    EXPECT_EQ(read, servers);
}

} // namespace
