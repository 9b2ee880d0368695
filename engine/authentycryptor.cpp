/*
 * Supplies what a hook inherits when it overrides nothing: the yes-or-no calls answer true and no
 * socket, buffer or length is touched, so bytes pass through unaltered.
 */
#include "engine/authentycryptor.h"

#include <new>

namespace vell {

authentycryptor::~authentycryptor() = default;

// Gives nullptr instead of throwing when memory runs out. A derived hook has to override this, or
// its clone would be a plain base object.
authentycryptor* authentycryptor::clone() const {
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the caller owns the clone.
    return new (std::nothrow) authentycryptor;
}

bool authentycryptor::authenticate_sender(TcpSocket&, AuthData&) {
    return true;
}

bool authentycryptor::authenticate_receiver(TcpSocket&, AuthData&) {
    return true;
}

int32_t authentycryptor::block_granularity() const {
    return 1;
}

int32_t authentycryptor::largest_block() const {
    return 0;
}

bool authentycryptor::encode(uint8_t*, int32_t&, int32_t, bool) {
    return true;
}

bool authentycryptor::decode(uint8_t*, int32_t&, bool) {
    return true;
}

// Goes through the virtual decode, so a hook that overrides only that one is still reached.
bool authentycryptor::decode_into(uint8_t* buffer, int32_t& length, int32_t, bool final) {
    return decode(buffer, length, final);
}

void authentycryptor::confirm_stored(TcpSocket&) {}

bool authentycryptor::stored_confirmed(const std::string&) {
    return true;
}

std::size_t authentycryptor::stack_bytes() const {
    return 0;
}

peer_report authentycryptor::report() const {
    return peer_report();
}

void authentycryptor::thread_ending() {}

bool authentycryptor::verify_permissions(AuthData&, ByteBuffer&, ByteBuffer&, int32_t) {
    return true;
}

} // namespace vell
