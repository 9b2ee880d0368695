/*
 * Holds one heap block and its size, which are set and cleared together. Assign reuses the block
 * when the new bytes fit, whereas Append builds a new one each time. Allocation failure surfaces
 * as ByteBufferError.
 */
#include "platform/ByteBuffer.h"

#include <cstring>
#include <new>
#include <utility>

ByteBuffer::ByteBuffer(const char* text) {
    Assign(text);
}

ByteBuffer::ByteBuffer(const ByteBuffer& other) {
    // Copies the whole block, including bytes after the text's NUL.
    if (other.data_)
        Assign(other.data_.get(), other.capacity_);
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
    if (this != &other) {
        if (other.data_)
            Assign(other.data_.get(), other.capacity_);
        else
            Delete();
    }
    return *this;
}

// A destructor must not throw; the state check cannot fail here anyway since
// every operation keeps data and capacity set or empty together.
ByteBuffer::~ByteBuffer() = default;

std::unique_ptr<char[]> ByteBuffer::Allocate(uint32_t size) {
    std::unique_ptr<char[]> block(new (std::nothrow) char[size]);
    if (!block)
        throw ByteBufferError("Unable to allocate memory in Allocate()");
    return block;
}

void ByteBuffer::Assign(const void* source, uint32_t length) {
    static const char kEmpty = '\0';
    // Zero length stores a single NUL, so source may be null here.
    if (length == 0) {
        source = &kEmpty;
        length = 1;
    }
    // Capacity never shrinks here: "hi" assigned over "hello" leaves it at 6.
    if (length > capacity_) {
        Delete();
        data_ = Allocate(length);
        capacity_ = length;
    }
    std::memmove(data_.get(), source, length);
}

void ByteBuffer::Assign(const char* text) {
    if (!text)
        text = "";
    Assign(text, static_cast<uint32_t>(std::strlen(text) + 1));
}

void ByteBuffer::Append(const char* text, uint32_t length_with_nul) {
    if (!text)
        text = "";
    if (length_with_nul == 0)
        length_with_nul = static_cast<uint32_t>(std::strlen(text) + 1);
    // An empty buffer counts as holding the empty text (length 1 with its NUL).
    const uint32_t old_capacity = capacity_ ? capacity_ : 1;
    // The two terminators merge into one: "ab" (3) plus "cd" (3) gives 5.
    const uint32_t new_capacity = old_capacity + length_with_nul - 1;
    // The old block stays until the new one is filled, so a failed allocation leaves the buffer
    // unchanged and text may point into it.
    std::unique_ptr<char[]> block = Allocate(new_capacity);
    std::size_t used = 0;
    if (data_) {
        // The text may end before the capacity does; appending starts at its NUL.
        used = strnlen(data_.get(), capacity_);
        std::memcpy(block.get(), data_.get(), used);
    }
    const std::size_t room = new_capacity - used;
    const std::size_t add = strnlen(text, length_with_nul - 1);
    std::memcpy(block.get() + used, text, add < room ? add : room - 1);
    block[used + (add < room ? add : room - 1)] = '\0';
    Delete();
    data_ = std::move(block);
    capacity_ = new_capacity;
}

void ByteBuffer::Append(const char* text) {
    if (!text)
        text = "";
    Append(text, static_cast<uint32_t>(std::strlen(text) + 1));
}

void ByteBuffer::Delete() {
    // Deleting an empty buffer does nothing; only a block without a size, or the reverse, throws.
    if (data_ && capacity_) {
        data_.reset();
        capacity_ = 0;
    } else if (data_ || capacity_) {
        throw ByteBufferError("Bad state in Delete()");
    }
}
