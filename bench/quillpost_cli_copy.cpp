// quillpost-cli with the data phase forced onto the copy path (every block
// through the worker's buffer), so that bench/transfer.sh can measure what
// sendfile and splice save against the same command line in one run.

#include "cli/CliApp.h"
#include "engine/socket_thread.h"
#include "platform/ProcessSetup.h"

int main(int argc, char** argv) {
    IgnoreTransferEndingSignals();
    RaiseOpenFileLimit();
    vell::socket_thread::zero_copy_enabled = false;
    return quillpost::cli::Run(argc, argv);
}
