#include "engine/sending_bundle.h"

namespace vell {

sending_bundle::sending_bundle() = default;

sending_bundle::~sending_bundle() {
    stop_all();
}

void sending_bundle::set_hook(authentycryptor* h) {
    hook_ = h ? h : &default_hook_;
}

void sending_bundle::start_sending(const char* folder, const char* name, const PeerAddress& peer,
                                   int32_t block_size) {
    auto* w = new socket_thread;
    w->hook.reset(hook_->clone());
    if (auth_data)
        w->auth_data = *auth_data;
    w->timeout_ms = worker_timeout_ms;
    w->on_end = end_signal();
    w->in_flight = in_flight_;
    w->start_sender(folder, name, peer, block_size);
    add(w);
}

double sending_bundle::average_rate() const {
    return geometric_mean(AVERAGE_RATE, false);
}

double sending_bundle::current_rate() const {
    return geometric_mean(CURRENT_RATE, true);
}

} // namespace vell
