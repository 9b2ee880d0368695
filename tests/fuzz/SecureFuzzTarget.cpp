// libFuzzer entry: every input is what a trusted device sends after a real
// handshake; any broken invariant aborts, which libFuzzer reports.

#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/SecureReceiverHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string problem = securefuzz::RunOne(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "secure receiver invariant broken: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
