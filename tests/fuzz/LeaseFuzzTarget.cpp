// libFuzzer entry: every input is the text of one lease file; any broken
// invariant aborts, which libFuzzer reports as a finding.

#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/LeaseHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string problem = leasefuzz::RunOne(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "lease parser invariant broken: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
