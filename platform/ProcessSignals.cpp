/*
 * Sets SIGXFSZ to ignored for the whole process.
 */
#include "ProcessSignals.h"

#include <csignal>

void IgnoreTransferEndingSignals() { std::signal(SIGXFSZ, SIG_IGN); }
