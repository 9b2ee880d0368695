#include "DhcpLeaseReader.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/stat.h>

namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

bool ReadWholeFile(const std::string& path, std::string& text, int64_t& written) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    written = st.st_mtime;
    return true;
}

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsDottedQuad(const std::string& text) {
    in_addr a{};
    return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

std::vector<std::string> Words(const std::string& statement) {
    std::vector<std::string> words;
    std::istringstream in(statement);
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

std::string Unquote(std::string text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    return text;
}

// dhclient writes "<weekday> YYYY/MM/DD HH:MM:SS" in UTC, "epoch <seconds>"
// when told to use local time in the file, or "never".
std::optional<int64_t> ParseDhclientTime(const std::vector<std::string>& w) {
    if (w.size() >= 2 && w[1] == "never")
        return kNever;
    if (w.size() >= 3 && w[1] == "epoch") {
        char* end = nullptr;
        const long long v = std::strtoll(w[2].c_str(), &end, 10);
        if (end != w[2].c_str() && *end == '\0')
            return v;
        return std::nullopt;
    }
    if (w.size() < 4)
        return std::nullopt;
    std::tm t{};
    char tail = 0;
    if (std::sscanf(w[2].c_str(), "%d/%d/%d%c", &t.tm_year, &t.tm_mon, &t.tm_mday, &tail) != 3 ||
        std::sscanf(w[3].c_str(), "%d:%d:%d%c", &t.tm_hour, &t.tm_min, &t.tm_sec, &tail) != 3)
        return std::nullopt;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return static_cast<int64_t>(timegm(&t));
}

struct DhclientBlock {
    DhcpLease lease;
    std::optional<int64_t> length;
    std::optional<int64_t> expires;
};

void TakeStatement(DhclientBlock& block, const std::string& statement) {
    const std::vector<std::string> w = Words(statement);
    if (w.empty())
        return;
    if (w[0] == "interface" && w.size() >= 2)
        block.lease.interface = Unquote(w[1]);
    else if (w[0] == "fixed-address" && w.size() >= 2)
        block.lease.address = w[1];
    else if (w[0] == "option" && w.size() >= 3 && w[1] == "dhcp-server-identifier")
        block.lease.server = w[2];
    else if (w[0] == "option" && w.size() >= 3 && w[1] == "dhcp-lease-time")
        block.length = DhcpLeaseReader::ParseSeconds(w[2]);
    else if (w[0] == "expire")
        block.expires = ParseDhclientTime(w);
}

} // namespace

DhcpLeaseReader::Places DhcpLeaseReader::SystemPlaces() {
    return Places{"/run/systemd/netif/leases",
                  {"/var/lib/dhcp", "/var/lib/dhclient", "/var/lib/NetworkManager"}};
}

DhcpLeaseReader::DhcpLeaseReader(Places places) : places_(std::move(places)) {}

std::optional<int64_t> DhcpLeaseReader::ParseSeconds(const std::string& text) {
    static const std::pair<const char*, int64_t> kUnits[] = {
        {"us", 0},         {"usec", 0},       {"ms", 0},      {"msec", 0},        {"s", 1},
        {"sec", 1},        {"second", 1},     {"seconds", 1}, {"m", 60},          {"min", 60},
        {"minute", 60},    {"minutes", 60},   {"h", 3600},    {"hr", 3600},       {"hour", 3600},
        {"hours", 3600},   {"d", 86400},      {"day", 86400}, {"days", 86400},    {"w", 604800},
        {"week", 604800},  {"weeks", 604800}, {"M", 2629800}, {"month", 2629800}, {"y", 31557600},
        {"year", 31557600}};
    if (text == "infinity")
        return kNever;
    int64_t total = 0;
    std::size_t i = 0;
    bool any = false;
    while (i < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return std::nullopt;
        int64_t number = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            if (number > std::numeric_limits<int64_t>::max() / 10 - 10)
                return std::nullopt;
            number = number * 10 + (text[i++] - '0');
        }
        std::size_t start = i;
        while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i])))
            ++i;
        const std::string unit = text.substr(start, i - start);
        int64_t factor = 1;
        if (!unit.empty()) {
            const auto* found = std::find_if(std::begin(kUnits), std::end(kUnits),
                                             [&](const auto& u) { return unit == u.first; });
            if (found == std::end(kUnits))
                return std::nullopt;
            factor = found->second;
        }
        if (factor != 0 && number > std::numeric_limits<int64_t>::max() / factor)
            return std::nullopt;
        total += number * factor;
        any = true;
    }
    if (!any)
        return std::nullopt;
    return total;
}

