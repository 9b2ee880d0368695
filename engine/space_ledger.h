#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace vell {

class space_ledger;

// Room promised to one transfer in a folder; given back when destroyed (from
// any thread). Holds the ledger's state alive.
class space_reservation {
public:
    ~space_reservation();
    space_reservation(const space_reservation&) = delete;
    space_reservation& operator=(const space_reservation&) = delete;

private:
    friend class space_ledger;
    struct book;
    struct line {
        uint32_t address;
        int64_t announced;
        const std::atomic<int64_t>* written;
    };
    space_reservation(std::shared_ptr<book> owner, std::list<line>::iterator entry);

    std::shared_ptr<book> owner_;
    std::list<line>::iterator entry_;
};

// Decides whether an announced file fits into the download folder before any
// byte of it is written: the file system's free space, less what the
// transfers already admitted have announced and not yet written, less a
// reserve (64 MiB or 1% of the file system, whichever is smaller) so that a
// folder is never filled to the last block by files that would not fit.
//
// What the sender's own address was promised counts in full. What other
// addresses were promised holds back at most half of the room: a host that
// announces huge files and then trickles them must not lock every other
// sender out of the folder. Two hosts may so be promised more than there is
// between them; the one that meets the full disk then fails as any write does.
//
// Threading: any thread may reserve; the check and the entry are made under
// one lock, so two transfers can never both be promised the same room.
class space_ledger {
public:
    space_ledger();

    // Room for announced bytes in folder, or nullptr with *error set (ENOSPC
    // when it does not fit, the errno of statvfs when the folder cannot be
    // asked). written is the transfer's count of bytes stored so far; it must
    // stay valid for the reservation's life.
    // address is the sender's (host order).
    std::unique_ptr<space_reservation> reserve(const std::string& folder, uint32_t address,
                                               int64_t announced,
                                               const std::atomic<int64_t>* written, int* error);

    // The reserve kept free on a file system of total bytes.
    static int64_t Reserve(int64_t total);

private:
    std::shared_ptr<space_reservation::book> book_;
};

} // namespace vell
