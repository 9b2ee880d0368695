#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace vell {

class connection_slots;

// One connection's place in a connection_slots table, given back when the
// slot is destroyed (from any thread). Holds the table's state alive.
class connection_slot {
public:
    ~connection_slot();
    connection_slot(const connection_slot&) = delete;
    connection_slot& operator=(const connection_slot&) = delete;

private:
    friend class connection_slots;
    struct table;
    connection_slot(std::shared_ptr<table> owner, uint32_t address);

    std::shared_ptr<table> owner_;
    uint32_t address_;
};

// Counts the connections in progress per IPv4 address and in all, against two
// caps. The listener takes a slot for every accepted connection without
// waiting, and refuses the connection when none is free; a sending bundle
// waits for one before it connects, so that it never opens more connections to
// one address than a receiver lets that address hold.
//
// Threading: any thread may take and give back slots; a slot may outlive the
// table object (it keeps the shared counts alive).
class connection_slots {
public:
    // Caps of 0 or less mean no cap.
    connection_slots(int32_t per_address, int32_t overall);

    enum refusal { kNone, kPerAddress, kOverall };
    // A slot for a connection from or to address (host order), or nullptr
    // when a cap is reached (*why says which).
    std::unique_ptr<connection_slot> try_take(uint32_t address, refusal* why);
    // Waits until a slot is free; nullptr once cancel reads true (looked at
    // every few milliseconds) or when no memory is left.
    std::unique_ptr<connection_slot> take(uint32_t address, const std::atomic<bool>& cancel);

    int32_t per_address_cap() const { return per_address_; }
    int32_t overall_cap() const { return overall_; }
    // Slots held now, for one address and in all.
    int32_t held(uint32_t address) const;
    int32_t held() const;

private:
    refusal check(const connection_slot::table& t, uint32_t address) const;
    // With the table's lock held.
    std::unique_ptr<connection_slot> make_slot(uint32_t address);

    int32_t per_address_;
    int32_t overall_;
    std::shared_ptr<connection_slot::table> table_;
};

} // namespace vell
