/*
 * Gives tests bounded waiting, shell commands, throwaway folders, scoped environment values and
 * counts of descriptors and threads. The counts are read from /proc, so they are Linux snapshots
 * that may be stale as soon as they return. A folder that cannot be read gives an empty or zero
 * result and no error, while TempDir throws when it cannot be made.
 */
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

bool wait_for(const std::function<bool()>& predicate, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!predicate()) {
        // The last look after the deadline covers a thread that was held up between its check and
        // the clock reading while the condition came true.
        if (std::chrono::steady_clock::now() >= deadline)
            return predicate();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int run_command(const std::string& command, std::string* output) {
    if (output == nullptr) {
        const int rc = std::system((command + " >/dev/null 2>&1").c_str());
        // The wait status packs more than the exit code: `exit 3` gives 0x300, from which
        // WEXITSTATUS takes 3. A command killed by a signal gives -1.
        return rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    output->clear();
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char chunk[4096];
    std::size_t n = 0;
    // Reads to end of file before pclose, so a command with much output neither blocks on a full
    // pipe nor dies writing to a closed one.
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output->append(chunk, n);
    const int status = pclose(pipe);
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string case_name(std::size_t index, const std::string& what) {
    constexpr std::size_t kLongest = 48;
    std::string name = std::to_string(index);
    if (!what.empty())
        name += '_';
    // The cut applies to the text alone, so the index survives whole. The cast matters because
    // isalnum is undefined for negative char values, such as UTF-8 bytes.
    for (const char c : what.substr(0, kLongest))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillpost-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a writable, NUL-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool file_exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

int make_dirs(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return ec.value();
}

int open_files_in(int pid, const std::string& folder) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    int n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
        // A descriptor may be closed between the listing and this read; such an entry is skipped.
        std::error_code link_ec;
        const std::string target = std::filesystem::read_symlink(entry.path(), link_ec).string();
        // The added slash keeps "/tmp/a" from matching "/tmp/ab/x". The folder must be given as
        // the kernel reports it, with symlinks resolved and no trailing slash.
        if (!link_ec && target.rfind(folder + "/", 0) == 0)
            ++n;
    }
    return n;
}

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string random_bytes(std::size_t size, unsigned seed) {
    // The standard fixes the mt19937 sequence, so one seed gives the same bytes on each platform.
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

static int count_entries(const char* dir) {
    int n = 0;
    if (DIR* d = opendir(dir)) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        closedir(d);
        --n; // the descriptor of the listing itself, or harmless for tasks
    }
    return n;
}

int count_open_fds() {
    return count_entries("/proc/self/fd");
}
int count_threads() {
    // Puts back the one that count_entries takes off for its own descriptor, which has no entry
    // under task: 3 tasks give 3 - 1 + 1 = 3.
    return count_entries("/proc/self/task") + 1;
}

int settled_thread_count() {
    // Counted from inside the helper, so it includes it: with only the main thread besides, this
    // is 2, and the wait ends once the count drops to 1.
    int with_helper = 0;
    std::thread([&] { with_helper = count_threads(); }).join();
    // The joined thread's task lingers in /proc briefly after the join.
    wait_for([&] { return count_threads() < with_helper; }, std::chrono::seconds(5));
    return count_threads();
}

std::string thread_names() {
    std::string all;
    for (const auto& task : list_dir("/proc/self/task"))
        all += task + ":" + read_file("/proc/self/task/" + task + "/comm");
    return all;
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    // The old value is copied before setenv, which may invalidate the pointer from getenv. had_
    // tells a variable set to nothing from one that was unset.
    if (const char* old = std::getenv(name_.c_str())) {
        had_ = true;
        old_ = old;
    }
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_)
        ::setenv(name_.c_str(), old_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

} // namespace testsupport
