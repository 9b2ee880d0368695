/*
 * Keeps a per-user text file of trusted device IDs and answers lookups from a cached copy of it.
 * Load turns the file into a list through the line parser, Save writes the whole list back, and
 * Update runs both around a caller's edit while it holds a lock. The store pairs its parsed list
 * with the stat values taken just before that read; its two queries lock the mutex and then let
 * Refresh decide whether to load again. When a load fails, the store holds an empty list, so
 * lookups find nothing until the file changes and loads.
 */
#include "secure/TrustList.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "secure/ConfigFolder.h"

namespace quillpost::secure {

namespace {

// Starts with '#', so Parse skips it when a saved file is read back.
constexpr char kHeader[] = "# quillpost trusted devices: device ID, added (UTC seconds), name";

// Splits at the first two tabs only. A third tab would land in the name, where ValidName refuses
// it as a control character, so such a line is malformed.
bool ParseLine(const std::string& line, TrustedDevice& device) {
    const std::size_t tab1 = line.find('\t');
    const std::size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) {
        return false;
    }
    const auto id = DeviceId::Parse(line.substr(0, tab1));
    const std::string added = line.substr(tab1 + 1, tab2 - tab1 - 1);
    // Digits alone exclude signs and blanks, and at most 18 of them (up to 999999999999999999) fit
    // a 64-bit number, so std::stoll below cannot throw.
    if (!id || added.empty() || added.find_first_not_of("0123456789") != std::string::npos ||
        added.size() > 18) {
        return false;
    }
    device.id = *id;
    device.added = std::stoll(added);
    device.name = line.substr(tab2 + 1);
    return TrustList::ValidName(device.name);
}

// Skipped lines count too, so the number in the message is the one an editor shows. Entries go
// through Add: an ID listed twice keeps its first place and time and takes the last name.
bool Parse(const std::string& content, const std::string& path, TrustList& list,
           std::string& error) {
    std::istringstream in(content);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        TrustedDevice device;
        if (!ParseLine(line, device)) {
            error = path + ":" + std::to_string(number) + ": not a trusted device line";
            return false;
        }
        list.Add(device);
    }
    return true;
}

} // namespace

bool TrustList::ValidName(const std::string& name) {
    if (name.empty() || DeviceId::Parse(name)) {
        return false;
    }
    // The cast lets UTF-8 bytes from 0x80 up pass; as a signed char they would be negative and
    // count as control characters. Tabs and newlines must stay out because they separate fields
    // and lines in the file.
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

bool TrustList::Load(const std::string& path, TrustList& list, std::string& error) {
    list.devices_.clear();
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. The privacy
    // check then works on this descriptor, so it judges the very file that is read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) {
            return true;
        }
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string content;
    bool ok = CheckPrivateFile(fd, path, error);
    char chunk[4096];
    // An interrupted read (EINTR) matches neither branch and is simply tried again; 0 is the end
    // of the file.
    for (ssize_t n = 0; ok && (n = read(fd, chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno != EINTR) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            ok = false;
        } else if (n > 0) {
            content.append(chunk, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return ok && Parse(content, path, list, error);
}

bool TrustList::Save(const std::string& path, std::string& error) const {
    std::string content = std::string(kHeader) + "\n";
    for (const TrustedDevice& d : devices_) {
        content += d.id.ToString() + "\t" + std::to_string(d.added) + "\t" + d.name + "\n";
    }
    return WritePrivateFile(path, content, error);
}

bool TrustList::Update(const std::string& path,
                       const std::function<bool(TrustList&, std::string&)>& change,
                       std::string& error) {
    // The lock sits on a file of its own because Save puts a new file in the list's place, and a
    // lock on the replaced one would no longer keep others out.
    const std::string lock_path = path + ".lock";
    const int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) {
        error = "cannot open " + lock_path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = flock(lock, LOCK_EX) == 0;
    if (!ok) {
        error = "cannot lock " + lock_path + ": " + std::strerror(errno);
    }
    TrustList list;
    // Each step runs only if the one before succeeded, so a failed load or a change that returns
    // false leaves the file as it was.
    ok = ok && Load(path, list, error) && change(list, error) && list.Save(path, error);
    close(lock); // releases the lock
    return ok;
}

void TrustList::Add(const TrustedDevice& device) {
    for (TrustedDevice& d : devices_) {
        if (d.id == device.id) {
            // Only the name is taken over; the time of the first adding stays.
            d.name = device.name;
            return;
        }
    }
    devices_.push_back(device);
}

bool TrustList::Remove(const DeviceId& id) {
    const auto it = std::find_if(devices_.begin(), devices_.end(),
                                 [&](const TrustedDevice& d) { return d.id == id; });
    if (it == devices_.end()) {
        return false;
    }
    devices_.erase(it);
    return true;
}

int TrustList::RemoveNamed(const std::string& name) {
    const auto before = devices_.size();
    std::erase_if(devices_, [&](const TrustedDevice& d) { return d.name == name; });
    return static_cast<int>(before - devices_.size());
}

const TrustedDevice* TrustList::Find(const DeviceId& id) const {
    for (const TrustedDevice& d : devices_) {
        if (d.id == id) {
            return &d;
        }
    }
    return nullptr;
}

std::optional<TrustedDevice> TrustStore::Lookup(const DeviceId& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    Refresh();
    const TrustedDevice* found = list_.Find(id);
    // Returns a copy, since a later Refresh may replace the list that found points into once the
    // mutex is free.
    return found == nullptr ? std::nullopt : std::optional<TrustedDevice>(*found);
}

std::string TrustStore::error() {
    std::lock_guard<std::mutex> lock(mutex_);
    Refresh();
    return error_;
}

void TrustStore::Refresh() {
    struct stat st {};
    const bool exists = stat(path_.c_str(), &st) == 0;
    const int64_t mtime = exists ? st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec : -1;
    const int64_t ctime = exists ? st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec : -1;
    const uint64_t inode = exists ? st.st_ino : 0;
    const int64_t size = exists ? st.st_size : -1;
    // For a missing file the values are 0 and -1, the same as the members' initial ones, so
    // loaded_ is what makes the first call load.
    if (loaded_ && inode == inode_ && size == size_ && mtime == mtime_ns_ && ctime == ctime_ns_) {
        return;
    }
    std::string error;
    TrustList fresh;
    if (TrustList::Load(path_, fresh, error)) {
        list_ = std::move(fresh);
        error_.clear();
    } else {
        list_ = TrustList(); // a list that cannot be read trusts no one
        error_ = error;
    }
    // Recorded after a failure too, so a bad file is not read again until it changes. The values
    // date from before the load: a change made in between differs at the next look and causes
    // another read.
    loaded_ = true;
    inode_ = inode;
    size_ = size;
    mtime_ns_ = mtime;
    ctime_ns_ = ctime;
}

} // namespace quillpost::secure
