// Runs the real quillpost binary without any display: --help and --version
// must answer and exit before the window, or the toolkit, needs one.
#include <cstdio>
#include <string>

#include <sys/wait.h>

#include <gtest/gtest.h>

namespace {

struct Answer {
    int status = -1;
    std::string out;
};

// Runs quillpost with args and no display in its environment, bounded by
// timeout(1); stdout captured, stderr joined to it when joined.
Answer RunWithoutDisplay(const std::string& args, const std::string& redirect = "2>&1") {
    const std::string command =
        "timeout 30 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
        std::string(QUILLPOST_GUI_PATH) + "' " + args + " " + redirect;
    Answer answer;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return answer;
    char buffer[512];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        answer.out.append(buffer, n);
    const int status = pclose(pipe);
    answer.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return answer;
}

struct InfoRow {
    const char* name;
    const char* args;
    const char* starts; // what the answer begins with
};

class ProgramInfo : public ::testing::TestWithParam<InfoRow> {};

// Regression: --version and --help opened the window (or, with no display,
// failed for the want of one).
TEST_P(ProgramInfo, PrintsAndExitsWithoutADisplay) {
    const Answer answer = RunWithoutDisplay(GetParam().args);
    EXPECT_EQ(answer.status, 0) << answer.out;
    EXPECT_EQ(answer.out.rfind(GetParam().starts, 0), 0u) << answer.out;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProgramInfo,
    ::testing::Values(InfoRow{"Version", "--version", "quillpost " QUILLPOST_VERSION "\n"},
                      InfoRow{"ShortVersion", "-V", "quillpost " QUILLPOST_VERSION "\n"},
                      InfoRow{"Help", "--help", "Usage: quillpost "},
                      InfoRow{"ShortHelp", "-h", "Usage: quillpost "},
                      InfoRow{"AfterAQtOption", "-style Fusion --version", "quillpost "}),
    [](const ::testing::TestParamInfo<InfoRow>& info) { return std::string(info.param.name); });

TEST(ProgramInfoOutput, TheVersionNamesExactlyTheProgramAndItsVersion) {
    EXPECT_EQ(RunWithoutDisplay("--version", "2>/dev/null").out,
              "quillpost " QUILLPOST_VERSION "\n");
}

TEST(ProgramInfoOutput, AFailedWriteIsAFailureSaidOnStandardError) {
    const Answer answer = RunWithoutDisplay("--version", "2>&1 >/dev/full");
    EXPECT_EQ(answer.status, 1);
    EXPECT_NE(answer.out.find("cannot write to standard output"), std::string::npos) << answer.out;
}

} // namespace
