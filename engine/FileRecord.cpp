/*
 * Names worker states and failures for display, and converts the record that opens a connection to
 * and from its 264 wire bytes. Numbers are written byte by byte, so host byte order and struct
 * padding do not matter. Call SetName before SetFullSize, because whether the high size bits fit
 * is judged by the name held at that moment.
 */
#include "engine/FileRecord.h"

#include <cstring>

namespace vell {

const char* ThreadStateName(int32_t state) {
    // Indexed by the state's value, so the order must follow ThreadState.
    static const char* const kNames[] = {
        "UNDEFINED",
        "INITIALIZING",
        "OPENING_READ_FILE",
        "CREATING_SOCKET",
        "CONNECTING_TO_DESTINATION",
        "AUTHENTICATING",
        "SENDING_FILE_RECORD",
        "GETTING_FILE_RECORD",
        "VERIFYING_PERMISSIONS",
        "OPENING_WRITE_FILE",
        "RUNNING",
        "SHUTTING_DOWN",
        "COMPLETED",
    };
    if (state < 0 || state > COMPLETED)
        return "UNDEFINED";
    return kNames[state];
}

const char* CompletionCodeName(int32_t code) {
    static const char* const kNames[] = {
        "OPEN_FILE_FAILED",      "CREATE_SOCKET_FAILED", "CONNECT_FAILED",
        "AUTHENTICATION_FAILED", "PERMISSION_DENIED",    "SEND_FAILED",
        "RECEIVE_FAILED",        "INCOMPLETE",           "OUT_OF_MEMORY",
    };
    if (code < 0 || code > OUT_OF_MEMORY)
        return "UNKNOWN";
    return kNames[code];
}

void FileRecord::SetName(const char* text) {
    std::memset(name, 0, sizeof name);
    // Stops one byte short, so the last zero from memset survives a text of 255 characters or
    // more.
    if (text)
        std::strncpy(name, text, kNameSize - 1);
}

bool FileRecord::SetFullSize(int64_t bytes) {
    const auto whole = static_cast<uint64_t>(bytes < 0 ? 0 : bytes);
    // 5 GiB is 0x140000000: high becomes 1 and size 0x40000000. A low half of 0x80000000 or more
    // makes size negative; FullSize casts it back to unsigned.
    const auto high = static_cast<uint32_t>(whole >> 32);
    if (high != 0 && ::strnlen(name, kNameSize) > kMaxNameWithHigh)
        return false;
    size = static_cast<int32_t>(static_cast<uint32_t>(whole));
    size_high = high;
    return true;
}

static void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

static uint16_t GetLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

static void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

static uint32_t GetLe32(const uint8_t* p) {
    // Widened before shifting: a byte of 0x80 or more moved up 24 bits would not fit an int.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void FileRecord::Encode(uint8_t out[kWireSize]) const {
    PutLe16(out, tag);
    PutLe16(out + 2, record_size);
    std::memcpy(out + 4, name, kNameSize);
    // Only behind a name that ends before them; SetFullSize refuses the rest.
    if (size_high != 0 && ::strnlen(name, kNameSize) <= kMaxNameWithHigh)
        PutLe32(out + 4 + kHighOffset, size_high);
    PutLe32(out + 260, static_cast<uint32_t>(size));
}

void FileRecord::Decode(const uint8_t in[kWireSize]) {
    tag = GetLe16(in);
    record_size = GetLe16(in + 2);
    std::memcpy(name, in + 4, kNameSize);
    name[kNameSize - 1] = '\0';
    size_high = 0;
    // A longer name fills those bytes with its own characters and terminator.
    if (::strnlen(name, kNameSize) <= kMaxNameWithHigh) {
        // Read before the bytes are cleared; afterwards the bits live in size_high alone.
        size_high = GetLe32(in + 4 + kHighOffset);
        std::memset(name + kHighOffset, 0, 4);
    }
    size = static_cast<int32_t>(GetLe32(in + 260));
}

} // namespace vell
