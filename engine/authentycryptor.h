#pragma once

#include <cstdint>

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

// The hook a worker calls at fixed points of a transfer. This base class is the
// null hook: it accepts everything and changes nothing. Each worker owns a clone
// of its owner's hook, so a hook may keep per-connection state without locking.
class authentycryptor {
public:
    virtual ~authentycryptor();
    virtual authentycryptor* clone() const;
    virtual bool authenticate_sender(TcpSocket& socket, AuthData& auth_data);
    virtual bool authenticate_receiver(TcpSocket& socket, AuthData& auth_data);
    virtual int32_t block_granularity() const;
    // Transforms length bytes in place; length is in and out and must stay within capacity.
    virtual bool encode(uint8_t* buffer, int32_t& length, int32_t capacity, bool final);
    virtual bool decode(uint8_t* buffer, int32_t& length, bool final);
    // folder is the download folder followed by '/'; both it and name may be changed.
    virtual bool verify_permissions(AuthData& auth_data, ByteBuffer& folder, ByteBuffer& name,
                                    int32_t size);
};

} // namespace vell
