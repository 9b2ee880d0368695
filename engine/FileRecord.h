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
//
// A file of 4 GiB or more needs the size's high 32 bits too. They travel in the
// name field's last four bytes, after the name's terminator, where a receiver
// that does not know them sees the zero padding it ignores anyway. They are
// zero for every smaller file, whose record is therefore the same as ever, and
// a name that reaches into those bytes (252 bytes or more) leaves no room.
struct FileRecord {
    static constexpr std::size_t kWireSize = 264;
    static constexpr std::size_t kNameSize = 256;
    // Where the high bits start inside the name field.
    static constexpr std::size_t kHighOffset = kNameSize - 4;
    // The longest name that leaves room for the high bits.
    static constexpr std::size_t kMaxNameWithHigh = kHighOffset - 1;

    uint16_t tag = 4;
    uint16_t record_size = 264;
    char name[kNameSize] = "<unknown>";
    int32_t size = 0;
    // The size's high 32 bits; never part of name.
    uint32_t size_high = 0;

    // Copies text into name, cut to 255 characters, the rest zero.
    void SetName(const char* text);
    // Sets size and size_high from a whole size (0 or more). False, changing
    // nothing, when the size needs high bits that the name leaves no room for.
    bool SetFullSize(int64_t bytes);
    // The size as the record tells it: all 64 bits.
    int64_t FullSize() const {
        return static_cast<int64_t>((static_cast<uint64_t>(size_high) << 32) |
                                    static_cast<uint32_t>(size));
    }
    void Encode(uint8_t out[kWireSize]) const;
    // Takes over all fields; the name's last byte is forced to zero. The high
    // bits are read only where the name ends before them.
    void Decode(const uint8_t in[kWireSize]);
};

} // namespace vell
