/*
 * Keeps the connection counts under one mutex. A caller is checked against both caps and counted
 * within the same hold of the lock, so two threads cannot both get the last place. The slot handed
 * out shares ownership of the counts, and its destructor lowers them and wakes the waiters.
 * try_take answers at once, while take repeats the check until a place is free or it is cancelled.
 */
#include "engine/connection_slots.h"

#include <chrono>
#include <new>

namespace vell {

struct connection_slot::table {
    std::mutex mutex;
    std::condition_variable freed;
    // An address has an entry only while it holds slots, so the map does not grow with every
    // address ever seen.
    std::unordered_map<uint32_t, int32_t> per_address;
    int32_t total = 0;
};

connection_slot::connection_slot(std::shared_ptr<table> owner, uint32_t address)
    : owner_(std::move(owner)), address_(address) {}

connection_slot::~connection_slot() {
    {
        std::lock_guard<std::mutex> lock(owner_->mutex);
        --owner_->total;
        const auto it = owner_->per_address.find(address_);
        if (it != owner_->per_address.end() && --it->second <= 0)
            owner_->per_address.erase(it);
    }
    // Every waiter is woken, because a single wake-up could go to one whose own address is still
    // full. The lock is already released, so a woken thread can take it at once.
    owner_->freed.notify_all();
}

connection_slots::connection_slots(int32_t per_address, int32_t overall)
    : per_address_(per_address), overall_(overall),
      table_(std::make_shared<connection_slot::table>()) {}

connection_slots::refusal connection_slots::check(const connection_slot::table& t,
                                                  uint32_t address) const {
    // Tested first, so kOverall is the answer when both caps are reached. The count excludes the
    // newcomer: with a cap of 2 and two held, the third is refused.
    if (overall_ > 0 && t.total >= overall_)
        return kOverall;
    if (per_address_ > 0) {
        const auto it = t.per_address.find(address);
        if (it != t.per_address.end() && it->second >= per_address_)
            return kPerAddress;
    }
    return kNone;
}

std::unique_ptr<connection_slot> connection_slots::make_slot(uint32_t address) {
    // Counted first: a slot that could not be counted must not exist, and a
    // slot's destruction would take the lock held here.
    try {
        ++table_->per_address[address];
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    ++table_->total;
    std::unique_ptr<connection_slot> slot(new (std::nothrow) connection_slot(table_, address));
    if (!slot) {
        // No slot exists whose destructor would give the place back, so both counts are undone by
        // hand.
        --table_->total;
        const auto it = table_->per_address.find(address);
        if (--it->second <= 0)
            table_->per_address.erase(it);
    }
    return slot;
}

std::unique_ptr<connection_slot> connection_slots::try_take(uint32_t address, refusal* why) {
    std::lock_guard<std::mutex> lock(table_->mutex);
    *why = check(*table_, address);
    if (*why != kNone)
        return nullptr;
    std::unique_ptr<connection_slot> slot = make_slot(address);
    if (!slot)
        *why = kOverall; // no memory for one more: as full as it gets
    return slot;
}

std::unique_ptr<connection_slot> connection_slots::take(uint32_t address,
                                                        const std::atomic<bool>& cancel) {
    std::unique_lock<std::mutex> lock(table_->mutex);
    for (;;) {
        if (cancel.load(std::memory_order_relaxed))
            return nullptr;
        if (check(*table_, address) == kNone)
            return make_slot(address);
        // A stop request does not notify: it is looked at a few times a second.
        table_->freed.wait_for(lock, std::chrono::milliseconds(50));
    }
}

int32_t connection_slots::held(uint32_t address) const {
    std::lock_guard<std::mutex> lock(table_->mutex);
    const auto it = table_->per_address.find(address);
    return it == table_->per_address.end() ? 0 : it->second;
}

int32_t connection_slots::held() const {
    std::lock_guard<std::mutex> lock(table_->mutex);
    return table_->total;
}

} // namespace vell
