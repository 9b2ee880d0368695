/*
 * Checks a channel that has one folder and at most one open file, together with the free functions
 * for renaming, deleting, sweeping and syncing beside it. Opening joins the folder and the name,
 * closes what was open before and starts the counters anew; reading and writing then move the
 * counters, and closing resets them but keeps the path. Most tests work on real files in a
 * temporary folder and compare the channel's answers with what is on disk. Several also count the
 * process's open descriptors, so that a leak on a failing path is noticed.
 */
#include <algorithm>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/FileChannel.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::write_file;

class FileChannelTest : public testsupport::TempDirTest {};

// One row: the folder handed to the constructor and what Folder() must give back.
struct FolderCase {
    const char* given;
    const char* stored;
};

class FileChannelFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FileChannelFolder, KeepsTheFolderWithoutOneTrailingSlash) {
    FileChannel channel(GetParam().given);
    EXPECT_STREQ(channel.Folder(), GetParam().stored);
}

// Exactly one slash is taken off, so "/srv/in//" keeps one. The root becomes the empty text, and
// joining a slash and a name to that gives a path from the root again.
INSTANTIATE_TEST_SUITE_P(
    Rules, FileChannelFolder,
    ::testing::Values(FolderCase{"./", "."}, FolderCase{"/srv/in/", "/srv/in"},
                      FolderCase{"/srv/in", "/srv/in"}, FolderCase{"/srv/in//", "/srv/in/"},
                      FolderCase{"/", ""}, FolderCase{"", ""}),
    testsupport::named_by([](const FolderCase& c) { return std::string(c.given); }));

// A folder cut short is another folder: "<long>/sub" cut to "<long>" would
// open "<long>/f.bin", a different file, and report it as the one asked for.
TEST_F(FileChannelTest, LongFoldersAndPathsAreKeptWholeAndOpenTheRightFile) {
    std::string deep = tmp.path();
    // Each step adds 121 characters, and the length comes from many components because a single
    // one may not exceed 255 on common file systems.
    while (deep.size() < 700)
        deep += "/" + std::string(120, 'd');
    ASSERT_EQ(testsupport::make_dirs(deep + "/sub"), 0);
    // Both files exist, so a shortened path would open without any error and only the content
    // would tell.
    write_file(deep + "/f.bin", "wrong file");
    write_file(deep + "/sub/f.bin", "right file");

    FileChannel channel((deep + "/sub/").c_str());
    EXPECT_EQ(std::string(channel.Folder()), deep + "/sub");
    ASSERT_TRUE(channel.Open("f.bin", FileChannel::kRead));
    EXPECT_EQ(std::string(channel.Path()), deep + "/sub/f.bin");
    char buffer[32];
    // The count returned by Read gives the string its length, as Read's bytes are not taken to end
    // in a zero.
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(channel.Read(buffer, sizeof buffer))),
              "right file");
}

TEST_F(FileChannelTest, RelativeNamesAreJoinedToTheFolderWithASlash) {
    write_file(tmp.file("x.bin"), "abc");
    FileChannel channel((tmp.path() + "/").c_str());
    ASSERT_TRUE(channel.Open("x.bin", FileChannel::kRead));
    EXPECT_EQ(std::string(channel.Path()), tmp.path() + "/x.bin");
    EXPECT_EQ(channel.Size(), 3);
}

TEST_F(FileChannelTest, TheRootFolderComposesASingleSlash) {
    FileChannel channel("/");
    // The result is not checked because the file is not there. The path is composed even when
    // opening fails, and that is what is looked at.
    channel.Open("quillpost-surely-missing.bin", FileChannel::kRead);
    EXPECT_STREQ(channel.Path(), "/quillpost-surely-missing.bin");
}

TEST_F(FileChannelTest, ANameStartingWithSlashIsACompletePath) {
    write_file(tmp.file("abs.bin"), "12345");
    // The folder does not exist, so opening can only work if it plays no part for a complete path.
    FileChannel channel("/nonexistent/folder");
    ASSERT_TRUE(channel.Open(tmp.file("abs.bin").c_str(), FileChannel::kRead));
    EXPECT_EQ(std::string(channel.Path()), tmp.file("abs.bin"));
    EXPECT_EQ(channel.Size(), 5);
}

