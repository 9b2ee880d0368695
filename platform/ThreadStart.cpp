/*
 * Starts detached threads, passing the function and its argument in a heap-allocated Launch that
 * StartDetachedThread owns until pthread_create succeeds and the new thread owns from then on.
 */
#include "platform/ThreadStart.h"

#include <algorithm>
#include <memory>

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#ifndef QUILLPOST_THREAD_STACK_SIZE
#define QUILLPOST_THREAD_STACK_SIZE 8192
#endif

std::size_t WorkerStackSize() {
    std::size_t minimum = PTHREAD_STACK_MIN;
    const long page = sysconf(_SC_PAGESIZE);
    std::size_t size = std::max<std::size_t>(QUILLPOST_THREAD_STACK_SIZE, minimum);
    // Rounds up to whole pages, since some systems refuse other stack sizes: 10000 with 4096-byte
    // pages becomes 12288. If sysconf fails, the size stays unrounded.
    if (page > 0)
        size = (size + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page) *
               static_cast<std::size_t>(page);
    return size;
}

namespace {
struct Launch {
    void (*fn)(void*);
    void* arg;
};

void* Run(void* p) {
    Launch launch{};
    {
        // Handed over by StartDetachedThread; freed before the body runs.
        const std::unique_ptr<Launch> handed(static_cast<Launch*>(p));
        // Copying to this thread's stack lets the heap block go first, so an fn that ends the
        // thread itself does not leak it.
        launch = *handed;
    }
    launch.fn(launch.arg);
    return nullptr;
}
} // namespace

bool StartDetachedThread(void (*fn)(void*), void* arg, std::size_t stack_size) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, std::max<std::size_t>(stack_size, PTHREAD_STACK_MIN));
    auto launch = std::make_unique<Launch>(Launch{fn, arg});
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, Run, launch.get());
    pthread_attr_destroy(&attr);
    // On failure the unique_ptr still owns the Launch and frees it.
    if (rc != 0)
        return false;
    // The new thread owns it now and frees it in Run.
    static_cast<void>(launch.release());
    return true;
}
