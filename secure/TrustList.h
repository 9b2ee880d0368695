#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "secure/DeviceId.h"

namespace quillpost::secure {

// One device the user trusts: its whole ID, the name the user gave it and
// when it was added (seconds since 1970, UTC).
struct TrustedDevice {
    DeviceId id;
    std::string name;
    int64_t added = 0;
};

// The devices this user trusts, as a value. The file (trusted-devices in
// ConfigFolder()) holds one line per device, "ID<TAB>added<TAB>name", under
// a comment line; it is written atomically (a new 0600 file renamed into
// place) and refused when another user owns it or others may read or write
// it. Not locked: share one between threads only read-only, or use
// TrustStore.
class TrustList {
public:
    static std::string PathIn(const std::string& folder) { return folder + "/trusted-devices"; }

    // A missing file is an empty list. False with a message in error when the
    // file cannot be read, is not private, or a line is malformed.
    static bool Load(const std::string& path, TrustList& list, std::string& error);
    bool Save(const std::string& path, std::string& error) const;

    // Loads under an exclusive lock (path + ".lock"), lets change edit the
    // list, and saves it when change returns true, so that two programs of
    // one user editing at once lose neither's change.
    static bool Update(const std::string& path,
                       const std::function<bool(TrustList&, std::string&)>& change,
                       std::string& error);

    // A name may not be empty, hold control characters, or be a valid ID.
    static bool ValidName(const std::string& name);

    // Adds the device, or renames it when its ID is there already.
    void Add(const TrustedDevice& device);
    // Removes the device with that ID; false when there is none.
    bool Remove(const DeviceId& id);
    // Removes every device with that name; how many there were.
    int RemoveNamed(const std::string& name);
    const TrustedDevice* Find(const DeviceId& id) const;
    bool Contains(const DeviceId& id) const { return Find(id) != nullptr; }
    const std::vector<TrustedDevice>& devices() const { return devices_; }

private:
    std::vector<TrustedDevice> devices_;
};

// A trust list file that any thread may ask about: it is read again when the
// file changed since the last look (its inode, size or time differ), so a
// running listener honours devices added or removed by another program. A
// file that cannot be read trusts no one (and error says why).
class TrustStore {
public:
    explicit TrustStore(std::string path) : path_(std::move(path)) {}

    // The trusted entry for id, or nullopt.
    std::optional<TrustedDevice> Lookup(const DeviceId& id);
    // What the last read failed with; "" when it succeeded.
    std::string error();
    const std::string& path() const { return path_; }

private:
    void Refresh(); // under mutex_

    const std::string path_;
    std::mutex mutex_;
    TrustList list_;
    std::string error_;
    bool loaded_ = false;
    uint64_t inode_ = 0;
    int64_t size_ = -1;
    int64_t mtime_ns_ = -1;
    int64_t ctime_ns_ = -1;
};

} // namespace quillpost::secure
