#include "tests/support/NetnsPair.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool Shell(const std::string& command) {
    const int rc = std::system((command + " >/dev/null 2>&1").c_str());
    return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

// A test killed before its destructor ran leaves its namespaces behind; their
// names carry the process id, so those of processes that are gone are removed.
void RemoveLeftovers() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
        const std::string name = entry.path().filename().string();
        int pid = 0;
        char side = 0;
        char rest = 0;
        if (std::sscanf(name.c_str(), "qp%c%d%c", &side, &pid, &rest) != 2 ||
            (side != 'a' && side != 'b') || pid <= 0)
            continue;
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            Shell("ip netns del " + name);
    }
}

} // namespace

NetnsPair::NetnsPair() {
    if (::geteuid() != 0) {
        why_ = "network namespaces need root";
        return;
    }
    RemoveLeftovers();
    // Names and a subnet of this process's own, so that parallel tests never meet.
    const int id = static_cast<int>(::getpid() % 200) + 20;
    const std::string tag = std::to_string(::getpid());
    a_ = "qpa" + tag;
    b_ = "qpb" + tag;
    device_a_ = "qva" + tag;
    device_b_ = "qvb" + tag;
    address_a_ = "10." + std::to_string(id) + ".0.1";
    address_b_ = "10." + std::to_string(id) + ".0.2";
    if (!Shell("ip netns add " + a_) || !Shell("ip netns add " + b_)) {
        why_ = "this machine refuses network namespaces (ip netns add failed)";
        return;
    }
    // Both ends are made inside their namespaces: a device that showed up in
    // the machine's own namespace, even for a moment, would appear in what
    // other tests read of this machine's interfaces.
    const bool linked = Shell("ip link add " + device_a_ + " netns " + a_ +
                              " type veth peer name " + device_b_ + " netns " + b_) &&
                        Shell("ip -n " + a_ + " addr add " + address_a_ + "/24 dev " + device_a_) &&
                        Shell("ip -n " + b_ + " addr add " + address_b_ + "/24 dev " + device_b_) &&
                        Shell("ip -n " + a_ + " link set " + device_a_ + " up") &&
                        Shell("ip -n " + b_ + " link set " + device_b_ + " up") &&
                        Shell("ip -n " + a_ + " link set lo up") &&
                        Shell("ip -n " + b_ + " link set lo up");
    if (!linked) {
        why_ = "could not set up a veth pair between the namespaces";
        return;
    }
    ok_ = true;
}

NetnsPair::~NetnsPair() {
    // Deleting a namespace removes its end of the pair, and with it the other end.
    if (!a_.empty())
        Shell("ip netns del " + a_);
    if (!b_.empty())
        Shell("ip netns del " + b_);
}

bool NetnsPair::Run(const std::string& ns, const std::string& command) const {
    return Shell("ip netns exec " + ns + " " + command);
}

std::vector<std::string> NetnsPair::In(const std::string& ns,
                                       const std::vector<std::string>& program) const {
    std::vector<std::string> argv = {"/usr/sbin/ip", "netns", "exec", ns};
    argv.insert(argv.end(), program.begin(), program.end());
    return argv;
}

bool NetnsPair::Enter(const std::string& ns, std::string* why) {
    const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (!entered && why)
        *why = "cannot enter namespace " + ns + ": " + std::strerror(error);
    return entered;
}
