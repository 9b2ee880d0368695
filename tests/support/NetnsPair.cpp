#include "tests/support/NetnsPair.h"

#include <unistd.h>

#include "tests/support/TestSupport.h"

NetnsPair::NetnsPair() : TestNamespaces("qpp") {
    // Names and a subnet of this process's own, so that parallel tests never meet.
    const int id = static_cast<int>(::getpid() % 200) + 20;
    const std::string tag = std::to_string(::getpid());
    a_ = Name("a");
    b_ = Name("b");
    device_a_ = "qva" + tag;
    device_b_ = "qvb" + tag;
    address_a_ = "10." + std::to_string(id) + ".0.1";
    address_b_ = "10." + std::to_string(id) + ".0.2";
    if (!Add("a") || !Add("b"))
        return;
    // Both ends are made inside their namespaces: a device that showed up in
    // the machine's own namespace, even for a moment, would appear in what
    // other tests read of this machine's interfaces.
    const bool linked =
        testsupport::run_command("ip link add " + device_a_ + " netns " + a_ +
                                 " type veth peer name " + device_b_ + " netns " + b_) == 0 &&
        Ip(a_, "addr add " + address_a_ + "/24 dev " + device_a_) &&
        Ip(b_, "addr add " + address_b_ + "/24 dev " + device_b_) &&
        Ip(a_, "link set " + device_a_ + " up") && Ip(b_, "link set " + device_b_ + " up") &&
        Ip(a_, "link set lo up") && Ip(b_, "link set lo up");
    if (!linked) {
        Refuse("could not set up a veth pair between the namespaces");
        return;
    }
    Ready();
}
