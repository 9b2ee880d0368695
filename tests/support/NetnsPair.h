#pragma once

#include <string>

#include "tests/support/TestNamespaces.h"

// Two network namespaces joined by a veth pair, with addresses of our own
// (10.X.0.1 on side a, 10.X.0.2 on side b), made by the test and removed by
// the destructor. Skips as TestNamespaces says.
class NetnsPair : public TestNamespaces {
public:
    NetnsPair();

    const std::string& a() const { return a_; }
    const std::string& b() const { return b_; }
    const std::string& address_a() const { return address_a_; }
    const std::string& address_b() const { return address_b_; }
    // The veth device's name inside each namespace.
    const std::string& device_a() const { return device_a_; }
    const std::string& device_b() const { return device_b_; }

private:
    std::string a_, b_, address_a_, address_b_, device_a_, device_b_;
};
