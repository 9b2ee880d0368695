#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "secure/DeviceIdentity.h"
#include "secure/TlsContext.h"
#include "secure/TlsHook.h"
#include "secure/TrustList.h"
#include "tests/support/TestSupport.h"

namespace securetest {

// One device: its identity, trust list and a context for each role, all in
// a folder of its own.
struct Device {
    std::string folder;
    std::shared_ptr<const quillpost::secure::DeviceIdentity> identity;
    std::shared_ptr<quillpost::secure::TrustStore> trust;
    std::shared_ptr<quillpost::secure::TlsContext> sending;
    std::shared_ptr<quillpost::secure::TlsContext> receiving;

    const quillpost::secure::DeviceId& id() const { return identity->id(); }
    void Trust(const Device& other, const std::string& name = "peer") const;
    void Distrust(const Device& other) const;
};

Device MakeDevice(const std::string& folder);

// A sender and a receiver device with download and source folders in a
// temporary folder.
class SecureTest : public testsupport::TempDirTest {
protected:
    void SetUp() override;
    Device alice; // sends
    Device bob;   // receives
    std::string out, in;
};

} // namespace securetest
