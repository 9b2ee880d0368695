/*
 * Collects DHCP leases from disk and picks the one that fits an interface. ReadAll goes through
 * the networkd directory and then the lease directories, parses the files whose names qualify and
 * fills a Leases snapshot, which needs no further file access. Leases::Find offers its candidates
 * in that same order, drops those whose address the interface does not hold and keeps the one that
 * ends last. Directories and files that cannot be read are skipped without an error.
 */
#include "inventory/DhcpLeaseReader.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "inventory/DhclientLeaseFile.h"
#include "inventory/LeaseText.h"
#include "inventory/NetworkdLeaseFile.h"
#include "platform/PeerAddress.h"

namespace {

// The whole of a regular file of at most limit bytes, and its modification time.
bool ReadWholeFile(const std::string& path, int64_t limit, std::string& text, int64_t& written) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // Asking the open descriptor rather than the path means that the checks apply to the very file
    // read below, even if the path is replaced meanwhile.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= limit;
    if (ok) {
        text.clear();
        text.reserve(static_cast<std::size_t>(st.st_size));
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0)
                break;
            text.append(chunk, static_cast<std::size_t>(n));
            // st_size was only the size at the time of the check, so the limit is applied again to
            // what has arrived; exactly limit bytes still pass.
            if (static_cast<int64_t>(text.size()) > limit) { // grew while we read
                ok = false;
                break;
            }
        }
        written = st.st_mtime;
    }
    ::close(fd);
    return ok;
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
    // readdir promises no order. Sorting makes the choice between equally long leases in
    // Leases::Find repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

DhcpLeaseReader::Places DhcpLeaseReader::SystemPlaces() {
    return Places{"/run/systemd/netif/leases",
                  {"/var/lib/dhcp", "/var/lib/dhclient", "/var/lib/NetworkManager"}};
}

DhcpLeaseReader::DhcpLeaseReader(Places places) : places_(std::move(places)) {}

int32_t DhcpLeaseReader::RecordTime(const std::optional<int64_t>& time) {
    if (!time)
        return -1;
    // Both ends are tested before the cast, which would otherwise wrap: 2200000000 gives
    // 2147483647 here instead of a negative number.
    if (*time > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (*time < std::numeric_limits<int32_t>::min())
        return -1;
    return static_cast<int32_t>(*time);
}

DhcpLeaseReader::Leases DhcpLeaseReader::ReadAll() const {
    Leases leases;
    std::string text;
    int64_t written = 0;
    if (!places_.networkd_dir.empty()) {
        for (const std::string& file : ListDir(places_.networkd_dir)) {
            // The file name is the map key, so a name that is not a whole number is passed over
            // before the file is opened.
            const auto index = lease_text::WholeNumber<uint32_t>(file, false);
            if (!index ||
                !ReadWholeFile(places_.networkd_dir + "/" + file, kMaxFileSize, text, written))
                continue;
            if (std::optional<DhcpLease> lease = NetworkdLeaseFile::Parse(text, written))
                leases.networkd_by_index_[*index] = std::move(*lease);
        }
    }
    for (const std::string& dir : places_.lease_dirs) {
        const std::string folder = dir + "/";
        for (const std::string& file : ListDir(dir)) {
            if (!EndsWith(file, ".lease") && !EndsWith(file, ".leases"))
                continue;
            if (!ReadWholeFile(folder + file, kMaxFileSize, text, written))
                continue;
            Leases::File entry;
            entry.name = file;
            std::vector<DhcpLease> blocks = DhclientLeaseFile::Parse(text, written);
            // Blocks come in file order, so a later one replaces an earlier one of the same
            // interface. std::move is only a cast, so lease.interface is still intact when it
            // serves as the key.
            for (DhcpLease& lease : blocks)
                entry.last_by_interface[lease.interface] = std::move(lease);
            // The networkd format is tried only when the text held no dhclient block; an entry
            // therefore never carries both kinds.
            if (blocks.empty())
                entry.networkd = NetworkdLeaseFile::Parse(text, written);
            leases.files_.push_back(std::move(entry));
        }
    }
    return leases;
}

std::optional<DhcpLease>
DhcpLeaseReader::Leases::Find(const std::string& name, uint32_t index,
                              const std::vector<std::string>& addresses) const {
    std::optional<DhcpLease> best;
    // An unknown end ranks below every known one, and kNever, being INT64_MAX, above.
    auto rank = [](const DhcpLease& l) {
        return l.expires.value_or(std::numeric_limits<int64_t>::min());
    };
    auto consider = [&](const DhcpLease& lease) {
        if (!ExactDottedQuad(lease.address) ||
            std::find(addresses.begin(), addresses.end(), lease.address) == addresses.end())
            return;
        // With >= a tie goes to the candidate offered last, so a lease from files_ replaces an
        // equally long one from networkd_by_index_.
        if (!best || rank(lease) >= rank(*best))
            best = lease;
    };

    if (const auto it = networkd_by_index_.find(index); it != networkd_by_index_.end())
        consider(it->second);
    // The leading dash keeps eth0 from matching a name that ends in "-veth0.lease".
    const std::string internal_tail = "-" + name + ".lease"; // NetworkManager's internal client
    for (const File& file : files_) {
        if (!file.last_by_interface.empty()) {
            if (const auto it = file.last_by_interface.find(name);
                it != file.last_by_interface.end())
                consider(it->second);
        } else if (file.networkd && EndsWith(file.name, internal_tail)) {
            consider(*file.networkd);
        }
    }
    return best;
}

// Each call reads all the files again; to ask about several adapters, keep one ReadAll result and
// query that.
std::optional<DhcpLease> DhcpLeaseReader::Find(const std::string& name, uint32_t index,
                                               const std::vector<std::string>& addresses) const {
    return ReadAll().Find(name, index, addresses);
}
