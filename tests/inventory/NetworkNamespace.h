#pragma once

#include <functional>
#include <string>

#include "tests/support/TestNamespaces.h"

// One network namespace of a test's own, for the inventory's reading of the
// kernel's devices; made and removed as TestNamespaces says.
class NetworkNamespace : public TestNamespaces {
public:
    explicit NetworkNamespace(const std::string& tag);

    const std::string& name() const { return name_; }

    // Runs `ip -n <name> <args>` through the shell; true when it succeeded.
    // Its output goes to *output when given, else to the failure message.
    bool Ip(const std::string& args, std::string* output = nullptr) const;
    using TestNamespaces::Ip;
    // Runs `ip -n <name> -batch -` with these lines.
    bool IpBatch(const std::string& lines) const;
    // Adds a network device that needs no hardware: a dummy where the kernel
    // has them, else a bridge.
    bool AddDevice(const std::string& device) const;

    // Runs body in a child process that has entered the namespace, with a
    // sysfs of the namespace mounted at /sys when that can be done (body gets
    // "/sys/class/net" then, else "" so that it reads no other namespace's
    // devices), and gives back what body returned. When the child could not
    // enter or did not end well, the text starts with "child: ".
    std::string
    RunInside(const std::function<std::string(const std::string& sysfs_net)>& body) const;

    // The last error text of Ip, for failure messages.
    const std::string& last_error() const { return last_error_; }

private:
    std::string name_;
    mutable std::string last_error_;
    mutable std::string device_kind_;
};
