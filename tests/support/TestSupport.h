#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

// Polls predicate until it is true or the bound has passed; true when it held.
bool wait_for(const std::function<bool()>& predicate,
              std::chrono::milliseconds bound = std::chrono::seconds(10));

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs a command line through /bin/sh; its exit status, or -1 when it did not
// exit normally. Standard output and error go to *output when given and are
// dropped otherwise.
int run_command(const std::string& command, std::string* output = nullptr);

// Whole-file helpers for fixtures.
void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// Creates a folder and its parents; 0 or the errno.
int make_dirs(const std::string& path);
// Descriptors of process pid that refer to a file inside folder, named or
// not (an unnamed file being received shows there too).
int open_files_in(int pid, const std::string& folder);
// Names of the entries of a folder (no "." or ".."), sorted.
std::vector<std::string> list_dir(const std::string& path);
// Deterministic pseudo-random content of the given size.
std::string random_bytes(std::size_t size, unsigned seed);
// Open descriptors of this process.
int count_open_fds();
// Threads of this process.
int count_threads();
// The thread count to compare against later: a sanitizer runtime may start a
// helper thread with the first thread created, so one is started and joined
// first, and its task is given time to leave /proc.
int settled_thread_count();
// The threads of this process by name, for a failure message.
std::string thread_names();

// Sets an environment variable for its lifetime, then puts back what was
// there before (or unsets it).
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// A name for one case of a parameterized test, from its index and a text
// that says which case it is: "3_127_0_0_1_0" for case 3, "127.0.0.1:0". A
// name may hold only letters, digits and '_', so every other character is
// written as '_' (the index keeps such names apart); long texts are cut.
std::string case_name(std::size_t index, const std::string& what);

// The name generator for INSTANTIATE_TEST_SUITE_P: describe(param) gives the
// text for case_name, so that a failing case names itself.
template <typename Describe> auto named_by(Describe describe) {
    return [describe](const auto& info) { return case_name(info.index, describe(info.param)); };
}

class TempDirTest : public ::testing::Test {
protected:
    TempDir tmp;
};

} // namespace testsupport
