/*
 * Exercises creation and reloading of a device's key and certificate on a real file system, with a
 * temporary directory for each test. The first load in a folder makes both files, and later loads
 * must return the same id, even after the certificate is lost or when several threads start at
 * once. The other tests spoil the key file through its mode, owner, type or content, and expect a
 * null result, mostly with a message naming the cause.
 */
#include "secure/DeviceIdentity.h"

#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include "tests/support/TestSupport.h"

namespace {

using quillpost::secure::DeviceIdentity;
using quillpost::secure::IdOfCertificate;

class DeviceIdentityTest : public testsupport::TempDirTest {
protected:
    // Two levels deep, so a first load has to create the missing directories too. Tests that place
    // their own key file here must make the folder first.
    std::string folder() const { return tmp.file("config/quillpost"); }
};

TEST_F(DeviceIdentityTest, FirstUseMakesAPrivateKeyAndTheSameIdAfterwards) {
    std::string error;
    const auto first = DeviceIdentity::LoadOrCreate(folder(), error);
    ASSERT_NE(first, nullptr) << error;
    struct stat st {};
    ASSERT_EQ(stat(DeviceIdentity::KeyPath(folder()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(folder().c_str(), &st), 0);
    // The mask picks out the group and other bits, so the folder may have any owner bits but must
    // give nobody else access.
    EXPECT_EQ(st.st_mode & 0077, 0u);
    EXPECT_EQ(EVP_PKEY_get_base_id(first->key()), EVP_PKEY_ED25519);
    EXPECT_EQ(X509_check_private_key(first->certificate(), first->key()), 1);
    EXPECT_EQ(IdOfCertificate(first->certificate()), first->id());

    const auto second = DeviceIdentity::LoadOrCreate(folder(), error);
    ASSERT_NE(second, nullptr) << error;
    EXPECT_EQ(second->id(), first->id());
    // Comparing the whole listing also catches temporary files left behind by creation.
    EXPECT_EQ(testsupport::list_dir(folder()),
              (std::vector<std::string>{"identity.crt", "identity.key"}));
}

TEST_F(DeviceIdentityTest, ALostCertificateIsMadeAgainForTheSameKey) {
    std::string error;
    const auto first = DeviceIdentity::LoadOrCreate(folder(), error);
    ASSERT_NE(first, nullptr) << error;
    // With only the key left, an equal id shows that the id depends on the key and not on the
    // particular certificate.
    ASSERT_EQ(unlink(DeviceIdentity::CertificatePath(folder()).c_str()), 0);
    const auto again = DeviceIdentity::LoadOrCreate(folder(), error);
    ASSERT_NE(again, nullptr) << error;
    EXPECT_EQ(again->id(), first->id());
}

TEST_F(DeviceIdentityTest, TwoDevicesDiffer) {
    std::string error;
    const auto a = DeviceIdentity::LoadOrCreate(tmp.file("a"), error);
    const auto b = DeviceIdentity::LoadOrCreate(tmp.file("b"), error);
    ASSERT_TRUE(a && b) << error;
    EXPECT_FALSE(a->id() == b->id());
}

TEST_F(DeviceIdentityTest, ProgramsStartingTogetherEndWithOneKey) {
    constexpr int kThreads = 8;
    std::vector<std::shared_ptr<const DeviceIdentity>> made(kThreads);
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        // Each thread writes only its own slots in the two presized vectors, so no lock is needed;
        // the results are read after all joins. The index is captured by value because the loop
        // goes on changing it.
        threads.emplace_back(
            [&, i] { made[i] = DeviceIdentity::LoadOrCreate(folder(), errors[i]); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_NE(made[i], nullptr) << errors[i];
        EXPECT_EQ(made[i]->id(), made[0]->id());
    }
}

struct UnsafeKeyCase {
    const char* label;
    mode_t mode;
    uid_t owner; // 0: this user
    const char* message;
};

// The base fixture already derives from ::testing::Test, so parameters come from
// WithParamInterface; TestWithParam would bring in a second Test base.
class UnsafeKeyTest : public DeviceIdentityTest,
                      public ::testing::WithParamInterface<UnsafeKeyCase> {};

TEST_P(UnsafeKeyTest, IsRefusedWithAMessage) {
    std::string error;
    // Starting from a key that was just accepted means that only the changed mode or owner can
    // cause the refusal.
    ASSERT_NE(DeviceIdentity::LoadOrCreate(folder(), error), nullptr) << error;
    const std::string key = DeviceIdentity::KeyPath(folder());
    ASSERT_EQ(chmod(key.c_str(), GetParam().mode), 0);
    if (GetParam().owner != 0) {
        if (geteuid() != 0) {
            // GTEST_SKIP returns from the test body, so nothing below runs without root.
            GTEST_SKIP() << "giving a file to another user needs root";
        }
        ASSERT_EQ(chown(key.c_str(), GetParam().owner, GetParam().owner), 0);
    }
    // Emptied so that the searches below can match only text from the refused load.
    error.clear();
    EXPECT_EQ(DeviceIdentity::LoadOrCreate(folder(), error), nullptr);
    EXPECT_NE(error.find(key), std::string::npos) << error;
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

// The first three rows keep the owner and vary the mode; the last keeps mode 0600, so ownership
// alone must be enough for a refusal.
INSTANTIATE_TEST_SUITE_P(Keys, UnsafeKeyTest,
                         ::testing::Values(UnsafeKeyCase{"world_readable", 0644, 0, "mode 0644"},
                                           UnsafeKeyCase{"group_readable", 0640, 0, "mode 0640"},
                                           UnsafeKeyCase{"group_writable", 0620, 0, "mode 0620"},
                                           UnsafeKeyCase{"other_user", 0600, 65534,
                                                         "owned by another user"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(DeviceIdentityTest, ASymlinkedKeyIsNotFollowed) {
    std::string error;
    ASSERT_NE(DeviceIdentity::LoadOrCreate(tmp.file("real"), error), nullptr) << error;
    ASSERT_EQ(testsupport::make_dirs(folder()), 0);
    // The link leads to a valid key made by the load above, so the refusal must come from the link
    // itself and not from what it points to.
    ASSERT_EQ(symlink(DeviceIdentity::KeyPath(tmp.file("real")).c_str(),
                      DeviceIdentity::KeyPath(folder()).c_str()),
              0);
    EXPECT_EQ(DeviceIdentity::LoadOrCreate(folder(), error), nullptr);
}

TEST_F(DeviceIdentityTest, AKeyFileThatIsNotAKeyIsRefused) {
    ASSERT_EQ(testsupport::make_dirs(folder()), 0);
    const std::string key = DeviceIdentity::KeyPath(folder());
    testsupport::write_file(key, "not a key\n");
    // Mode 0600 gets the file past the permission check, so that its content is what gets refused,
    // as the search for "Ed25519" in the message confirms.
    ASSERT_EQ(chmod(key.c_str(), 0600), 0);
    std::string error;
    EXPECT_EQ(DeviceIdentity::LoadOrCreate(folder(), error), nullptr);
    EXPECT_NE(error.find("Ed25519"), std::string::npos) << error;
}

} // namespace
