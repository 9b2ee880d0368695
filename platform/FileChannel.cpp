#include "platform/FileChannel.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/NewUuidString.h"

std::atomic<bool> FileChannel::unnamed_files_enabled{true};

namespace {

// An unnamed file is named through its /proc entry: linkat with AT_EMPTY_PATH
// needs a capability that ordinary users lack, following the /proc link does not.
std::string ProcPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

bool ProcFdAvailable() {
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

} // namespace

FileChannel::FileChannel(const char* folder) {
    SetFolder(folder);
}

FileChannel::~FileChannel() {
    // A channel destroyed with a file open closes it: the descriptor would leak otherwise.
    if (handle_ >= 0)
        Close();
}

void FileChannel::SetFolder(const char* folder) {
    folder_ = folder ? folder : "";
    if (!folder_.empty() && folder_.back() == '/')
        folder_.pop_back();
}

void FileChannel::TakeForWriting(int fd) {
    handle_ = fd;
    mode_ = kWrite;
    size_or_written_ = 0;
    remaining_ = 0;
    read_ = 0;
}

bool FileChannel::Open(const char* name, int mode) {
    if (handle_ >= 0)
        Close();
    if (!name)
        name = "";
    path_ = name[0] == '/' ? std::string(name) : folder_ + "/" + name;

    if (mode == kWrite) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            last_error_ = errno;
            return false;
        }
        TakeForWriting(fd);
        return true;
    }

    // O_NONBLOCK: opening a named pipe without a writer, or some devices, would
    // otherwise block this thread beyond any stop request.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        last_error_ = errno;
        return false;
    }
    handle_ = fd;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        last_error_ = errno;
        Close();
        return false;
    }
    // Only regular files have a size to announce; a folder, a pipe or a device
    // would fail, block or never end on reading.
    if (!S_ISREG(st.st_mode)) {
        last_error_ = S_ISDIR(st.st_mode) ? EISDIR : EOPNOTSUPP;
        Close();
        return false;
    }
    // Reads of a regular file never block anyway, but the flag must not leak
    // into a file system (FUSE, network) where it would make reads fail.
    // Opened with no other status flag, so clearing them all clears just it.
    if (::fcntl(fd, F_SETFL, 0) != 0) {
        last_error_ = errno;
        Close();
        return false;
    }
    size_or_written_ = st.st_size;
    remaining_ = st.st_size;
    read_ = 0;
    mode_ = kRead;
    return true;
}

bool FileChannel::OpenUnnamed() {
    if (handle_ >= 0)
        Close();
    path_.clear();
    if (!unnamed_files_enabled.load() || !ProcFdAvailable()) {
        last_error_ = EOPNOTSUPP;
        return false;
    }
    const std::string folder = folder_.empty() ? std::string("/") : folder_;
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
        last_error_ = errno;
        return false;
    }
    TakeForWriting(fd);
    unnamed_ = true;
    return true;
}

bool FileChannel::OpenPart(const char* folder) {
    if (handle_ >= 0)
        Close();
    std::string where = folder ? folder : folder_;
    if (where.empty() || where.back() != '/')
        where += '/';
    // A sweep by a listener starting on the same folder may lock and remove
    // the file between its creation and our lock: then take a fresh name.
    for (int attempt = 0; attempt < 3; ++attempt) {
        path_ = where + "." + NewUuidString() + ".part";
        const int fd =
            ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            last_error_ = errno;
            return false;
        }
        // Where the file system has no locks at all, a sweep cannot lock the
        // file either and so never removes it: go on without.
        const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
        struct stat st;
        if (!taken || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
            last_error_ = ENOENT;
            ::close(fd);
            continue; // the sweep that holds it removes it
        }
        TakeForWriting(fd);
        return true;
    }
    return false;
}

