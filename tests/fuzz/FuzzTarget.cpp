// libFuzzer entry: every input is one connection's byte stream; any broken
// invariant aborts, which libFuzzer reports as a finding.

#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/ReceiverHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string problem = receiverfuzz::RunOne(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "receiver invariant broken: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
