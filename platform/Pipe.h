#pragma once

#include <cstdint>

// A pipe of one transfer's own, for moving data between descriptors without
// a copy through user space (splice). Closed when destroyed. Used by one
// thread at a time.
class Pipe {
public:
    Pipe() = default;
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // Sized for a block where the system allows, so one splice moves it. A
    // pipe costs two descriptors: taken only while at least half of the
    // process's allowance is free, so that many connections at once leave a
    // listener descriptors to accept with. False (and no descriptor held) when
    // no pipe was made or the allowance refused it.
    bool Open(int32_t block);
    int ReadEnd() const { return fds_[0]; }
    int WriteEnd() const { return fds_[1]; }

private:
    void CloseBoth();

    int fds_[2] = {-1, -1};
};