bool FileChannel::Sync() {
    if (handle_ < 0) {
        last_error_ = EBADF;
        return false;
    }
    int rc;
    do {
        rc = ::fdatasync(handle_);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        last_error_ = errno;
    return rc == 0;
}

void FileChannel::StartWriteback() {
    if (!durable_ || size_or_written_ - writeback_started_ < kWritebackChunk)
        return;
    // Failures here are the final Sync's to report.
    ::sync_file_range(handle_, writeback_started_, size_or_written_ - writeback_started_,
                      SYNC_FILE_RANGE_WRITE);
    if (writeback_started_ > writeback_waited_)
        ::sync_file_range(handle_, writeback_waited_, writeback_started_ - writeback_waited_,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                              SYNC_FILE_RANGE_WAIT_AFTER);
    writeback_waited_ = writeback_started_;
    writeback_started_ = size_or_written_;
}

bool FileChannel::Link(const char* path) {
    if (handle_ < 0 || !unnamed_ || !path) {
        last_error_ = EBADF;
        return false;
    }
    // linkat never replaces an existing name: it fails with EEXIST instead.
    if (::linkat(AT_FDCWD, ProcPath(handle_).c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) != 0) {
        last_error_ = errno;
        return false;
    }
    unnamed_ = false;
    path_ = path;
    return true;
}

int64_t FileChannel::Read(void* buffer, int64_t count) {
    if (mode_ != kRead || handle_ < 0 || count <= 0)
        return 0;
    ssize_t n;
    do {
        n = ::read(handle_, buffer, static_cast<std::size_t>(count));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        last_error_ = errno;
    if (n <= 0)
        return 0;
    read_ += n;
    remaining_ -= n;
    return n;
}

int64_t FileChannel::Write(const void* buffer, int64_t count) {
    if (mode_ != kWrite || handle_ < 0 || count <= 0)
        return 0;
    const char* p = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(handle_, p + done, static_cast<std::size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            last_error_ = errno;
        else if (n == 0)
            last_error_ = ENOSPC;
        if (n <= 0)
            break;
        done += n;
    }
    size_or_written_ += done;
    StartWriteback();
    return done;
}

int64_t FileChannel::WriteFromPipe(int pipe_fd, int64_t count, void* scratch, int64_t scratch_size,
                                   bool* scratch_used) {
    if (mode_ != kWrite || handle_ < 0 || count <= 0)
        return 0;
    int64_t done = 0;
    bool can_splice = true;
    while (done < count) {
        if (can_splice) {
            const ssize_t n = ::splice(pipe_fd, nullptr, handle_, nullptr,
                                       static_cast<std::size_t>(count - done), SPLICE_F_MOVE);
            if (n > 0) {
                done += n;
                size_or_written_ += n;
                StartWriteback();
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EINVAL) {
                can_splice = false; // this file system takes no splice: copy instead
                continue;
            }
            last_error_ = n < 0 ? errno : ENOSPC;
            break;
        }
        if (scratch_used)
            *scratch_used = true;
        const ssize_t n = ::read(pipe_fd, scratch,
                                 static_cast<std::size_t>(std::min(count - done, scratch_size)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            last_error_ = n < 0 ? errno : EIO;
            break;
        }
        const int64_t stored = Write(scratch, n); // counts what it stored
        done += stored;
        if (stored < n)
            break;
    }
    return done;
}

void FileChannel::CountRead(int64_t n) {
    if (mode_ != kRead || n <= 0)
        return;
    read_ += n;
    remaining_ -= n;
}

bool FileChannel::Close() {
    remaining_ = 0;
    read_ = 0;
    size_or_written_ = 0;
    mode_ = kNone;
    unnamed_ = false;
    writeback_started_ = 0;
    writeback_waited_ = 0;
    if (handle_ < 0)
        return false;
    // close() releases the descriptor even when it reports an error; never retry it.
    const int rc = ::close(handle_);
    if (rc != 0)
        last_error_ = errno;
    handle_ = -1;
    return rc == 0;
}

std::string AbsoluteFolder(const std::string& folder) {
    if (!folder.empty() && folder[0] == '/')
        return folder;
    std::error_code ec;
    std::string absolute = std::filesystem::current_path(ec).string();
    if (ec || absolute.empty())
        return folder;
    if (folder.empty() || folder == ".")
        return absolute;
    return absolute + (absolute.back() == '/' ? "" : "/") + folder;
}

bool RenameNoReplace(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    // The file system does not know the flag: link() refuses an existing target too.
    if (::link(from, to) != 0)
        return false;
    ::unlink(from);
    return true;
}

bool DeleteFileAt(const char* path) {
    return ::unlink(path) == 0 || errno == ENOENT;
}

bool IsPartName(const char* name) {
    static constexpr std::size_t kUuid = 36;
    static constexpr char kSuffix[] = ".part";
    if (!name || name[0] != '.' || std::strlen(name) != 1 + kUuid + sizeof kSuffix - 1)
        return false;
    for (std::size_t i = 0; i < kUuid; ++i) {
        const char c = name[1 + i];
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (hyphen ? c != '-' : !hex)
            return false;
    }
    return std::strcmp(name + 1 + kUuid, kSuffix) == 0;
}

namespace {

// Removes one partial file if nobody holds it: its lock taken at once, and the
// name still leading to the file locked (a writer may have renamed it and
// another file taken the name since).
bool RemoveIfAbandoned(int folder_fd, const char* name) {
    const int fd = ::openat(folder_fd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat held, named;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        ::fstatat(folder_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_ino == held.st_ino && named.st_dev == held.st_dev)
        removed = ::unlinkat(folder_fd, name, 0) == 0;
    ::close(fd);
    return removed;
}

} // namespace

int SweepAbandonedParts(const char* folder) {
    const int folder_fd =
        ::open(folder && folder[0] ? folder : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0)
        return 0;
    const int listing = ::dup(folder_fd);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        ::close(folder_fd);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(dir))
        if (IsPartName(entry->d_name) && RemoveIfAbandoned(folder_fd, entry->d_name))
            ++removed;
    ::closedir(dir);
    ::close(folder_fd);
    return removed;
}

bool SyncFolder(const char* folder) {
    const int fd = ::open(folder && folder[0] ? folder : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    // Some file systems cannot sync a folder at all (EINVAL): nothing more can be done there.
    const bool ok = rc == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}
