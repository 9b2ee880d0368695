#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Feeds one arbitrary byte stream to a receiving worker over a connected
// socket pair and checks what must hold whatever the bytes are: the worker
// ends, nothing appears outside the download folder, a failure leaves no file
// (temporary or final), a success stores exactly the data under the announced
// name, and the outcome matches what the stream allows.
//
// Input layout: byte 0 holds flags (bit 0: end with a reset instead of an
// orderly close); the rest is sent as it is. Not thread-safe: one call at a
// time per process. Returns an empty text, or what went wrong.
namespace receiverfuzz {

std::string RunOne(const uint8_t* data, std::size_t size);

} // namespace receiverfuzz
