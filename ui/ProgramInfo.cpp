/*
 * Scans argv for the help and version options and prints a fixed text for the first one found,
 * turning a failed write into exit status 1.
 */
#include "ui/ProgramInfo.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#ifndef QUILLPOST_VERSION
// Must be a string literal, since the version answer joins it to its neighbours at compile time.
#define QUILLPOST_VERSION "unknown"
#endif

namespace {

constexpr char kHelp[] =
    "Usage: quillpost [-h | --help] [-V | --version] [Qt options]\n"
    "\n"
    "Opens the Quillpost window, which sends and receives files between two\n"
    "computers over TCP/IPv4. Received files go to ZADirodava in the working\n"
    "directory. quillpost-cli(1) does the same without a window.\n"
    "\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the version and exit\n"
    "\n"
    "The standard Qt options (-platform, -style, ...) are accepted. F10 opens\n"
    "the window's menu. See quillpost(1).\n";

// A failed write of the answer (a full disk, a closed pipe) is the command's
// failure, said where it can be seen.
int Printed(std::FILE* out, const char* text) {
    // Cleared first, so that a nonzero value afterwards comes from this write; EIO stands in when
    // the stream fails without setting it.
    errno = 0;
    // The flush matters: short text may only sit in the buffer after fputs succeeds, and a full
    // disk shows up here.
    if (std::fputs(text, out) >= 0 && std::fflush(out) == 0 && !std::ferror(out))
        return 0;
    const int error = errno != 0 ? errno : EIO;
    std::fprintf(stderr, "quillpost: cannot write to standard output: %s\n", std::strerror(error));
    return 1;
}

} // namespace

std::optional<int> AnswerInfoOption(int argc, char** argv, std::FILE* out) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Options end here: "quillpost -- --help" prints nothing and returns nullopt.
        if (arg == "--")
            break;
        if (arg == "-h" || arg == "--help")
            return Printed(out, kHelp);
        if (arg == "-V" || arg == "--version")
            return Printed(out, "quillpost " QUILLPOST_VERSION "\n");
    }
    return std::nullopt;
}
