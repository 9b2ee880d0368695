#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>

// A growable heap block, mostly holding a NUL-terminated text. After the first
// assignment to an empty buffer, Capacity() equals the text's length plus its
// terminator; readers rely on that to take Capacity() as the text's length.
// The two failures are thrown as ByteBufferError with the fixed messages.
class ByteBufferError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ByteBuffer {
public:
    ByteBuffer() = default;
    explicit ByteBuffer(const char* text);
    ByteBuffer(const ByteBuffer& other);
    ByteBuffer& operator=(const ByteBuffer& other);
    ~ByteBuffer();

    void Assign(const void* source, uint32_t length);
    void Assign(const char* text);
    void Append(const char* text, uint32_t length_with_nul);
    void Append(const char* text);
    void Delete();

    char* Data() const { return data_.get(); }
    const char* Text() const { return data_ ? data_.get() : ""; }
    uint32_t Capacity() const { return capacity_; }

private:
    static std::unique_ptr<char[]> Allocate(uint32_t size);

    std::unique_ptr<char[]> data_;
    uint32_t capacity_ = 0;
};
