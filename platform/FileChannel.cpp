#include "FileChannel.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

FileChannel::FileChannel(const char* folder) { SetFolder(folder); }

FileChannel::~FileChannel() {
    // A channel destroyed with a file open closes it: the descriptor would leak otherwise.
    if (handle_ >= 0)
        Close();
}

void FileChannel::SetFolder(const char* folder) {
    if (!folder)
        folder = "";
    const std::size_t length = std::strlen(folder);
    const bool whole = length < static_cast<std::size_t>(kFolderSize);
    std::snprintf(folder_, sizeof folder_, "%s", folder);
    const std::size_t kept = std::strlen(folder_);
    if (whole && kept > 0 && folder_[kept - 1] == '/')
        folder_[kept - 1] = '\0';
}

bool FileChannel::Open(const char* name, int mode) {
    if (handle_ >= 0)
        Close();
    if (!name)
        name = "";
    if (name[0] == '/')
        std::snprintf(path_, sizeof path_, "%s", name);
    else
        std::snprintf(path_, sizeof path_, "%s/%s", folder_, name);

    if (mode == kWrite) {
        const int fd = ::open(path_, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        handle_ = fd;
        mode_ = kWrite;
        size_or_written_ = 0;
        remaining_ = 0;
        read_ = 0;
        return true;
    }

    const int fd = ::open(path_, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    handle_ = fd;
    struct stat st;
    // Only regular files have a size to announce; a folder or a device would
    // "open" here and then fail or never end on reading.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Close();
        return false;
    }
    size_or_written_ = st.st_size;
    remaining_ = st.st_size;
    read_ = 0;
    mode_ = kRead;
    return true;
}

int64_t FileChannel::Read(void* buffer, int64_t count) {
    if (mode_ != kRead || handle_ < 0 || count <= 0)
        return 0;
    ssize_t n;
    do {
        n = ::read(handle_, buffer, static_cast<std::size_t>(count));
    } while (n < 0 && errno == EINTR);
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
        if (n <= 0)
            break;
        done += n;
    }
    size_or_written_ += done;
    return done;
}

bool FileChannel::Close() {
    remaining_ = 0;
    read_ = 0;
    size_or_written_ = 0;
    mode_ = kNone;
    if (handle_ < 0)
        return false;
    // close() releases the descriptor even when it reports an error; never retry it.
    const int rc = ::close(handle_);
    handle_ = -1;
    return rc == 0;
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

bool DeleteFileAt(const char* path) { return ::unlink(path) == 0 || errno == ENOENT; }
