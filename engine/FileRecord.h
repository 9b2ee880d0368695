#pragma once

#include <cstddef>
#include <cstdint>

namespace vell {

// A worker's progress; the numeric values and the names are fixed, the names
// are shown to the user.
enum ThreadState : int32_t {
    UNDEFINED = 0,
    INITIALIZING = 1,
    OPENING_READ_FILE = 2,
    CREATING_SOCKET = 3,
    CONNECTING_TO_DESTINATION = 4,
    AUTHENTICATING = 5,
    SENDING_FILE_RECORD = 6,
    GETTING_FILE_RECORD = 7,
    VERIFYING_PERMISSIONS = 8,
    OPENING_WRITE_FILE = 9,
    RUNNING = 10,
    SHUTTING_DOWN = 11,
    COMPLETED = 12,
};
const char* ThreadStateName(int32_t state);

// Why a worker failed.
enum CompletionCode : int32_t {
    OPEN_FILE_FAILED = 0,
    CREATE_SOCKET_FAILED = 1,
    CONNECT_FAILED = 2,
    AUTHENTICATION_FAILED = 3,
    PERMISSION_DENIED = 4,
    SEND_FAILED = 5,
    RECEIVE_FAILED = 6,
    INCOMPLETE = 7,
    OUT_OF_MEMORY = 8,
};
const char* CompletionCodeName(int32_t code);

// The figures a worker reports through statistic(kind).
enum StatKind : int32_t {
    FINAL_BYTES = 0,
    FINAL_SECONDS = 1,
    RUNNING_BYTES = 2,
    RUNNING_SECONDS = 3,
    AVERAGE_RATE = 4,
    CURRENT_RATE = 5,
};

// The record that opens every connection. On the wire it is 264 bytes,
// little-endian, no gaps: tag, record_size, name (zero-terminated, zero-padded),
// size (the low 32 bits of the file's size).
struct FileRecord {
    static constexpr std::size_t kWireSize = 264;
    static constexpr std::size_t kNameSize = 256;

    uint16_t tag = 4;
    uint16_t record_size = 264;
    char name[kNameSize] = "<unknown>";
    int32_t size = 0;

    // Copies text into name, cut to 255 characters, the rest zero.
    void SetName(const char* text);
    void Encode(uint8_t out[kWireSize]) const;
    // Takes over all fields; the name's last byte is forced to zero.
    void Decode(const uint8_t in[kWireSize]);
};

} // namespace vell
