/*
 * Prepares a sending worker per file, with hook, settings and credentials in place before its
 * thread starts, then hands it to the base bundle.
 */
#include "engine/sending_bundle.h"

namespace vell {

sending_bundle::sending_bundle(const worker_settings& settings) : settings_(settings) {}

sending_bundle::~sending_bundle() {
    stop_all();
}

void sending_bundle::set_hook(authentycryptor* h) {
    // Null selects the bundle's own hook, so make_worker can always dereference hook_.
    hook_ = h ? h : &default_hook_;
}

bool sending_bundle::start_sending(const char* folder, const char* name, const PeerAddress& peer) {
    std::unique_ptr<socket_thread> w = make_worker(*hook_, settings_);
    if (!w)
        return false;
    if (auth_data)
        w->auth_data = *auth_data;
    // Shared by the workers, so the per-receiver limit spans the bundle; the body reads it, hence
    // before the start.
    w->in_flight = in_flight_;
    // A failed start marks the worker itself as failed, and it is still added.
    w->start_sender(folder, name, peer, settings_.block_size);
    return add(std::move(w));
}

double sending_bundle::average_rate() const {
    return geometric_mean(AVERAGE_RATE, false);
}

double sending_bundle::current_rate() const {
    return geometric_mean(CURRENT_RATE, true);
}

} // namespace vell
