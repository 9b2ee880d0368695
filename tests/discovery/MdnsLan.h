#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestNamespaces.h"
#include "tests/support/TestSupport.h"

// A small local network made of network namespaces, for DNS-SD tests: two
// links (bridges in a switch namespace of their own), hosts a, b and c on
// the first, d on the second, and a on both (an interface on each). Every
// host runs a system bus of its own and an avahi-daemon on it, inside its
// namespace (and with a private /run, where the daemon keeps its pid file):
// nothing runs or sends in the machine's own namespace. The destructor stops
// the daemons; the namespaces go as TestNamespaces says. Needs root,
// namespaces, dbus-daemon and avahi-daemon; ok() is false otherwise, with
// why() saying what is missing.
class MdnsLan : public TestNamespaces {
public:
    MdnsLan();
    ~MdnsLan() override;

    // The host's daemon's name ("qpm-a"), its namespace and its first address.
    std::string HostName(char host) const { return std::string("qpm-") + host; }
    std::string Namespace(char host) const { return Name(std::string(1, host)); }
    std::string Address(char host) const; // on the first link; d: on the second
    std::string SecondAddress() const;    // a's address on the second link
    // argv that runs program inside the host's namespace, on the host's bus.
    std::vector<std::string> In(char host, const std::vector<std::string>& program) const;
    // The same with a bus address of our choosing.
    std::vector<std::string> InWithBus(char host, const std::string& bus,
                                       const std::vector<std::string>& program) const;
    // A shell command line run inside the host's namespace; true on exit 0.
    bool Run(char host, const std::string& command) const;
    // A bus on which no avahi-daemon runs, and one that does not exist.
    std::string EmptyBus() const { return "unix:path=" + dir_.file("empty-bus.sock"); }
    std::string MissingBus() const { return "unix:path=" + dir_.file("no-such-bus.sock"); }
    const std::string& Folder() const { return dir_.path(); }
    // Stops the host's avahi-daemon (SIGTERM) and starts it again; true once
    // it runs.
    bool RestartDaemon(char host);

private:
    bool BuildLinks();
    bool StartBus(const std::string& tag, const std::string& ns);
    bool StartDaemon(char host);

    int net_ = 0;
    testsupport::TempDir dir_;
    std::vector<std::unique_ptr<testsupport::ChildProcess>> daemons_;
    std::map<char, std::size_t> avahi_of_; // index into daemons_
};
