#pragma once

#include <cstdint>
#include <string>

#include "platform/PeerAddress.h"

// A peer written with plain POSIX calls, independent of TcpSocket and of the
// engine's record code, so that the tests check the wire format against
// something that is not our own implementation. Loopback only. Every function
// returns -1 / false on failure; descriptors belong to the caller.
namespace rawpeer {

// 127.0.0.1 and the given port, as the engine takes an address.
PeerAddress Loopback(uint16_t port);

// A socket listening on 127.0.0.1 with a kernel-chosen port (written to *port).
// backlog is listen()'s: 0 leaves room for one waiting connection, after which
// further handshakes stall until it is accepted.
int Listen(uint16_t* port, int backlog = 16);
// Waits at most timeout_ms for a connection on a listening socket.
int Accept(int listening_fd, int timeout_ms);
// Connects to 127.0.0.1:port. The socket has 10 s send and receive time-outs:
// a peer that the other side stopped reading from, or never answers, must not
// hang the test.
int Connect(uint16_t port);
// The two halves of Connect, for a test that must own the descriptor before
// it connects: a new socket (with the time-outs), and its connection.
int NewSocket();
bool ConnectSocket(int fd, uint16_t port);
// A port on 127.0.0.1 that nobody listens on (bound by the kernel's choice,
// then released).
uint16_t FreePort();
// The local port of a connected socket.
uint16_t LocalPort(int fd);
void SetReceiveTimeout(int fd, int timeout_ms);

// Which end of a TCP socket a look in /proc/net/tcp matches on.
enum class SocketEnd { kLocal, kRemote };
// True when this machine has a TCP socket whose local or remote end is
// 127.0.0.1:port in the given state, as /proc/net/tcp writes it in hex
// ("0A" listening, "02" waiting for the answer to its handshake).
bool HasLoopbackSocket(SocketEnd end, uint16_t port, const char* state);

// Sends all bytes; false when the connection refused them part-way (a
// receiver may reset at any moment, which is what many hostile cases provoke).
bool SendAll(int fd, const std::string& bytes);
// Reads exactly count bytes (false when the stream ends or fails first).
bool ReadExactly(int fd, std::size_t count, std::string* out);

struct Drained {
    std::string bytes;
    bool orderly_end = false; // recv gave 0
    int error = 0;            // errno of the failed recv otherwise
};
// Reads until the end of the stream, a failure or the receive time-out.
Drained ReadToEnd(int fd);

// Ends our sending direction; the peer then sees the end of the stream.
void HalfClose(int fd);
// Closes with a reset (SO_LINGER 0) instead of an orderly end.
void ResetClose(int fd);

// The 264-byte record built by hand: tag and record size little-endian, the
// 256 name bytes exactly as given (zero-padded when shorter; a longer text is
// cut to 256, so that no terminator need be present), then the size
// little-endian.
std::string Record(const std::string& name, uint32_t size, uint16_t tag = 4,
                   uint16_t record_size = 264);

// A whole file to 127.0.0.1:port: record, bytes and the end of the stream;
// true once the receiver closed in order (its word that the file is stored).
bool Transfer(uint16_t port, const std::string& name, const std::string& data);

} // namespace rawpeer
