#pragma once

#include <functional>
#include <string>

// A network namespace of a test's own, made with `ip netns add` under a name
// no one else uses and removed with everything in it when the object goes.
// Where namespaces are refused (no privilege, no support), ok() is false and
// why() says what `ip` answered, for the test's skip message. One thread.
class NetworkNamespace {
public:
    explicit NetworkNamespace(const std::string& tag);
    ~NetworkNamespace();
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }
    const std::string& name() const { return name_; }

    // Runs `ip -n <name> <args>` through the shell; true when it succeeded.
    // Its output goes to *output when given, else to the failure message.
    bool Ip(const std::string& args, std::string* output = nullptr) const;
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
    bool ok_ = false;
    std::string why_;
    mutable std::string last_error_;
    mutable std::string device_kind_;
};
