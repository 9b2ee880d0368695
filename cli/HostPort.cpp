/*
 * Splits host and port text, then turns the pair into an IPv4 peer address. ParseHostPort checks
 * only the port; the host stays unchecked until ToPeerAddress, which tries an exact dotted quad,
 * refuses other numeric shapes and only then resolves a name.
 */
#include "cli/HostPort.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <netdb.h>
#include <sys/socket.h>

namespace quillpost::cli {

std::optional<HostPort> ParseHostPort(const std::string& text, uint16_t default_port,
                                      bool allow_zero) {
    HostPort result;
    result.port = default_port;
    // Splitting at the last colon turns "a:b:80" into host "a:b"; ":80" leaves the host empty, for
    // ToPeerAddress to fill in.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        result.host = text;
        return result;
    }
    result.host = text.substr(0, colon);
    const std::string digits = text.substr(colon + 1);
    // Signs and spaces, which strtol would accept, fail here, and five digits cannot overflow a
    // long.
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const long port = std::strtol(digits.c_str(), nullptr, 10);
    if (port > 65535 || (port == 0 && !allow_zero))
        return std::nullopt;
    result.port = static_cast<uint16_t>(port);
    return result;
}

// True when the last label is all digits: "10.1" and "1.2.3.999." match, "host1" does not.
bool HasAddressShape(const std::string& host) {
    std::string text = host;
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    const auto dot = text.rfind('.');
    const std::string last = dot == std::string::npos ? text : text.substr(dot + 1);
    return !last.empty() && last.find_first_not_of("0123456789") == std::string::npos;
}

bool ToPeerAddress(const HostPort& where, const std::string& default_host, PeerAddress* out,
                   std::string* error) {
    const std::string host = where.host.empty() ? default_host : where.host;
    if (const std::optional<uint32_t> dotted = ExactDottedQuad(host)) {
        out->Set(*dotted, where.port);
        return true;
    }
    if (HasAddressShape(host)) {
        if (error)
            *error = "not an IPv4 address: " + host;
        return false;
    }
    PeerAddress resolved;
    if (!resolved.Resolve(host.c_str(), where.port)) {
        // An error of 0 is reported as EAI_NONAME, so a failure never prints the text for success.
        if (error)
            *error = "cannot resolve " + host + ": " +
                     gai_strerror(resolved.error != 0 ? resolved.error : EAI_NONAME);
        return false;
    }
    out->Set(resolved.HostOrderAddress(), where.port);
    return true;
}

} // namespace quillpost::cli