TEST_F(FileChannelTest, ReadCountersFollowEveryRead) {
    // Not a multiple of 4096, so the reads give 4096, 4096 and 1808 bytes and the last one is
    // short.
    const std::string content = testsupport::random_bytes(10000, 1);
    write_file(tmp.file("r.bin"), content);
    FileChannel channel(tmp.path().c_str());
    ASSERT_TRUE(channel.Open("r.bin", FileChannel::kRead));
    EXPECT_EQ(channel.GetMode(), FileChannel::kRead);
    EXPECT_EQ(channel.Size(), 10000);
    EXPECT_EQ(channel.Remaining(), 10000);

    char buffer[4096];
    std::string got;
    ASSERT_EQ(channel.Read(buffer, 4096), 4096);
    got.append(buffer, 4096);
    EXPECT_EQ(channel.ReadCount(), 4096);
    EXPECT_EQ(channel.Remaining(), 10000 - 4096);
    // Read gives 0 at the end of the file, which ends the loop; the read after it checks that
    // asking again gives 0 once more.
    for (int64_t n; (n = channel.Read(buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(got, content);
    EXPECT_EQ(channel.ReadCount(), 10000);
    EXPECT_EQ(channel.Remaining(), 0);
    EXPECT_EQ(channel.Read(buffer, sizeof buffer), 0);

    EXPECT_TRUE(channel.Close());
    EXPECT_EQ(channel.GetMode(), FileChannel::kNone);
    EXPECT_EQ(channel.Remaining(), 0);
    EXPECT_EQ(channel.ReadCount(), 0);
    EXPECT_EQ(std::string(channel.Path()), tmp.file("r.bin")); // the path outlives Close
    // Nothing is open any more, and Close says so by returning false.
    EXPECT_FALSE(channel.Close());
}

TEST_F(FileChannelTest, SizesBeyond4GiBAreCountedWhole) {
    const int fd = ::open(tmp.file("sparse.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // 5368709123 bytes. Kept in 32 bits it would become 1073741827, so a narrow counter anywhere
    // on the way would show.
    const int64_t size = (int64_t{5} << 30) + 3; // sparse: no disk space is used
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    FileChannel channel(tmp.path().c_str());
    ASSERT_TRUE(channel.Open("sparse.bin", FileChannel::kRead));
    EXPECT_EQ(channel.Size(), size);
    EXPECT_EQ(channel.Remaining(), size);
    char buffer[4096];
    EXPECT_EQ(channel.Read(buffer, sizeof buffer), 4096);
    EXPECT_EQ(channel.Remaining(), size - 4096);
}

TEST_F(FileChannelTest, WriteCountsWhatWasStoredAndEmptiesAnExistingFile) {
    // Longer than what is written later, so old bytes would remain at the end if opening did not
    // empty the file.
    write_file(tmp.file("w.bin"), std::string(5000, 'o'));
    FileChannel channel(tmp.path().c_str());
    ASSERT_TRUE(channel.Open("w.bin", FileChannel::kWrite));
    EXPECT_EQ(channel.GetMode(), FileChannel::kWrite);
    EXPECT_EQ(channel.Written(), 0);
    EXPECT_EQ(channel.Write("hello ", 6), 6);
    EXPECT_EQ(channel.Write("world", 5), 5);
    EXPECT_EQ(channel.Written(), 11);
    // Remaining belongs to reading and stays 0 for a file being written.
    EXPECT_EQ(channel.Remaining(), 0);
    EXPECT_TRUE(channel.Close());
    EXPECT_EQ(read_file(tmp.file("w.bin")), "hello world");
}

TEST_F(FileChannelTest, ReadAndWriteInTheWrongModeDoNothing) {
    write_file(tmp.file("a.bin"), "abcdef");
    FileChannel channel(tmp.path().c_str());
    char buffer[16];
    EXPECT_EQ(channel.Read(buffer, sizeof buffer), 0); // no file
    EXPECT_EQ(channel.Write("x", 1), 0);

    ASSERT_TRUE(channel.Open("w.bin", FileChannel::kWrite));
    // A channel open for writing gives no bytes, and the refused call must leave both counters
    // alone.
    EXPECT_EQ(channel.Read(buffer, sizeof buffer), 0);
    EXPECT_EQ(channel.ReadCount(), 0);
    EXPECT_EQ(channel.Written(), 0);

    ASSERT_TRUE(channel.Open("a.bin", FileChannel::kRead));
    // The refused write must neither move the read position, so 6 bytes remain, nor reach the
    // file, which is read back at the end.
    EXPECT_EQ(channel.Write("x", 1), 0);
    EXPECT_EQ(channel.Remaining(), 6);
    channel.Close();
    EXPECT_EQ(read_file(tmp.file("a.bin")), "abcdef");
}

TEST_F(FileChannelTest, OpenClosesThePreviousFileEvenWhenItFails) {
    write_file(tmp.file("a.bin"), "abc");
    const int before = testsupport::count_open_fds();
    {
        FileChannel channel(tmp.path().c_str());
        ASSERT_TRUE(channel.Open("a.bin", FileChannel::kRead));
        ASSERT_TRUE(channel.Open("b.bin", FileChannel::kWrite));
        // One more than before and not two: opening b.bin has closed a.bin.
        EXPECT_EQ(testsupport::count_open_fds(), before + 1);
        // The failed opening has already closed b.bin, so the channel is left without a file and
        // does not fall back to the old one.
        EXPECT_FALSE(channel.Open("missing.bin", FileChannel::kRead));
        EXPECT_EQ(channel.GetMode(), FileChannel::kNone);
        EXPECT_EQ(testsupport::count_open_fds(), before);
        EXPECT_FALSE(channel.Close());

        ASSERT_TRUE(channel.Open("a.bin", FileChannel::kRead));
    } // a channel destroyed with a file open releases it
    EXPECT_EQ(testsupport::count_open_fds(), before);
}

TEST_F(FileChannelTest, OnlyRegularFilesOpenForReading) {
    ASSERT_EQ(mkdir(tmp.file("sub").c_str(), 0755), 0);
    const int before = testsupport::count_open_fds();
    FileChannel channel(tmp.path().c_str());
    EXPECT_FALSE(channel.Open("sub", FileChannel::kRead));
    EXPECT_EQ(channel.GetMode(), FileChannel::kNone);
    EXPECT_EQ(channel.Size(), 0);
    // The count shows that a descriptor opened just to find out the kind of file is closed again
    // on refusal.
    EXPECT_EQ(testsupport::count_open_fds(), before);
    // A device file rather than a folder, and given as a complete path, so the same rule is
    // checked for both forms of name.
    EXPECT_FALSE(channel.Open("/dev/null", FileChannel::kRead));
    EXPECT_EQ(testsupport::count_open_fds(), before);
}

// The descriptor of a file, found through /proc, or -1.
int DescriptorOf(const std::string& path) {
    // Looks at the first 1024 numbers only, the usual limit for a process. Numbers not in use have
    // no entry, readlink fails on them and the loop goes on.
    for (int fd = 0; fd < 1024; ++fd) {
        char link[4096];
        const std::string entry = "/proc/self/fd/" + std::to_string(fd);
        // readlink writes no terminator, so the text is built from the returned length.
        const ssize_t n = ::readlink(entry.c_str(), link, sizeof link - 1);
        if (n > 0 && std::string(link, static_cast<std::size_t>(n)) == path)
            return fd;
    }
    return -1;
}

TEST_F(FileChannelTest, DescriptorsAreCloseOnExec) {
    write_file(tmp.file("a.bin"), "abc");
    FileChannel channel(tmp.path().c_str());
    // Reading comes first because opening for writing empties the file. The second Open closes the
    // first descriptor, so the search finds the one that belongs to this mode.
    for (int mode : {FileChannel::kRead, FileChannel::kWrite}) {
        ASSERT_TRUE(channel.Open("a.bin", mode));
        const int fd = DescriptorOf(tmp.file("a.bin"));
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "mode " << mode;
    }
}

TEST_F(FileChannelTest, RenameNoReplaceMovesButNeverReplaces) {
    write_file(tmp.file("from"), "new data");
    write_file(tmp.file("taken"), "old data");
    // A refusal must leave both files as they were, so the two contents are checked and not only
    // the result.
    EXPECT_FALSE(RenameNoReplace(tmp.file("from").c_str(), tmp.file("taken").c_str()));
    EXPECT_EQ(read_file(tmp.file("taken")), "old data");
    EXPECT_EQ(read_file(tmp.file("from")), "new data");

    EXPECT_TRUE(RenameNoReplace(tmp.file("from").c_str(), tmp.file("free").c_str()));
    EXPECT_FALSE(file_exists(tmp.file("from")));
    EXPECT_EQ(read_file(tmp.file("free")), "new data");
}

TEST_F(FileChannelTest, DeleteFileAtTreatsAMissingFileAsGone) {
    write_file(tmp.file("x"), "x");
    EXPECT_TRUE(DeleteFileAt(tmp.file("x").c_str()));
    EXPECT_FALSE(file_exists(tmp.file("x")));
    // The second call finds nothing to delete and still reports success, since the file is gone
    // either way.
    EXPECT_TRUE(DeleteFileAt(tmp.file("x").c_str()));
}

// A file name and whether it must count as one of the channel's own partial files.
struct PartNameCase {
    const char* name;
    bool ours;
};

class PartName : public ::testing::TestWithParam<PartNameCase> {};

TEST_P(PartName, OnlyTheHiddenUuidWithItsSuffixIsOurs) {
    EXPECT_EQ(IsPartName(GetParam().name), GetParam().ours) << GetParam().name;
}

// Most of the refused names differ from the accepted one in a single point: no leading dot, no
// suffix, capital letters, a longer suffix, or a plus sign where a hyphen belongs. The tests are
// numbered because these names contain characters that a test name may not have.
INSTANTIATE_TEST_SUITE_P(
    Names, PartName,
    ::testing::Values(PartNameCase{".0f8e2a1c-3b4d-4e5f-8a9b-0c1d2e3f4a5b.part", true},
                      // A file kept under a UUID because its name was taken.
                      PartNameCase{"0f8e2a1c-3b4d-4e5f-8a9b-0c1d2e3f4a5b", false},
                      PartNameCase{".0f8e2a1c-3b4d-4e5f-8a9b-0c1d2e3f4a5b", false},
                      PartNameCase{"0f8e2a1c-3b4d-4e5f-8a9b-0c1d2e3f4a5b.part", false},
                      PartNameCase{".0F8E2A1C-3B4D-4E5F-8A9B-0C1D2E3F4A5B.part", false},
                      PartNameCase{".0f8e2a1c-3b4d-4e5f-8a9b-0c1d2e3f4a5b.part2", false},
                      PartNameCase{".0f8e2a1c+3b4d-4e5f-8a9b-0c1d2e3f4a5b.part", false},
                      PartNameCase{".notes.part", false}, PartNameCase{"", false}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// What a listener starting on a folder removes: partial files whose writer is
// gone, and nothing else.
TEST_F(FileChannelTest, SweepRemovesAbandonedPartialFilesAndKeepsHeldAndOtherFiles) {
    // Stays open across the first sweep: a partial file that still has a writer must survive it.
    FileChannel held(tmp.path().c_str());
    ASSERT_TRUE(held.OpenPart());
    // The added 1 skips the slash between folder and name.
    const std::string held_name = std::string(held.Path()).substr(tmp.path().size() + 1);
    EXPECT_TRUE(IsPartName(held_name.c_str())) << held_name;
    ASSERT_EQ(held.Write("being written", 13), 13);
    {
        FileChannel dead(tmp.path().c_str());
        ASSERT_TRUE(dead.OpenPart());
        ASSERT_EQ(dead.Write("abandoned", 9), 9);
    } // its writer is gone: closed, never named
    const std::string kept_uuid = "0f8e2a1c-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
    write_file(tmp.file(kept_uuid), "kept under a UUID");
    write_file(tmp.file(".notes.part"), "someone else's");
    // The name fits the pattern of a partial file but belongs to a folder, so the name alone must
    // not be enough for removal.
    const std::string folder_part = ".11111111-2222-4333-8444-555555555555.part";
    ASSERT_EQ(::mkdir(tmp.file(folder_part).c_str(), 0755), 0);

    // The one removed is the file of the channel destroyed above.
    EXPECT_EQ(SweepAbandonedParts(tmp.path().c_str()), 1);
    const std::vector<std::string> expected = {held_name, folder_part, ".notes.part", kept_uuid};
    // list_dir is compared in sorted order, and the random name of the held file makes its place
    // in that order differ from run to run.
    std::vector<std::string> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(testsupport::list_dir(tmp.path()), sorted);
    EXPECT_EQ(read_file(held.Path()), "being written");

    // Closing without giving the file a final name makes it abandoned, so the same file that was
    // spared before is now removed.
    held.Close();
    EXPECT_EQ(SweepAbandonedParts(tmp.path().c_str()), 1);
    EXPECT_FALSE(file_exists(tmp.file(held_name)));
}

TEST_F(FileChannelTest, DurableWritesArriveWholeAndSyncAndFolderSyncReportTheirOutcome) {
    // Three whole chunks and 5 bytes more, so the data passes the chunk limit several times and
    // ends off a limit.
    const std::string data = testsupport::random_bytes(
        static_cast<std::size_t>(3 * FileChannel::kWritebackChunk) + 5, 4);
    FileChannel channel(tmp.path().c_str());
    // Set before the file is opened, so it holds for every write that follows.
    channel.SetDurable(true);
    ASSERT_TRUE(channel.Open("d.bin", FileChannel::kWrite));
    for (std::size_t at = 0; at < data.size(); at += 1 << 20) {
        // Pieces of 1 MiB, the last one holding whatever is left.
        const std::size_t n = std::min<std::size_t>(1 << 20, data.size() - at);
        ASSERT_EQ(channel.Write(data.data() + at, static_cast<int64_t>(n)),
                  static_cast<int64_t>(n));
    }
    EXPECT_TRUE(channel.Sync());
    EXPECT_TRUE(SyncFolder(tmp.path().c_str()));
    channel.Close();
    // Without an open file there is nothing to sync, and that is reported as a failure and not as
    // success.
    EXPECT_FALSE(channel.Sync());
    EXPECT_FALSE(SyncFolder(tmp.file("missing").c_str()));
    // Compared inside EXPECT_TRUE so that a mismatch does not print the whole content of both
    // sides.
    EXPECT_TRUE(read_file(tmp.file("d.bin")) == data);
}

} // namespace
