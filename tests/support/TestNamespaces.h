#pragma once

#include <string>
#include <vector>

// Network namespaces that a test makes for itself, each named
// "<prefix><pid>-<name>" after this process, and removed by the destructor
// together with every process still inside. A run that was killed before its
// destructor ran leaves its namespaces behind: a fixture made later with the
// same prefix removes those whose process is gone. Needs root and a kernel
// that allows namespaces; ok() is false otherwise, with why() saying what
// failed, so that the test can skip. Nothing runs in the machine's own
// namespace. One thread.
class TestNamespaces {
public:
    explicit TestNamespaces(std::string prefix);
    virtual ~TestNamespaces();
    TestNamespaces(const TestNamespaces&) = delete;
    TestNamespaces& operator=(const TestNamespaces&) = delete;

    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }

    // The full name of the namespace called name here, as `ip netns` knows it.
    std::string Name(const std::string& name) const;
    // `ip -n <ns> <args>`; true on exit 0. Output as testsupport::run_command.
    bool Ip(const std::string& ns, const std::string& args, std::string* output = nullptr) const;
    // Runs a command line inside namespace ns; true on exit 0.
    bool Run(const std::string& ns, const std::string& command) const;
    // argv that runs program inside namespace ns.
    std::vector<std::string> In(const std::string& ns,
                                const std::vector<std::string>& program) const;
    // Moves the calling thread (alone) into namespace ns, by its full name:
    // the sockets it makes from then on, and the threads it starts, live
    // there. False with *why set when refused.
    static bool Enter(const std::string& ns, std::string* why);

protected:
    // Adds the namespace Name(name); false with why() set when it is refused.
    bool Add(const std::string& name);
    // Marks the fixture ready once the subclass has built what it needs, or
    // not ready for the reason given.
    void Ready() { ok_ = why_.empty(); }
    void Refuse(const std::string& why) {
        ok_ = false;
        why_ = why;
    }

private:
    std::string prefix_;
    std::vector<std::string> added_;
    bool ok_ = false;
    std::string why_;
};