std::vector<DhcpLease> DhcpLeaseReader::ParseDhclient(const std::string& text, int64_t written) {
    std::vector<DhcpLease> leases;
    // Blocks nest (lease6 holds ia-na holds iaaddr); only top-level "lease"
    // blocks are IPv4 leases.
    std::vector<std::string> open_blocks;
    auto in_lease = [&] { return open_blocks.size() == 1 && open_blocks[0] == "lease"; };
    DhclientBlock block;
    std::string statement;
    bool quoted = false;
    bool comment = false;
    for (char c : text) {
        if (comment) {
            comment = c != '\n';
            continue;
        }
        if (quoted) {
            statement += c;
            quoted = c != '"';
            continue;
        }
        if (c == '"') {
            quoted = true;
            statement += c;
        } else if (c == '#') {
            comment = true;
        } else if (c == '{') {
            const std::vector<std::string> w = Words(statement);
            open_blocks.push_back(w.empty() ? std::string() : w[0]);
            if (in_lease())
                block = DhclientBlock{};
            statement.clear();
        } else if (c == ';' || c == '}') {
            if (in_lease())
                TakeStatement(block, statement);
            statement.clear();
            if (c == '}' && !open_blocks.empty()) {
                if (in_lease()) {
                    DhcpLease lease = block.lease;
                    lease.expires = block.expires.value_or(kNever);
                    lease.obtained = written;
                    if (block.expires && block.length && *block.expires != kNever &&
                        *block.length != kNever)
                        lease.obtained = *block.expires - *block.length;
                    leases.push_back(lease);
                }
                open_blocks.pop_back();
            }
        } else {
            statement += c;
        }
    }
    return leases;
}

std::optional<DhcpLease> DhcpLeaseReader::ParseNetworkd(const std::string& text, int64_t written) {
    DhcpLease lease;
    std::optional<int64_t> length;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        std::string value = Unquote(line.substr(eq + 1));
        if (key == "ADDRESS")
            lease.address = value;
        else if (key == "SERVER_ADDRESS")
            lease.server = value;
        else if (key == "LIFETIME")
            length = ParseSeconds(value);
    }
    if (lease.address.empty())
        return std::nullopt;
    lease.obtained = written;
    lease.expires = length && *length != kNever ? written + *length : kNever;
    return lease;
}

std::optional<DhcpLease> DhcpLeaseReader::Find(const std::string& name, uint32_t index,
                                               const std::vector<std::string>& addresses) const {
    std::optional<DhcpLease> best;
    auto consider = [&](const DhcpLease& lease) {
        if (!IsDottedQuad(lease.address) ||
            std::find(addresses.begin(), addresses.end(), lease.address) == addresses.end())
            return;
        if (!best || lease.expires >= best->expires)
            best = lease;
    };

    std::string text;
    int64_t written = 0;
    if (!places_.networkd_dir.empty() &&
        ReadWholeFile(places_.networkd_dir + "/" + std::to_string(index), text, written)) {
        if (std::optional<DhcpLease> lease = ParseNetworkd(text, written))
            consider(*lease);
    }

    for (const std::string& dir : places_.lease_dirs) {
        for (const std::string& file : ListDir(dir)) {
            if (!EndsWith(file, ".lease") && !EndsWith(file, ".leases"))
                continue;
            if (!ReadWholeFile(dir + "/" + file, text, written))
                continue;
            const std::vector<DhcpLease> blocks = ParseDhclient(text, written);
            if (!blocks.empty()) {
                // dhclient appends: the last block of an interface is its current lease.
                for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
                    if (it->interface == name) {
                        consider(*it);
                        break;
                    }
                }
            } else if (EndsWith(file, "-" + name + ".lease")) {
                if (std::optional<DhcpLease> lease = ParseNetworkd(text, written))
                    consider(*lease);
            }
        }
    }
    return best;
}
