/*
 * Builds a throwaway network out of namespaces and runs a D-Bus daemon and an avahi-daemon in each
 * host. The constructor checks the programs, picks the subnets, links the hosts and starts the
 * daemons; a failed step returns early, so Ready is reached only after all of them worked.
 * Children are appended to daemons_ in start order, a bus ahead of the avahi-daemon that uses it,
 * and avahi_of_ keeps the index of each host's avahi-daemon. The destructor walks that order
 * backwards, and RestartDaemon has to leave it intact.
 */
#include "tests/discovery/MdnsLan.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// One letter per host; loops over it stop at the terminating zero. The switch namespace 's' is not
// listed, as it gets no bus and no avahi-daemon.
constexpr const char* kHosts = "abcd";

bool Executable(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string MdnsLan::Address(char host) const {
    if (host == 'd')
        return "10." + std::to_string(net_ + 1) + ".0.4";
    return "10." + std::to_string(net_) + ".0." + std::to_string(host - 'a' + 1);
}

std::string MdnsLan::SecondAddress() const {
    return "10." + std::to_string(net_ + 1) + ".0.1";
}

std::vector<std::string> MdnsLan::InWithBus(char host, const std::string& bus,
                                            const std::vector<std::string>& program) const {
    // env and ip netns exec both exec, so a child's pid is the program's own.
    std::vector<std::string> argv = {"/usr/bin/env", "DBUS_SYSTEM_BUS_ADDRESS=" + bus,
                                     "/usr/sbin/ip", "netns",
                                     "exec",         Namespace(host)};
    // The program goes last: ip netns exec takes what follows the namespace name as the command,
    // and the variable set by env is inherited through both execs.
    argv.insert(argv.end(), program.begin(), program.end());
    return argv;
}

// The socket name must match what StartBus builds from its tag, which for a host is the single
// letter: a gives a-bus.sock.
std::vector<std::string> MdnsLan::In(char host, const std::vector<std::string>& program) const {
    return InWithBus(host, "unix:path=" + dir_.file(std::string(1, host) + "-bus.sock"), program);
}

// The qualified call is needed because this Run hides the base class's.
bool MdnsLan::Run(char host, const std::string& command) const {
    return TestNamespaces::Run(Namespace(host), command);
}

MdnsLan::MdnsLan() : TestNamespaces("qpm") {
    if (!why().empty()) // not root
        return;
    for (const char* program :
         {"/usr/sbin/avahi-daemon", "/usr/bin/dbus-daemon", "/usr/bin/unshare", "/usr/sbin/ip"})
        if (!Executable(program)) {
            Refuse(std::string(program) + " is missing");
            return;
        }
    // Must be set before BuildLinks, which asks for addresses. The result is even, from 20 to 218,
    // so net_ + 1 is free for the second link: pid 12345 gives 45 * 2 + 20 = 110, hence 10.110.0.x
    // and 10.111.0.x.
    net_ = static_cast<int>(::getpid() % 100) * 2 + 20;
    if (!BuildLinks())
        return;
    // This is the bus behind EmptyBus(). It shares c's namespace, but its longer tag keeps its
    // files apart from those of c's own bus.
    if (!StartBus("empty", Namespace('c'))) {
        Refuse("dbus-daemon did not start");
        return;
    }
    for (const char* h = kHosts; *h; ++h) {
        if (!StartBus(std::string(1, *h), Namespace(*h))) {
            Refuse("dbus-daemon did not start");
            return;
        }
        // Comes after StartBus has seen the socket, since the configuration makes avahi-daemon use
        // D-Bus.
        if (!StartDaemon(*h)) {
            Refuse("avahi-daemon did not start in a namespace: " +
                   testsupport::read_file(dir_.file(std::string(1, *h) + "-avahi.log")));
            return;
        }
    }
    Ready();
}

bool MdnsLan::BuildLinks() {
    const std::string sw = Namespace('s');
    if (!Add("s"))
        return false;
    bool linked = Ip(sw, "link add br0 type bridge") && Ip(sw, "link add br1 type bridge") &&
                  Ip(sw, "link set br0 up") && Ip(sw, "link set br1 up");
    // One veth per (host, link): the host's end is ethN, the switch's pN<host>.
    auto plug = [&](char host, int link, const std::string& address) {
        const std::string ns = Namespace(host);
        const std::string port = "p" + std::to_string(link) + host;
        // Only a has two interfaces, so its end on link 1 is eth1 (port p1a); d is on link 1 as
        // well, but with its sole interface, eth0 (port p1d).
        const std::string dev = "eth" + std::to_string(link == 1 && host == 'a' ? 1 : 0);
        // Both ends are created straight in their namespaces, so a name such as eth0 cannot clash
        // with an interface of the machine itself.
        return testsupport::run_command("ip link add name " + dev + " netns " + ns +
                                        " type veth peer name " + port + " netns " + sw) == 0 &&
               Ip(sw, "link set " + port + " master br" + std::to_string(link) + " up") &&
               Ip(ns, "addr add " + address + "/24 dev " + dev) &&
               Ip(ns, "link set " + dev + " up");
    };
    // All host namespaces must exist before the first plug, which puts a veth end into them.
    for (const char* h = kHosts; *h && linked; ++h)
        linked = Add(std::string(1, *h)) && Ip(Namespace(*h), "link set lo up");
    linked = linked && plug('a', 0, Address('a')) && plug('b', 0, Address('b')) &&
             plug('c', 0, Address('c')) && plug('a', 1, SecondAddress()) &&
             plug('d', 1, Address('d'));
    // A reason that is already set is kept; this general one only fills the gap.
    if (!linked && why().empty())
        Refuse("could not build the bridges and veth pairs");
    return linked;
}

MdnsLan::~MdnsLan() {
    // The daemons first (avahi before its bus), each given time to end; the
    // namespaces go after.
    for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) {
        (*it)->Signal(SIGTERM);
        // Waiting for each child before signalling the next keeps a bus up while its avahi-daemon
        // shuts down, for up to 5 seconds.
        if (!(*it)->Wait(std::chrono::seconds(5)))
            (*it)->Signal(SIGKILL);
    }
    daemons_.clear();
}

