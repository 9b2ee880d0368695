/*
 * Puts one fuzzer input through four checks of the lease parsers and returns the first broken rule
 * as text, or an empty string when they hold. The same bytes serve as a dhclient file, as a domain
 * name quoted inside a sound block, as a number that picks a date, and as a networkd file. Most
 * checks are round trips: a value is written in dhclient's form, parsed again and compared.
 * Nothing depends on the clock, so an input gives the same verdict on each run.
 */
#include "tests/fuzz/LeaseHarness.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include <arpa/inet.h>

#include "inventory/DhclientLeaseFile.h"
#include "inventory/DhcpLeaseReader.h"
#include "inventory/NetworkdLeaseFile.h"

namespace leasefuzz {
namespace {

// The time handed to the parsers as when the file was written; CheckNetworkd expects it back as
// the obtained time.
constexpr int64_t kWritten = 1700000000;

bool DottedOrEmpty(const std::string& text) {
    in_addr a{};
    return text.empty() ||
           (text.find('\0') == std::string::npos && inet_pton(AF_INET, text.c_str(), &a) == 1);
}

std::string Show(const std::optional<int64_t>& t) {
    return t ? std::to_string(*t) : "none";
}

// A text as dhclient writes a string option: non-printable bytes as three
// octal digits, the characters its lexer treats specially after a backslash.
std::string Quote(const std::string& text) {
    std::string out = "\"";
    // Unsigned, so bytes from 0x80 up stay positive: 0xe9 becomes \351 and a newline \012. A plain
    // char could be negative and print far more than three digits, while the buffer holds a
    // backslash, three digits and the end.
    for (const unsigned char c : text) {
        if (c < 0x20 || c >= 0x7f) {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        } else if (c == '"' || c == '\'' || c == '$' || c == '`' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A lease as a dhclient block, with what the parser kept of it.
std::string Write(const DhcpLease& lease) {
    // The obtained time is not written, and CheckDhclient does not compare it. Empty or unset
    // fields are left out, so they must come back empty or unset.
    std::string block = "lease {\n  interface " + Quote(lease.interface) + ";\n";
    if (!lease.address.empty())
        block += "  fixed-address " + lease.address + ";\n";
    if (!lease.server.empty())
        block += "  option dhcp-server-identifier " + lease.server + ";\n";
    if (lease.expires) {
        // kNever is a marker, not a moment, so it goes out as the word and must read back as the
        // same marker.
        block += *lease.expires == DhcpLease::kNever
                     ? std::string("  expire never;\n")
                     : "  expire epoch " + std::to_string(*lease.expires) + ";\n";
    }
    return block + "}\n";
}

// The 32-bit record time must be negative exactly when the time is missing or negative. A plain
// cast would break this: 3000000000 would turn into -1294967296, so a valid late date would look
// like no date.
std::string CheckTime(const char* what, const std::optional<int64_t>& t) {
    const int32_t record = DhcpLeaseReader::RecordTime(t);
    const bool invalid = !t || *t < 0;
    if ((record < 0) != invalid)
        return std::string(what) + " " + Show(t) + " reached the record as " +
               std::to_string(record);
    return std::string();
}

// Each lease found is checked alone and then written and parsed again. The second parse gets 0 as
// the written time, so an expiry that leaned on that argument instead of the text would come back
// different.
std::string CheckDhclient(const std::string& text) {
    const std::vector<DhcpLease> leases = DhclientLeaseFile::Parse(text, kWritten);
    for (const DhcpLease& lease : leases) {
        if (!DottedOrEmpty(lease.server))
            return "dhclient server not a dotted address: " + lease.server;
        for (const std::string& problem :
             {CheckTime("obtained", lease.obtained), CheckTime("expires", lease.expires)})
            if (!problem.empty())
                return "dhclient " + problem;
        // Written back as dhclient writes it, the lease reads as it was.
        const std::vector<DhcpLease> again = DhclientLeaseFile::Parse(Write(lease), 0);
        // A name that escaped its quotes could close the block early or open another, which shows
        // as a count other than one.
        if (again.size() != 1)
            return "a lease written back gave " + std::to_string(again.size()) + " blocks:\n" +
                   Write(lease);
        const DhcpLease& b = again.front();
        if (b.interface != lease.interface || b.address != lease.address ||
            b.server != lease.server || b.expires != lease.expires)
            return "a lease written back read differently:\n" + Write(lease) + "expires " +
                   Show(lease.expires) + " then " + Show(b.expires);
    }
    return std::string();
}

// The text as a domain name inside a block: one lease, the block's own.
std::string CheckQuoting(const std::string& text) {
    // Tries to break out of the quotes. A text of a quote, a semicolon and a closing brace is
    // written with the quote escaped, so the semicolon and the brace must stay part of the name.
    // Fields on both sides of it are compared, so damage before or after shows.
    const std::string block = "lease {\n  interface \"eth0\";\n  option domain-name " +
                              Quote(text) +
                              ";\n  fixed-address 10.0.0.1;\n  expire epoch 1714644372;\n}\n";
    const std::vector<DhcpLease> leases = DhclientLeaseFile::Parse(block, kWritten);
    if (leases.size() != 1 || leases[0].interface != "eth0" || leases[0].address != "10.0.0.1" ||
        leases[0].expires != 1714644372)
        return "a quoted domain name changed the lease block around it (" +
               std::to_string(leases.size()) + " leases):\n" + block;
    return std::string();
}

// A time from the input's first bytes, within years 0 to 9999, written as
// dhclient writes it (gmtime, "%w %Y/%m/%d %H:%M:%S") and read back.
std::string CheckDate(const uint8_t* data, std::size_t size) {
    // Eight bytes are needed to fill raw; shorter inputs skip this check.
    if (size < 8)
        return std::string();
    uint64_t raw = 0;
    std::memcpy(&raw, data, 8);
    constexpr int64_t kFirst = -62167219200; // 0000-01-01 00:00:00
    constexpr int64_t kLast = 253402300799;  // 9999-12-31 23:59:59
    // The span is 315569520000 seconds. A raw value of 0 gives the first second of year 0,
    // 315569519999 gives the last second of 9999, and larger values wrap round.
    const int64_t t =
        kFirst + static_cast<int64_t>(raw % static_cast<uint64_t>(kLast - kFirst + 1));
    const std::time_t when = static_cast<std::time_t>(t);
    std::tm tm{};
    if (gmtime_r(&when, &tm) == nullptr)
        return std::string();
    char date[32], clock[16], wday[4];
    // The weekday counts from Sunday as 0, and the year is not padded: the earliest time is
    // written as 6 0/01/01 00:00:00.
    std::snprintf(wday, sizeof wday, "%d", tm.tm_wday);
    std::snprintf(date, sizeof date, "%lld/%02d/%02d", 1900LL + tm.tm_year, tm.tm_mon + 1,
                  tm.tm_mday);
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    const std::optional<int64_t> back = DhclientLeaseFile::ParseTime({wday, date, clock});
    // An empty optional is unequal to any number, so a date that failed to parse is reported here
    // as well.
    if (back != t)
        return "the date " + std::string(date) + " " + clock + " (" + std::to_string(t) +
               ") read back as " + Show(back);
    return std::string();
}

std::string CheckNetworkd(const std::string& text) {
    // Refusing the text is a valid outcome; the rules below bind only a lease that was accepted.
    const std::optional<DhcpLease> lease = NetworkdLeaseFile::Parse(text, kWritten);
    if (!lease)
        return std::string();
    if (lease->address.empty())
        return "a networkd lease without an address";
    if (!DottedOrEmpty(lease->server))
        return "networkd server not a dotted address: " + lease->server;
    if (lease->obtained != kWritten)
        return "networkd lease obtained " + Show(lease->obtained);
    // A missing expiry is allowed, but one that is present may not lie before kWritten.
    if (lease->expires && *lease->expires < kWritten)
        return "networkd lease expires before it was obtained: " + Show(lease->expires);
    return CheckTime("networkd expires", lease->expires);
}

} // namespace

// The length is passed along, so zero bytes in the input stay in the text. The list is built
// before the loop starts, so the four checks run even when the first has failed, and their order
// decides which problem is reported.
std::string RunOne(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::string& problem :
         {CheckDhclient(text), CheckQuoting(text), CheckDate(data, size), CheckNetworkd(text)})
        if (!problem.empty())
            return problem;
    // The duration reader alone, on the whole text and on its first line.
    (void)NetworkdLeaseFile::ParseSeconds(text);
    (void)NetworkdLeaseFile::ParseSeconds(text.substr(0, text.find('\n')));
    // The two duration calls have no expected value; they are there to expose a crash or a
    // sanitizer report.
    return std::string();
}

} // namespace leasefuzz
