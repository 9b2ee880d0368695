/*
 * Prepares process-wide signal and file-limit settings, then runs the CLI.
 */
#include "cli/CliApp.h"
#include "platform/ProcessSetup.h"

int main(int argc, char** argv) {
    IgnoreTransferEndingSignals();
    RaiseOpenFileLimit();
    return quillpost::cli::Run(argc, argv);
}
