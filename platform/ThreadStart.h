#pragma once

#include <cstddef>

// Starts fn(arg) on a new detached thread with the requested stack size (the
// platform minimum when that is larger). False when no thread could be made.
bool StartDetachedThread(void (*fn)(void*), void* arg, std::size_t stack_size);

// The stack size worker threads ask for: the build setting, at least the
// platform minimum.
std::size_t WorkerStackSize();
