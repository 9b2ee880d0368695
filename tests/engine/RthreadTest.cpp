// The start handshake of the worker base, with a body whose thread is slow to
// get going, as it is on a machine under heavy load.
#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "engine/rthread.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

// Its body holds back its first step until the test opens the gate.
class SlowStarter : public vell::rthread {
public:
    SlowStarter() { started = start(&SlowStarter::Body); }
    ~SlowStarter() override {
        gate.store(true);
        stop_and_wait();
    }

    bool started = false;
    std::atomic<bool> gate{false};
    std::atomic<bool> ran{false};

private:
    static void Body(vell::rthread* self) {
        auto* t = static_cast<SlowStarter*>(self);
        testsupport::wait_for([t] { return t->gate.load(); }, 30s);
        t->begin_body();
        t->ran.store(true);
        t->end_body();
    }
};

TEST(RthreadStart, AWorkerWhoseThreadIsLateStillReadsAsRunning) {
    // Before the body's first step the starter gives up after its bound; the
    // worker must not look finished (and so done, with nothing moved and no
    // failure) while its body is yet to run.
    SlowStarter w;
    ASSERT_TRUE(w.started);
    EXPECT_FALSE(w.finished.load());
    EXPECT_FALSE(w.wait_finished(0.05));
    w.gate.store(true);
    EXPECT_TRUE(w.wait_finished(10.0));
    EXPECT_TRUE(w.ran.load());
}

} // namespace
