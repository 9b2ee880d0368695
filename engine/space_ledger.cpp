/*
 * Admits or refuses a transfer by weighing the folder's free space against a shared list of
 * promises. A successful reserve adds a line to that list and returns a handle whose destructor
 * removes it. Each line points at its transfer's live byte count, so a promise shrinks as data is
 * written, with no further call here.
 */
#include "engine/space_ledger.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>

#include <sys/statvfs.h>

namespace vell {

struct space_reservation::book {
    std::mutex mutex;
    std::list<line> lines;
};

space_reservation::space_reservation(std::shared_ptr<book> owner, std::list<line>::iterator entry)
    : owner_(std::move(owner)), entry_(entry) {}

space_reservation::~space_reservation() {
    std::lock_guard<std::mutex> lock(owner_->mutex);
    // List iterators survive insertions and removals elsewhere, so entry_ still names this line
    // whatever order reservations end in.
    owner_->lines.erase(entry_);
}

space_ledger::space_ledger() : book_(std::make_shared<space_reservation::book>()) {}

int64_t space_ledger::Reserve(int64_t total) {
    constexpr int64_t kAtMost = int64_t{64} << 20;
    // 1000 MiB in total keeps 10 MiB free; from 6400 MiB upwards the 64 MiB cap applies.
    return std::min(kAtMost, total / 100);
}

std::unique_ptr<space_reservation> space_ledger::reserve(const std::string& folder,
                                                         uint32_t address, int64_t announced,
                                                         const std::atomic<int64_t>* written,
                                                         int* error) {
    struct statvfs fs;
    if (::statvfs(folder.c_str(), &fs) != 0) {
        *error = errno;
        return nullptr;
    }
    const auto unit = static_cast<int64_t>(fs.f_frsize ? fs.f_frsize : fs.f_bsize);
    // What an ordinary user may still write; clamped so that a huge file
    // system cannot overflow the products.
    const int64_t cap = INT64_MAX / std::max<int64_t>(unit, 1);
    const int64_t available = std::min<int64_t>(static_cast<int64_t>(fs.f_bavail), cap) * unit;
    const int64_t total = std::min<int64_t>(static_cast<int64_t>(fs.f_blocks), cap) * unit;

    std::lock_guard<std::mutex> lock(book_->mutex);
    int64_t own = 0;
    int64_t others = 0;
    for (const auto& l : book_->lines) {
        // Bytes already written have left the free space, so only the remainder counts; a count
        // past the announced size gives 0, not a negative promise.
        const int64_t left =
            std::max<int64_t>(0, l.announced - l.written->load(std::memory_order_relaxed));
        int64_t& sum = l.address == address ? own : others;
        sum = sum > INT64_MAX - left ? INT64_MAX : sum + left;
    }
    const int64_t room = available - Reserve(total);
    // With room 100, others 80 and own 20, others hold back 50, leaving 50, so up to 30 may be
    // announced. A negative room refuses even an empty file.
    const int64_t free_for_this = room - std::min(others, std::max<int64_t>(room, 0) / 2);
    // A negative size is one beyond 2^63 bytes, read as signed.
    if (announced < 0 || own > free_for_this || announced > free_for_this - own) {
        *error = ENOSPC;
        return nullptr;
    }
    try {
        book_->lines.push_front({address, announced, written});
    } catch (const std::bad_alloc&) {
        *error = ENOMEM;
        return nullptr;
    }
    std::unique_ptr<space_reservation> r(new (std::nothrow)
                                             space_reservation(book_, book_->lines.begin()));
    if (!r) {
        // Still under the lock, so the front line is the one just added.
        book_->lines.pop_front();
        *error = ENOMEM;
    }
    return r;
}

} // namespace vell
