#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// One file opened for reading or writing relative to a base folder, with byte
// counters. Used by one thread at a time. Counters are 64-bit so that files of
// any size are counted whole, and the folder and path are kept whole at any
// length: a path cut short would name another file. Names beginning with '/'
// are complete paths; any other name is joined to the folder with '/'.
//
// Failures are results (false, 0) with the errno of the failing call in
// LastError().
class FileChannel {
public:
    enum Mode { kNone = 0, kRead = 1, kWrite = 2 };

    explicit FileChannel(const char* folder = "./");
    ~FileChannel();
    FileChannel(const FileChannel&) = delete;
    FileChannel& operator=(const FileChannel&) = delete;

    // Keeps the folder; one trailing '/' is dropped.
    void SetFolder(const char* folder);
    // Reading opens regular files only, and never blocks on opening: a named
    // pipe or a device is refused at once. Writing creates or empties the file.
    bool Open(const char* name, int mode);
    // Opens a new file in the folder for writing that has no name yet (path
    // stays empty), so that nothing of it remains if the process dies before
    // Link names it. False where the file system cannot do that, or when
    // unnamed files are switched off; the caller then opens a named file.
    bool OpenUnnamed();
    // Gives the open unnamed file a name, never replacing an existing file
    // (LastError() is EEXIST then). The file stays open; Path() becomes path.
    bool Link(const char* path);
    bool IsUnnamed() const { return unnamed_; }
    // Where unnamed files are refused: opens a new hidden file in the folder
    // for writing whose name marks it as a partial file of ours
    // (".<uuid>.part", see IsPartName), held with an exclusive flock for as
    // long as the channel keeps it open, so that a listener starting later
    // can tell a partial file left by a dead process from one being written.
    // In folder when given (a trailing '/' allowed), else in the channel's.
    bool OpenPart(const char* folder = nullptr);
    // Syncs the data written so far to the disk (fdatasync).
    bool Sync();
    // While durable, every few MiB written start the disk's writeback of what
    // came since, and wait for the writeback before, so that little is left
    // for Sync to wait for at the end however large the file.
    void SetDurable(bool durable) { durable_ = durable; }
    static constexpr int64_t kWritebackChunk = 4 << 20;
    // One read of up to count bytes; 0 at the end, on failure, or when not reading.
    int64_t Read(void* buffer, int64_t count);
    // Writes all count bytes, retrying short writes; returns what was stored,
    // which is less than count only when the file system refused the rest.
    int64_t Write(const void* buffer, int64_t count);
    // Moves count bytes from a pipe into the file opened for writing (splice,
    // no copy through user space; through scratch where the file system
    // cannot splice), counting them as written. Returns what was stored,
    // less than count only when the file system refused the rest.
    // scratch_used (when given) says whether scratch was written to.
    int64_t WriteFromPipe(int pipe_fd, int64_t count, void* scratch, int64_t scratch_size,
                          bool* scratch_used = nullptr);
    // For reads that others make from Descriptor() (sendfile): counts n bytes
    // as read.
    void CountRead(int64_t n);
    // The open file's descriptor, -1 when none; the channel keeps owning it.
    int Descriptor() const { return handle_; }
    bool Close();

    const char* Folder() const { return folder_.c_str(); }
    const char* Path() const { return path_.c_str(); }
    int GetMode() const { return mode_; }
    int64_t Size() const { return size_or_written_; }
    int64_t Written() const { return size_or_written_; }
    int64_t ReadCount() const { return read_; }
    int64_t Remaining() const { return remaining_; }
    int LastError() const { return last_error_; }

    // Process-wide switch for unnamed files; tests turn it off to exercise the
    // named temporary file that file systems without O_TMPFILE get.
    static std::atomic<bool> unnamed_files_enabled;

private:
    void StartWriteback();
    // Makes fd, just opened for writing, the channel's file, counted from 0.
    void TakeForWriting(int fd);

    int handle_ = -1;
    bool durable_ = false;
    int64_t writeback_started_ = 0; // up to here handed to the disk
    int64_t writeback_waited_ = 0;  // up to here known to be on the disk
    int64_t size_or_written_ = 0;
    int64_t read_ = 0;
    int64_t remaining_ = 0;
    int mode_ = kNone;
    bool unnamed_ = false;
    int last_error_ = 0;
    std::string folder_;
    std::string path_;
};

// The folder as a complete path: a relative one is joined to the working
// directory, so that paths built from it later mean the same folder.
std::string AbsoluteFolder(const std::string& folder);

// Moves from to to, never replacing an existing file (RENAME_NOREPLACE, or
// link + unlink where the file system refuses that flag). True when moved.
bool RenameNoReplace(const char* from, const char* to);
// Removes a file; true when it is gone.
bool DeleteFileAt(const char* path);

// True for a name that FileChannel::OpenPart makes: a dot, a UUID (36
// lower-case hex digits and hyphens) and ".part". No other file the receiver
// keeps (an announced name is never hidden by us, a file kept under a UUID has
// neither the dot nor the suffix) looks like that.
bool IsPartName(const char* name);
// Removes the partial files (IsPartName) in folder that no process holds
// open with its lock: those whose writer died. Returns how many it removed.
int SweepAbandonedParts(const char* folder);
// Makes the folder's entries durable (fsync of the folder): a name given to a
// synced file survives a power cut only once its folder is synced too.
bool SyncFolder(const char* folder);
