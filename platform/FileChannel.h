#pragma once

#include <cstdint>

// One file opened for reading or writing relative to a base folder, with byte
// counters. Used by one thread at a time. Counters are 64-bit so that files of
// any size are counted whole. Names beginning with '/' are complete paths; any
// other name is joined to the folder with '/'.
class FileChannel {
public:
    static constexpr int kFolderSize = 500;
    static constexpr int kPathSize = 512;
    enum Mode { kNone = 0, kRead = 1, kWrite = 2 };

    explicit FileChannel(const char* folder = "./");
    ~FileChannel();
    FileChannel(const FileChannel&) = delete;
    FileChannel& operator=(const FileChannel&) = delete;

    // Keeps the folder (cut to 499 characters); one trailing '/' is dropped when
    // the folder was kept whole.
    void SetFolder(const char* folder);
    bool Open(const char* name, int mode);
    // One read of up to count bytes; 0 at the end, on failure, or when not reading.
    int64_t Read(void* buffer, int64_t count);
    // Writes all count bytes, retrying short writes; returns what was stored,
    // which is less than count only when the file system refused the rest.
    int64_t Write(const void* buffer, int64_t count);
    bool Close();

    const char* Folder() const { return folder_; }
    const char* Path() const { return path_; }
    int GetMode() const { return mode_; }
    int64_t Size() const { return size_or_written_; }
    int64_t Written() const { return size_or_written_; }
    int64_t ReadCount() const { return read_; }
    int64_t Remaining() const { return remaining_; }

private:
    int handle_ = -1;
    int64_t size_or_written_ = 0;
    int64_t read_ = 0;
    int64_t remaining_ = 0;
    int mode_ = kNone;
    char folder_[kFolderSize] = {};
    char path_[kPathSize] = {};
};

// Moves from to to, never replacing an existing file (RENAME_NOREPLACE, or
// link + unlink where the file system refuses that flag). True when moved.
bool RenameNoReplace(const char* from, const char* to);
// Removes a file; true when it is gone.
bool DeleteFileAt(const char* path);
