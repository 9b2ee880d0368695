// The reading of the kernel's netlink messages, on messages made here.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if_arp.h>

#include <gtest/gtest.h>

#include "inventory/RtNetlink.h"

namespace {

// Netlink pads to multiples of four: 5 becomes 8, and 8 stays 8.
std::size_t Align4(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}

// Builds one netlink message: header, fixed part, attributes.
class Message {
public:
    // The fixed part goes in first, as the attributes have to follow it; each Attribute call then
    // adds one behind the last.
    Message(uint16_t type, const void* fixed, std::size_t fixed_size) : type_(type) {
        Append(fixed, fixed_size);
    }
    Message& Attribute(uint16_t type, const void* data, std::size_t size) {
        rtattr a{};
        // The length covers the attribute's header and data but not the padding. "eth0" with its
        // terminator gives 4 + 5 = 9, while the attribute fills 12 bytes of the body.
        a.rta_len = static_cast<unsigned short>(sizeof a + size);
        a.rta_type = type;
        Append(&a, sizeof a);
        Append(data, size);
        return *this;
    }
    Message& Attribute(uint16_t type, const std::string& text) {
        // The terminator is sent along, as the kernel does for names. An embedded zero is kept
        // too, since the size comes from the string and not from its first zero.
        return Attribute(type, text.c_str(), text.size() + 1);
    }
    // The message's bytes, padded; length_delta changes what the header claims.
    std::vector<uint8_t> Bytes(int length_delta = 0) const {
        nlmsghdr h{};
        // Only the claim in the header changes with length_delta. The bytes returned stay the
        // same, which is how a message can promise more or less than it holds.
        h.nlmsg_len =
            static_cast<uint32_t>(static_cast<int>(sizeof h + body_.size()) + length_delta);
        h.nlmsg_type = type_;
        std::vector<uint8_t> out(sizeof h);
        std::memcpy(out.data(), &h, sizeof h);
        out.insert(out.end(), body_.begin(), body_.end());
        return out;
    }
    // Lets a test put in bytes that Attribute would never write, such as an attribute with a false
    // length.
    std::vector<uint8_t>& Body() { return body_; }

private:
    void Append(const void* p, std::size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        body_.insert(body_.end(), b, b + n);
        // Pads with zeros after each piece, so the next one starts on a multiple of four.
        body_.resize(Align4(body_.size()), 0);
    }
    uint16_t type_;
    std::vector<uint8_t> body_;
};

Message Address(uint32_t index, uint8_t family, uint8_t prefix) {
    ifaddrmsg m{};
    m.ifa_family = family;
    m.ifa_prefixlen = prefix;
    m.ifa_index = index;
    return Message(RTM_NEWADDR, &m, sizeof m);
}

Message Link(int index, uint16_t type) {
    ifinfomsg m{};
    m.ifi_family = AF_UNSPEC;
    m.ifi_index = index;
    m.ifi_type = type;
    return Message(RTM_NEWLINK, &m, sizeof m);
}

// The result is in network byte order, the form in which an address stands in the message, so it
// can be copied in and compared without conversion.
uint32_t V4(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(RtNetlinkTest, AnAddressIsItsDevicesByIndexAndItsLabelIsOnlyALabel) {
    const uint32_t local = V4("10.30.0.1"), peer = V4("10.30.0.2"), only = V4("10.40.0.1");
    // On a point-to-point link IFA_ADDRESS is the far end and IFA_LOCAL is ours. The far end is
    // put first here, so a parser that takes whichever comes first would fail. With IFA_ADDRESS
    // alone, that one is the device's own.
    const auto bytes =
        Join({Address(7, AF_INET, 24)
                  .Attribute(IFA_ADDRESS, &peer, 4)
                  .Attribute(IFA_LOCAL, &local, 4)
                  .Attribute(IFA_LABEL, "va0phantom")
                  .Bytes(),
              Address(7, AF_INET, 16).Attribute(IFA_ADDRESS, &only, 4).Bytes(),
              // Skipped: IPv6, a prefix beyond 32, index 0, no address at all.
              Address(7, AF_INET6, 64).Attribute(IFA_ADDRESS, "0123456789abcde").Bytes(),
              Address(7, AF_INET, 33).Attribute(IFA_LOCAL, &local, 4).Bytes(),
              Address(0, AF_INET, 24).Attribute(IFA_LOCAL, &local, 4).Bytes(),
              Address(8, AF_INET, 24).Attribute(IFA_LABEL, "va1").Bytes()});
    std::vector<rtnetlink::Address> addresses;
    // Messages that are well formed but of no use are passed over and do not make the whole parse
    // fail.
    ASSERT_TRUE(rtnetlink::ParseAddresses(bytes.data(), bytes.size(), addresses));
    ASSERT_EQ(addresses.size(), 2u);
    EXPECT_EQ(addresses[0].index, 7u);
    EXPECT_EQ(addresses[0].local, local); // ours, not the far end
    EXPECT_EQ(addresses[0].prefix, 24);
    EXPECT_EQ(addresses[0].label, "va0phantom");
    EXPECT_EQ(addresses[1].local, only);
    EXPECT_EQ(addresses[1].prefix, 16);
    EXPECT_EQ(addresses[1].label, "");
}

TEST(RtNetlinkTest, ALinkWithItsNameHardwareAddressTypeAndAlias) {
    const uint8_t mac[6] = {0x02, 0xfc, 0x00, 0x0a, 0xff, 0x01};
    const uint8_t long_address[20] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                      11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    // The second name has a zero in its middle and must end there. Its address of 20 bytes, the
    // InfiniBand length, must come through whole, and its attributes come in another order than in
    // the first link.
    const auto bytes = Join({Link(3, ARPHRD_ETHER)
                                 .Attribute(IFLA_IFNAME, "eth0")
                                 .Attribute(IFLA_ADDRESS, mac, sizeof mac)
                                 .Attribute(IFLA_IFALIAS, "* 1.2.3.4")
                                 .Bytes(),
                             Link(4, ARPHRD_INFINIBAND)
                                 .Attribute(IFLA_ADDRESS, long_address, sizeof long_address)
                                 .Attribute(IFLA_IFNAME, std::string("ib0\0junk", 8))
                                 .Bytes(),
                             // Skipped: no name, index 0.
                             Link(5, ARPHRD_ETHER).Bytes(),
                             Link(0, ARPHRD_ETHER).Attribute(IFLA_IFNAME, "zero").Bytes()});
    std::vector<rtnetlink::Link> links;
    ASSERT_TRUE(rtnetlink::ParseLinks(bytes.data(), bytes.size(), links));
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].index, 3u);
    EXPECT_EQ(links[0].name, "eth0");
    EXPECT_EQ(links[0].type, ARPHRD_ETHER);
    EXPECT_EQ(links[0].hardware_address, std::vector<uint8_t>(mac, mac + 6));
    EXPECT_EQ(links[0].alias, "* 1.2.3.4");
    EXPECT_EQ(links[1].name, "ib0");
    EXPECT_EQ(links[1].hardware_address.size(), 20u);
}

