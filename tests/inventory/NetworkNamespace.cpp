/*
 * Runs ip commands against a network namespace and runs test code inside it. Commands are issued
 * from the calling process, and the last failure is kept for messages; code that must see the
 * namespace's devices runs in a forked child, whose text comes back through a pipe. The caller
 * itself never enters the namespace, so it can go on using its own network and /sys. Errors of the
 * child travel in the same text, marked by a prefix.
 */
#include "tests/inventory/NetworkNamespace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    // A pipe may take fewer bytes than offered, so the rest is offered again; an interrupted write
    // is simply repeated.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

NetworkNamespace::NetworkNamespace(const std::string& tag) : TestNamespaces("qpn") {
    // Counts across all objects of the process, so two with the same tag get different names, such
    // as "inv-1" and "inv-2".
    static int count = 0;
    const std::string name = tag + "-" + std::to_string(++count);
    name_ = Name(name);
    if (Add(name))
        Ready();
}

bool NetworkNamespace::Ip(const std::string& args, std::string* output) const {
    std::string text;
    const bool done = TestNamespaces::Ip(name_, args, &text);
    // A later success does not clear the text, so it is only meaningful right after a failure.
    if (!done)
        last_error_ = "ip -n " + name_ + " " + args + ": " + text;
    if (output != nullptr)
        *output = text;
    return done;
}

bool NetworkNamespace::IpBatch(const std::string& lines) const {
    char path[] = "/tmp/qp-ip-batch-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return false;
    const bool written = WriteAll(fd, lines);
    ::close(fd);
    const bool done = written && Ip("-batch " + std::string(path));
    ::unlink(path);
    return done;
}

bool NetworkNamespace::AddDevice(const std::string& device) const {
    if (!device_kind_.empty())
        return Ip("link add " + device + " type " + device_kind_);
    for (const char* kind : {"dummy", "bridge"}) {
        if (Ip("link add " + device + " type " + kind)) {
            // Remembered so that later devices skip the kind that was refused.
            device_kind_ = kind;
            return true;
        }
    }
    return false;
}

std::string NetworkNamespace::RunInside(
    const std::function<std::string(const std::string& sysfs_net)>& body) const {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return "child: no pipe";
    // Otherwise output still buffered here would be copied into the child and could be printed
    // twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return "child: no fork";
    }
    if (pid == 0) {
        ::close(fds[0]);
        std::string why;
        if (!Enter(name_, &why)) {
            WriteAll(fds[1], "child: " + why);
            // _exit skips the exit handlers and destructors that belong to the parent's test run.
            _exit(3);
        }
        // As `ip netns exec` does: a mount namespace of the child's own, with
        // a sysfs that shows this network namespace's devices.
        const bool own_sysfs = unshare(CLONE_NEWNS) == 0 &&
                               mount(nullptr, "/", nullptr, MS_SLAVE | MS_REC, nullptr) == 0 &&
                               umount2("/sys", MNT_DETACH) == 0 &&
                               mount(name_.c_str(), "/sys", "sysfs", 0, nullptr) == 0;
        const std::string text = body(own_sysfs ? "/sys/class/net" : "");
        WriteAll(fds[1], text);
        ::close(fds[1]);
        _exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char chunk[4096];
    for (;;) {
        // Read to the end before waiting: a child with more text than the pipe holds would block,
        // and waitpid with it.
        const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return text.rfind("child: ", 0) == 0 ? text : "child: ended badly; said: " + text;
    return text;
}