bool MdnsLan::RestartDaemon(char host) {
    const auto it = avahi_of_.find(host);
    if (it == avahi_of_.end())
        return false;
    // Copied because StartDaemon overwrites the map entry with the new daemon's index.
    const std::size_t at = it->second;
    daemons_[at]->Signal(SIGTERM);
    if (!daemons_[at]->Wait(std::chrono::seconds(10)))
        return false;
    if (!StartDaemon(host))
        return false;
    // The new daemon takes the old one's place in the stopping order.
    std::swap(daemons_[at], daemons_.back());
    // After the swap the last element is the ended daemon, so removing it shifts no other index.
    // For b: the old one is at 4, the new one arrives at 9, they trade places and 9 is dropped.
    daemons_.pop_back();
    avahi_of_[host] = at;
    return true;
}

bool MdnsLan::StartBus(const std::string& tag, const std::string& ns) {
    const std::string socket = dir_.file(tag + "-bus.sock");
    // The unnamed stream written next is closed at the end of its statement, so the daemon started
    // after it finds a complete file.
    const std::string config = dir_.file(tag + "-bus.conf");
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>unix:path="
        << socket
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
           "<allow receive_sender=\"*\"/></policy></busconfig>\n";
    // With --nofork the daemon stays the process that ChildProcess started, so signals and waits
    // reach it.
    daemons_.push_back(std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{"/usr/sbin/ip", "netns", "exec", ns, "/usr/bin/dbus-daemon",
                                 "--config-file=" + config, "--nofork", "--nopidfile"},
        dir_.file(tag + "-bus.log")));
    // The socket file appearing is the sign that the bus listens; a child that never started fails
    // at once, without the 10-second wait.
    return daemons_.back()->started() &&
           testsupport::wait_for([&] { return testsupport::file_exists(socket); },
                                 std::chrono::seconds(10));
}

bool MdnsLan::StartDaemon(char host) {
    const std::string h(1, host);
    const std::string config = dir_.file(h + "-avahi.conf");
    std::ofstream(config) << "[server]\nhost-name=" << HostName(host)
                          << "\ndomain-name=local\nuse-ipv4=yes\nuse-ipv6=no\nenable-dbus=yes\n"
                             "[wide-area]\nenable-wide-area=no\n"
                             "[publish]\npublish-hinfo=no\npublish-workstation=no\n"
                             "publish-aaaa-on-ipv4=no\n";
    const std::string log = dir_.file(h + "-avahi.log");
    // Taken before the push_back below, so the size is the index the new daemon is about to get.
    avahi_of_[host] = daemons_.size();
    // The daemon's pid file and socket folder is fixed at build time
    // (/run/avahi-daemon): each daemon gets a /run of its own.
    const std::string script = "mount -t tmpfs tmpfs /run && exec /usr/sbin/avahi-daemon "
                               "-f \"$0\" --no-drop-root --no-chroot --no-rlimits --no-proc-title";
    // sh -c hands the argument after the script to it as $0, which is how config reaches -f
    // without quoting. Private propagation keeps the tmpfs on /run from showing outside, and the
    // chain of execs lets SIGTERM reach avahi-daemon itself.
    daemons_.push_back(std::make_unique<testsupport::ChildProcess>(
        In(host, {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                  script, config}),
        log));
    return daemons_.back()->started() &&
           testsupport::wait_for(
               [&] {
                   // The log is read afresh at each poll until avahi-daemon reports that it is up.
                   return testsupport::read_file(log).find("Server startup complete") !=
                          std::string::npos;
               },
               std::chrono::seconds(15));
}
