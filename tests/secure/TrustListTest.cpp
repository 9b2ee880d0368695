/*
 * Exercises the trusted-device list through real files in a temporary folder. Lists are saved,
 * loaded back, edited by id or name, and refused when a line or the file mode is bad. Two tests go
 * further: eight threads call Update on one file, and a long-lived TrustStore has to follow saves
 * made through a separate TrustList. Each test builds its own lists, so the only state shared
 * within a test is the file at path().
 */
#include "secure/TrustList.h"

#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace {

using quillpost::secure::DeviceId;
using quillpost::secure::TrustedDevice;
using quillpost::secure::TrustList;
using quillpost::secure::TrustStore;

// Fills the whole id with one byte, so equal seeds give equal ids and different seeds give
// different ones.
DeviceId Id(uint8_t seed) {
    std::array<uint8_t, DeviceId::kBytes> bytes{};
    bytes.fill(seed);
    return DeviceId(bytes);
}

class TrustListTest : public testsupport::TempDirTest {
protected:
    // Only names the file. Nothing exists there until a test writes it, which MissingFileIsEmpty
    // relies on.
    std::string path() const { return tmp.file("trusted-devices"); }
};

TEST_F(TrustListTest, SavedListLoadsBackWithNamesAndTimesAndIsPrivate) {
    TrustList list;
    list.Add({Id(1), "laptop", 1700000000});
    // The name holds a space and a two-byte UTF-8 character, so the round trip shows that neither
    // splits nor alters it.
    list.Add({Id(2), "desk top \xc3\xa9", 1700000100});
    std::string error;
    ASSERT_TRUE(list.Save(path(), error)) << error;
    struct stat st {};
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    TrustList back;
    ASSERT_TRUE(TrustList::Load(path(), back, error)) << error;
    ASSERT_EQ(back.devices().size(), 2u);
    EXPECT_EQ(back.devices()[1].id, Id(2));
    EXPECT_EQ(back.devices()[1].name, "desk top \xc3\xa9");
    EXPECT_EQ(back.devices()[1].added, 1700000100);
    // The list must be the only entry left in the folder, so a helper file that outlives the save
    // fails here.
    EXPECT_EQ(testsupport::list_dir(tmp.path()), std::vector<std::string>{"trusted-devices"});
}

TEST_F(TrustListTest, MissingFileIsEmpty) {
    TrustList list;
    std::string error;
    EXPECT_TRUE(TrustList::Load(path(), list, error)) << error;
    EXPECT_TRUE(list.devices().empty());
}

TEST_F(TrustListTest, AddingAKnownIdRenamesAndRemoveTakesIdOrName) {
    TrustList list;
    list.Add({Id(1), "a", 1});
    // Same id, new name and time: the entry takes the name "b" but keeps its first added time, 1.
    list.Add({Id(1), "b", 2});
    list.Add({Id(3), "b", 3});
    ASSERT_EQ(list.devices().size(), 2u);
    EXPECT_EQ(list.Find(Id(1))->name, "b");
    EXPECT_EQ(list.Find(Id(1))->added, 1);
    EXPECT_FALSE(list.Remove(Id(9)));
    EXPECT_TRUE(list.Remove(Id(1)));
    EXPECT_FALSE(list.Contains(Id(1)));
    // Two entries were named "b" until Id(1) was removed above, so only Id(3) is left to match and
    // the count is 1.
    EXPECT_EQ(list.RemoveNamed("b"), 1);
    EXPECT_TRUE(list.devices().empty());
}

TEST_F(TrustListTest, NamesThatCouldForgeALineOrPassForAnIdAreInvalid) {
    EXPECT_TRUE(TrustList::ValidName("kitchen pc"));
    EXPECT_FALSE(TrustList::ValidName(""));
    EXPECT_FALSE(TrustList::ValidName("a\tb"));
    EXPECT_FALSE(TrustList::ValidName("a\nb"));
    EXPECT_FALSE(TrustList::ValidName("a\x1b[2Jb"));
    // The text form of an id is refused as a name, since a user could not tell such a name from a
    // real id.
    EXPECT_FALSE(TrustList::ValidName(Id(4).ToString()));
}

struct BadFileCase {
    const char* label;
    const char* content;
    mode_t mode;
    const char* message;
};

class TrustListBadFileTest : public TrustListTest,
                             public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(TrustListBadFileTest, IsRefusedAndTheStoreTrustsNoOne) {
    std::string content = GetParam().content;
    // Replaces the four characters of {ID} with a valid id, so that only the time field of that
    // line is wrong.
    if (const auto at = content.find("{ID}"); at != std::string::npos) {
        content.replace(at, 4, Id(6).ToString());
    }
    // A well-formed line comes first. A loader that kept what it had read before the error would
    // still trust Id(5), and the store check below would catch it.
    const std::string good = Id(5).ToString() + "\t1\tgood\n";
    testsupport::write_file(path(), good + content);
    // chmod sets the exact mode, whereas a mode given at creation would be cut by the umask.
    ASSERT_EQ(chmod(path().c_str(), GetParam().mode), 0);
    TrustList list;
    std::string error;
    EXPECT_FALSE(TrustList::Load(path(), list, error));
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
    TrustStore store(path());
    EXPECT_FALSE(store.Lookup(Id(5)).has_value());
    EXPECT_FALSE(store.error().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, TrustListBadFileTest,
    ::testing::Values(BadFileCase{"other_writable", "", 0606, "mode 0606"},
                      BadFileCase{"short_id", "ABCD-EFGH\t1\tx\n", 0600, ":2:"},
                      BadFileCase{"no_time", "# c\nX\n", 0600, ":3:"},
                      BadFileCase{"time_not_a_number", "{ID}\tsoon\tx\n", 0600, ":2:"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(TrustListTest, UpdateKeepsEveryConcurrentChange) {
    std::vector<std::thread> threads;
    threads.reserve(8);
    for (int i = 0; i < 8; ++i) {
        // i is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, i] {
            std::string error;
            EXPECT_TRUE(TrustList::Update(
                path(),
                [i](TrustList& list, std::string&) {
                    // Ids run from 1 to 8 with no repeats, so if one thread overwrote another's
                    // change, the final count would fall below 8.
                    list.Add({Id(static_cast<uint8_t>(i + 1)), "d" + std::to_string(i), i});
                    return true;
                },
                error))
                << error;
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    TrustList list;
    std::string error;
    ASSERT_TRUE(TrustList::Load(path(), list, error)) << error;
    EXPECT_EQ(list.devices().size(), 8u);
}

TEST_F(TrustListTest, StoreSeesChangesMadeByAnotherProgram) {
    // The store is made before the file exists and is never told about the saves below, so each
    // Lookup has to notice the change by itself.
    TrustStore store(path());
    EXPECT_FALSE(store.Lookup(Id(7)).has_value());
    TrustList list;
    list.Add({Id(7), "seven", 7});
    std::string error;
    ASSERT_TRUE(list.Save(path(), error)) << error;
    ASSERT_TRUE(store.Lookup(Id(7)).has_value());
    EXPECT_EQ(store.Lookup(Id(7))->name, "seven");
    ASSERT_TRUE(list.Remove(Id(7)));
    ASSERT_TRUE(list.Save(path(), error)) << error;
    EXPECT_FALSE(store.Lookup(Id(7)).has_value());
}

} // namespace
