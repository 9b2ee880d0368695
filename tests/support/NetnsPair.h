#pragma once

#include <string>
#include <vector>

// Two network namespaces joined by a veth pair, with addresses of our own
// (10.X.0.1 on side a, 10.X.0.2 on side b), made by the test and removed by
// the destructor. Nothing runs in the machine's own namespace. Needs root and
// a kernel that allows namespaces; ok() is false otherwise, with why() saying
// what failed, so that the test can skip.
class NetnsPair {
public:
    NetnsPair();
    ~NetnsPair();
    NetnsPair(const NetnsPair&) = delete;
    NetnsPair& operator=(const NetnsPair&) = delete;

    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }
    const std::string& a() const { return a_; }
    const std::string& b() const { return b_; }
    const std::string& address_a() const { return address_a_; }
    const std::string& address_b() const { return address_b_; }
    // The veth device's name inside each namespace.
    const std::string& device_a() const { return device_a_; }
    const std::string& device_b() const { return device_b_; }

    // Runs a command line inside namespace ns (a() or b()); true on exit 0.
    bool Run(const std::string& ns, const std::string& command) const;
    // Moves the calling thread (alone) into namespace ns, by its name under
    // /run/netns: the sockets it makes from then on, and the threads it
    // starts, live there. False with *why set when refused.
    static bool Enter(const std::string& ns, std::string* why);
    // argv that runs program inside namespace ns.
    std::vector<std::string> In(const std::string& ns,
                                const std::vector<std::string>& program) const;

private:
    bool ok_ = false;
    std::string why_;
    std::string a_, b_, address_a_, address_b_, device_a_, device_b_;
};
