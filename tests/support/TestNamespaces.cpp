/*
 * Drives the `ip` tool to create, use and delete network namespaces, with the pid in each name
 * tying it to the process that made it. The constructor clears what dead runs left, Add records
 * each success in added_, and the destructor removes those in reverse order. Once why_ is set, Add
 * does nothing more and Ready leaves the fixture off, so one refusal is enough for a test to skip.
 */
#include "tests/support/TestNamespaces.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "tests/support/TestSupport.h"

namespace {

// Empties a namespace of its processes (a killed run leaves its daemons
// behind) and removes it; false when it is still there.
bool Remove(const std::string& ns) {
    // The processes go first, since a namespace lives on while a process is in it, even after its
    // name is deleted. With no pids, -r keeps xargs from running kill at all.
    testsupport::run_command("ip netns pids " + ns + " | xargs -r kill -KILL");
    std::string output;
    if (testsupport::run_command("ip netns del " + ns, &output) == 0)
        return true;
    std::fprintf(stderr, "could not remove network namespace %s: %s\n", ns.c_str(), output.c_str());
    return false;
}

// The namespaces "<prefix><pid>-..." whose process is gone.
void RemoveLeftovers(const std::string& prefix) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        int pid = 0;
        char dash = 0;
        // With prefix "t", "t4312-a" yields 4312 and '-', while "t4312" converts one item and is
        // skipped. A pid of 0 or below would make kill address a process group.
        if (std::sscanf(name.c_str() + prefix.size(), "%d%c", &pid, &dash) != 2 || dash != '-' ||
            pid <= 0)
            continue;
        // Signal 0 only probes. EPERM means the process exists under another user, so ESRCH alone
        // counts as gone.
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            Remove(name);
    }
}

} // namespace

TestNamespaces::TestNamespaces(std::string prefix) : prefix_(std::move(prefix)) {
    if (::geteuid() != 0) {
        why_ = "network namespaces need root";
        return;
    }
    RemoveLeftovers(prefix_);
}

TestNamespaces::~TestNamespaces() {
    for (auto it = added_.rbegin(); it != added_.rend(); ++it)
        Remove(*it);
}

std::string TestNamespaces::Name(const std::string& name) const {
    return prefix_ + std::to_string(::getpid()) + "-" + name;
}

bool TestNamespaces::Add(const std::string& name) {
    if (!why_.empty())
        return false;
    const std::string ns = Name(name);
    std::string output;
    if (testsupport::run_command("ip netns add " + ns, &output) != 0) {
        Refuse("this machine refuses network namespaces (`ip netns add " + ns + "`: " + output +
               ")");
        return false;
    }
    added_.push_back(ns);
    return true;
}

bool TestNamespaces::Ip(const std::string& ns, const std::string& args, std::string* output) const {
    return testsupport::run_command("ip -n " + ns + " " + args, output) == 0;
}

bool TestNamespaces::Run(const std::string& ns, const std::string& command) const {
    return testsupport::run_command("ip netns exec " + ns + " " + command) == 0;
}

std::vector<std::string> TestNamespaces::In(const std::string& ns,
                                            const std::vector<std::string>& program) const {
    std::vector<std::string> argv = {"/usr/sbin/ip", "netns", "exec", ns};
    argv.insert(argv.end(), program.begin(), program.end());
    return argv;
}

bool TestNamespaces::Enter(const std::string& ns, std::string* why) {
    const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    // Saved before close, which may overwrite errno.
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (!entered && why)
        *why = "cannot enter namespace " + ns + ": " + std::strerror(error);
    return entered;
}
