/*
 * Builds devices that each keep their identity and trust list in a folder of their own, and
 * prepares two of them with empty source and download folders. Trust changes go through the list's
 * file, at the same path the device's TrustStore was given, so they can be made after the contexts
 * exist. No device trusts another until a test says so.
 */
#include "tests/secure/SecureFixture.h"

#include <sys/stat.h>

namespace securetest {

using quillpost::secure::DeviceIdentity;
using quillpost::secure::TlsContext;
using quillpost::secure::TrustList;
using quillpost::secure::TrustStore;

Device MakeDevice(const std::string& folder) {
    Device d;
    d.folder = folder;
    std::string error;
    d.identity = DeviceIdentity::LoadOrCreate(folder, error);
    EXPECT_NE(d.identity, nullptr) << error;
    d.trust = std::make_shared<TrustStore>(TrustList::PathIn(folder));
    d.sending = TlsContext::Make(TlsContext::Role::kSender, d.identity, d.trust, error);
    d.receiving = TlsContext::Make(TlsContext::Role::kReceiver, d.identity, d.trust, error);
    EXPECT_TRUE(d.sending && d.receiving) << error;
    return d;
}

// A failed assertion here returns only from this helper; the calling test goes on.
void Device::Trust(const Device& other, const std::string& name) const {
    std::string error;
    ASSERT_TRUE(TrustList::Update(
        TrustList::PathIn(folder),
        [&](TrustList& list, std::string&) {
            list.Add({other.id(), name, 1});
            return true;
        },
        error))
        << error;
}

void Device::Distrust(const Device& other) const {
    std::string error;
    ASSERT_TRUE(TrustList::Update(
        TrustList::PathIn(folder),
        [&](TrustList& list, std::string&) { return list.Remove(other.id()); }, error))
        << error;
}

void SecureTest::SetUp() {
    alice = MakeDevice(tmp.file("alice-config"));
    bob = MakeDevice(tmp.file("bob-config"));
    out = tmp.file("out");
    in = tmp.file("in");
    // mkdir fails if the folder exists, so each test starts with both folders new and empty.
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(in.c_str(), 0755), 0);
}

} // namespace securetest
