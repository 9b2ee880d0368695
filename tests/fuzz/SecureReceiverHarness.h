#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Feeds one arbitrary stream to a secure receiving worker after a real TLS
// 1.3 handshake with a trusted device, over a connected socket pair, and
// checks what must hold whatever the bytes are: the worker ends, a failure
// leaves nothing in the download folder, and a success is only a whole
// protected stream (the record, exactly the announced bytes, close_notify)
// stored under the announced name with exactly those bytes.
//
// Input layout: byte 0 holds flags (bit 0: the rest goes on the wire as it
// is, outside TLS; bit 1: no close_notify; bit 2: end with a reset); the rest
// is the stream. One call at a time per process. Returns an empty text, or
// what went wrong.
namespace securefuzz {

std::string RunOne(const uint8_t* data, std::size_t size);
// The same, saying whether the file was stored.
std::string RunOne(const uint8_t* data, std::size_t size, bool* stored);

} // namespace securefuzz
