/*
 * Finds the per-user configuration folder, creates it, and checks and replaces files kept private
 * to that user. ConfigFolder gives an empty string when the environment names no absolute path,
 * and MakePrivateFolder turns that into an error, so the result can be passed straight on. The
 * functions share no state; those that can fail return false with a message in error.
 */
#include "secure/ConfigFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/NewUuidString.h"

namespace quillpost::secure {

std::string ConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative value is passed over as if unset, since the folder would then depend on the
    // current directory.
    if (xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg) + "/quillpost";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.config/quillpost";
    }
    return "";
}

bool MakePrivateFolder(const std::string& folder, std::string& error) {
    if (folder.empty()) {
        error = "no configuration folder: neither XDG_CONFIG_HOME nor HOME is set";
        return false;
    }
    // Starting the search at 1 skips the leading slash: /a/b/c yields /a, /a/b and, once find
    // returns npos, the whole path.
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create " + part + ": " + std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    struct stat st {};
    // mkdir reports EEXIST for a plain file too, so only this check proves that the path is a
    // folder.
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = folder + " is not a folder";
        return false;
    }
    return true;
}

bool CheckPrivateFile(int fd, const std::string& path, std::string& error) {
    struct stat st {};
    // Asking the descriptor, not the path, ties the answer to the file already open, even if the
    // name is replaced meanwhile.
    if (fstat(fd, &st) != 0) {
        error = "cannot examine " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + " is not a regular file";
        return false;
    }
    if (st.st_uid != geteuid()) {
        error = path + " is owned by another user (uid " + std::to_string(st.st_uid) +
                "); refusing to use it";
        return false;
    }
    // A single group or other bit is enough to refuse, execute included: 0640 & 077 leaves 040,
    // while 0600 leaves 0.
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        error = path + " can be read or written by other users (mode " + mode +
                "); refusing to use it (chmod 600 " + path + " mends that)";
        return false;
    }
    return true;
}

namespace {

bool WriteAll(int fd, const std::string& content) {
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool WritePrivateFile(const std::string& path, const std::string& content, std::string& error) {
    // The temporary name extends path, so both lie in the same folder and the rename stays within
    // one directory.
    const std::string temp = path + "." + NewUuidString() + ".tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "cannot create " + temp + ": " + std::strerror(errno);
        return false;
    }
    // The umask can only take bits away; fchmod makes 0600 sure either way.
    const bool written = fchmod(fd, 0600) == 0 && WriteAll(fd, content) && fsync(fd) == 0;
    // close may overwrite errno, so the reason for a failed write is kept first; when only close
    // failed, errno is the one to report.
    const int saved = errno;
    const bool closed = close(fd) == 0;
    if (!written || !closed) {
        error = "cannot write " + temp + ": " + std::strerror(written ? errno : saved);
        unlink(temp.c_str());
        return false;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + path + ": " + std::strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace quillpost::secure