TEST(RtNetlinkTest, MalformedMessagesAreRefusedWithoutReadingPastThem) {
    const uint32_t local = V4("10.30.0.1");
    const auto good = Address(7, AF_INET, 24).Attribute(IFA_LOCAL, &local, 4).Bytes();
    std::vector<rtnetlink::Address> addresses;
    // A header that claims more than there is, or less than itself.
    auto longer = Address(7, AF_INET, 24).Attribute(IFA_LOCAL, &local, 4).Bytes(+4);
    EXPECT_FALSE(rtnetlink::ParseAddresses(longer.data(), longer.size(), addresses));
    // Header and fixed part make 24 bytes and the change is -24, so the claim is 0. A parser that
    // moved on by that length would stay on the same message for ever.
    auto shorter = Address(7, AF_INET, 24).Bytes(-static_cast<int>(sizeof(ifaddrmsg)) - 16);
    EXPECT_FALSE(rtnetlink::ParseAddresses(shorter.data(), shorter.size(), addresses));
    // A body too short for its fixed part.
    Message tiny(RTM_NEWADDR, "ab", 2);
    // The two bytes are padded to four, and -2 takes the padding out of the claim: 18 bytes, of
    // which 2 are left for a fixed part of 8.
    const auto tiny_bytes = tiny.Bytes(-2);
    EXPECT_FALSE(rtnetlink::ParseAddresses(tiny_bytes.data(), tiny_bytes.size(), addresses));
    // An attribute that claims more than its message has.
    Message bad = Address(7, AF_INET, 24);
    rtattr a{};
    // Written by hand, because Attribute always sets a true length. Only the four bytes of this
    // header are present.
    a.rta_len = 200;
    a.rta_type = IFA_LOCAL;
    bad.Body().insert(bad.Body().end(), reinterpret_cast<uint8_t*>(&a),
                      reinterpret_cast<uint8_t*>(&a) + sizeof a);
    const auto bad_bytes = bad.Bytes();
    EXPECT_FALSE(rtnetlink::ParseAddresses(bad_bytes.data(), bad_bytes.size(), addresses));
    // Not one of the refused messages has left an entry behind.
    EXPECT_TRUE(addresses.empty());
    // A cut tail shorter than a header is left alone; the message before it counts.
    auto tail = good;
    tail.insert(tail.end(), {1, 2, 3});
    EXPECT_TRUE(rtnetlink::ParseAddresses(tail.data(), tail.size(), addresses));
    EXPECT_EQ(addresses.size(), 1u);
    // Unaligned input is read byte by byte.
    std::vector<uint8_t> shifted(good.size() + 1);
    // Starting one byte into the block puts every field of the message at an odd address.
    std::memcpy(shifted.data() + 1, good.data(), good.size());
    // Emptied so that the count of 1 below can only come from this parse.
    addresses.clear();
    EXPECT_TRUE(rtnetlink::ParseAddresses(shifted.data() + 1, good.size(), addresses));
    EXPECT_EQ(addresses.size(), 1u);
}

TEST(RtNetlinkTest, TheKernelAnswersWithLoopbackAmongItsDevices) {
    // This one asks the running kernel, so it relies only on what every Linux system has: a
    // loopback device named lo.
    rtnetlink::Dump dump;
    ASSERT_TRUE(rtnetlink::Read(dump));
    bool loopback = false;
    for (const rtnetlink::Link& l : dump.links)
        loopback = loopback || (l.name == "lo" && l.type == ARPHRD_LOOPBACK);
    EXPECT_TRUE(loopback);
    // The machine's own addresses are unknown, so just the rules of the parser are checked: no
    // index 0 and no prefix beyond 32.
    for (const rtnetlink::Address& a : dump.addresses) {
        EXPECT_NE(a.index, 0u);
        EXPECT_LE(a.prefix, 32);
    }
}

} // namespace
