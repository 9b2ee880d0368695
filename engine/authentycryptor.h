#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ByteBuffer.h"

class TcpSocket;

namespace vell {

// The opaque record handed to the hook. No hook in this program reads it.
struct AuthData {
    char text1[64] = {};
    char text2[64] = {};
    int32_t number = 0;
    uint8_t field1[64] = {};
    uint8_t field2[32] = {};
    int32_t numbers[6] = {};
    ByteBuffer buffer;
};

// What a hook learned about the other side of its connection, for front ends.
struct peer_report {
    // The connection is authenticated and its bytes are protected.
    bool secure = false;
    // The other side's identity as text, once one was seen; "" otherwise.
    std::string peer_id;
    // Why the hook refused the connection or failed a block, in words; ""
    // when it did neither.
    std::string detail;
};

// The hook a worker calls at fixed points of a transfer. This base class is the
// null hook: it accepts everything and changes nothing. Each worker owns a clone
// of its owner's hook, so a hook may keep per-connection state without locking.
//
// A sender calls encode for the record (final true), for every block (final
// false) and once after the last block (length 0, final true); whatever that
// last call leaves in the buffer is sent too, so a hook can close its stream.
// An encode that returns false ends the transfer with SEND_FAILED. Both
// directions call authenticate on their own thread, with the socket's time-outs
// and stop request in force, so a hook's handshake over the socket is bounded
// as every other wait is.
class authentycryptor {
public:
    virtual ~authentycryptor();
    virtual authentycryptor* clone() const;
    virtual bool authenticate_sender(TcpSocket& socket, AuthData& auth_data);
    virtual bool authenticate_receiver(TcpSocket& socket, AuthData& auth_data);
    virtual int32_t block_granularity() const;
    // The largest block the hook wants to transform at once (0: no limit).
    // A hook whose transform costs time per byte keeps its blocks small, so
    // that the sender's transform of one block overlaps the receiver's of the
    // last instead of the two taking turns.
    virtual int32_t largest_block() const;
    // Transforms length bytes in place; length is in and out and must stay within capacity.
    virtual bool encode(uint8_t* buffer, int32_t& length, int32_t capacity, bool final);
    virtual bool decode(uint8_t* buffer, int32_t& length, bool final);
    // The receiver calls this one. A hook whose output does not follow its
    // input block for block (a record layer) may leave fewer bytes than it was
    // given, none at all (nothing is written then), or more, up to capacity,
    // when earlier input completes. False ends the transfer as a failure and
    // nothing is stored; the final call (length 0, final true) returning false
    // means the stream did not end as the hook requires. By default, decode.
    virtual bool decode_into(uint8_t* buffer, int32_t& length, int32_t capacity, bool final);
    // The receiver, once the file is stored under its name and before it
    // closes: a hook may tell the sender so in a way that nobody on the path
    // can forge (an orderly TCP end can be). The null hook sends nothing.
    virtual void confirm_stored(TcpSocket& socket);
    // The sender, after the receiver closed in order: tail holds the first
    // bytes it sent after our end. False when they do not confirm that the
    // file was stored; the null hook takes the orderly close as that word.
    virtual bool stored_confirmed(const std::string& tail);
    // Stack bytes the hook's calls need on the worker's thread; 0 for the
    // worker default, which is small (the null hook needs next to none).
    virtual std::size_t stack_bytes() const;
    // Read by the worker's own thread after authentication and at its end.
    virtual peer_report report() const;
    // The worker's own thread, as the last thing it does before its owner may
    // see it finished: a hook whose library keeps state per thread releases
    // it here. Released at the thread's exit instead, it would race with the
    // process's own exit, which nothing waits for. The null hook keeps none.
    virtual void thread_ending();
    // folder is the download folder followed by '/'; both it and name may be changed.
    virtual bool verify_permissions(AuthData& auth_data, ByteBuffer& folder, ByteBuffer& name,
                                    int32_t size);
};

} // namespace vell
