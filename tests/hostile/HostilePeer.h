#pragma once

#include <cstdint>
#include <string>

#include "tests/support/RawPeer.h"

// Hostile peers written with plain POSIX calls, so that what they put on the
// wire owes nothing to the engine's own record or socket code. Loopback only.
// Descriptors belong to the caller; failures are -1 / false.
namespace hostile {

// Connects to 127.0.0.1:port with a 10 s send time-out (a peer that the
// receiver stopped reading from must not hang the test).
int Connect(uint16_t port);
// The two halves of Connect, for a test that must own the descriptor before
// it connects: a new socket (with the time-out), and its connection.
int NewSocket();
bool ConnectSocket(int fd, uint16_t port);
// Our side's port, which the receiver sees as its peer's port.
using rawpeer::LocalPort;
// Sends all bytes; false when the connection refused them part-way (the
// receiver may reset at any moment, which is what many cases provoke).
using rawpeer::SendAll;
// Ends the connection with a FIN.
void Close(int fd);
// Ends the connection with a reset (SO_LINGER 0) instead.
void Reset(int fd);

// The 264-byte record built by hand: tag and record size little-endian, the
// 256 name bytes exactly as given (zero-padded when shorter; a longer text is
// cut to 256, so that no terminator need be present), then the size.
std::string Record(const std::string& name_bytes, uint32_t size, uint16_t tag = 4,
                   uint16_t record_size = 264);

} // namespace hostile
