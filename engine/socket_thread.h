#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/FileRecord.h"
#include "engine/authentycryptor.h"
#include "engine/completion_signal.h"
#include "engine/connection_slots.h"
#include "engine/rthread.h"
#include "engine/space_ledger.h"
#include "engine/worker_settings.h"
#include "engine/worker_snapshot.h"
#include "platform/FileChannel.h"
#include "platform/PeerAddress.h"
#include "platform/Pipe.h"
#include "platform/TcpSocket.h"

namespace vell {

// Moves exactly one file over exactly one TCP connection on a thread of its
// own, sending or receiving depending on the start operation.
//
// Ownership: the worker owns its hook, its socket, its peer copy, its AuthData
// and its transfer buffer. A bundle owns the worker.
// Threading: the owner constructs, sets hook (and auth_data), starts, reads the
// progress fields at will, calls request_stop and deletes. Everything else is
// the body's. Counts are in bytes, times in seconds.
class socket_thread : public rthread {
public:
    socket_thread();
    ~socket_thread() override;

    double statistic(StatKind kind) const override;
    virtual const char* state_name() const;

    // The caller keeps peer. False when no thread could be created.
    bool start_sender(const char* folder, const char* name, const PeerAddress& peer,
                      int32_t block_size);
    // The same over a socket that is already connected (one end of a
    // socketpair in tests): the worker passes through its socket and connect
    // steps without making either, so that a test needs no listener.
    bool start_sender(const char* folder, const char* name, const PeerAddress& peer,
                      int32_t block_size, std::unique_ptr<TcpSocket> connected);
    // Takes ownership of socket; peer is the address Accept filled.
    bool start_receiver(const char* folder, std::unique_ptr<TcpSocket> socket,
                        const PeerAddress& peer, int32_t block_size);

    // Process-wide: when true (the default), a worker whose hook is the null
    // hook may move its data with sendfile (sending) or splice (receiving)
    // instead of through its buffer, where ZeroCopyPays says that side gains
    // by it. Tests turn it off to compare both paths.
    static std::atomic<bool> zero_copy_enabled;
    // Process-wide, for tests and benchmarks: when true, a worker takes
    // sendfile and splice wherever its hook and file allow, whatever
    // ZeroCopyPays says, so that both paths stay in use.
    static std::atomic<bool> zero_copy_forced;
    // Files smaller than this take the copy path all the same: for them the
    // pipe's set-up costs more than the copy it saves.
    static constexpr int64_t kZeroCopyMinBytes = int64_t{256} * 1024;
    // Whether one side saves by zero copy for a file of size bytes moved
    // block bytes a call (sendfile when sending, splice when receiving), as
    // measured on Linux over loopback into ext4 and tmpfs: only the receiver,
    // and only with big blocks.
    static bool ZeroCopyPays(bool receiving, int64_t size, int32_t block);

    // Wakes the body from a blocking send, receive or connect; for owners that
    // must end a transfer whose stop request cannot be seen in time.
    void interrupt();

    // Every figure a front end shows, taken in one look; any thread may call it.
    worker_snapshot snapshot() const;

    // The record's name and size, copied under the record's lock.
    void record_snapshot(char name[FileRecord::kNameSize], int32_t* size) const;
    // The peer's address and port in host order (0 before a start).
    uint32_t peer_address() const;
    uint16_t peer_port() const;
    // The complete path of the received file once stored (empty otherwise);
    // meaningful once finished is true.
    const char* stored_path() const { return stored_path_.c_str(); }

    std::atomic<int64_t> bytes_transferred{0};
    int32_t block_size = 2048;
    std::atomic<int32_t> state{UNDEFINED};
    // The errno of the call that made the worker fail (0 when there was none,
    // e.g. a refused name or a stop request); meaningful once finished is true.
    // Written by the body alone.
    std::atomic<int32_t> system_error{0};
    // Send and receive time-out of the connection; set before a start.
    int timeout_ms = worker_settings::kDefaultTimeoutMs;
    // A receiver syncs the file to the disk before it names it, and the folder
    // after, before the sender hears that the file is stored; set before a start.
    bool durable = true;
    std::unique_ptr<authentycryptor> hook;
    // Notified once the body has ended (after its last store); set by the owner
    // before a start, shared because it must outlive the worker.
    std::shared_ptr<completion_signal> on_end;
    AuthData auth_data;
    // A receiver's place among its listener's connections, set by the
    // listener before the start; a sender's place among its bundle's
    // connections to one receiver (taken from in_flight). Given back as soon
    // as the connection ends, before the final close tells the peer anything.
    std::unique_ptr<connection_slot> admission;
    // A sender waits for a slot of this table before it connects (none: no
    // wait), so that it never opens more connections to one receiver than
    // that receiver lets one host hold. Set by the owner before a start.
    std::shared_ptr<connection_slots> in_flight;
    // The room promised in the listener's folder, shared by its receivers;
    // none: a receiver checks against the free space alone. Set by the owner.
    std::shared_ptr<space_ledger> space;

private:
    static void send_body(rthread* self);
    static void receive_body(rthread* self);
    // What the receiver accepted from the record: the name to store under, the
    // folder the hook left, and the announced size (its low 32 bits).
    struct accepted_record {
        std::string name;
        std::string folder;
        int32_t size = 0;      // the record's size field, as the hook is given it
        int64_t full_size = 0; // all of it, high bits included
    };
    // How a receiving data phase ended: the last receive's result, and whether
    // a write fell short.
    struct received_data {
        int64_t result = 0;
        bool write_failed = false;
        bool decode_failed = false; // the hook refused what arrived
    };
    // The end decision's three figures, as finish takes them.
    struct outcome {
        bool ok = false;
        int32_t code = INCOMPLETE;
        int error = 0;
    };

    // A failed start: no thread runs the body.
    bool fail_start();

    // The sender's steps in order. Each step that can fail ends the worker
    // itself (early_end) and returns false; the body then just returns.
    void run_sender();
    bool open_read_file();
    bool connect_to_receiver();
    bool authenticate_as_sender();
    bool send_record();
    // Returns the last send's (or read's) result: negative for a failure.
    int64_t send_data();
    int64_t send_copied();
    // The last encode's output after the file's end: what a hook closes its
    // stream with (nothing for the null hook). The send's result, or -1.
    int64_t send_final_block();
    // Writes length decoded bytes; false when the file took fewer.
    bool write_decoded(int32_t length);
    // False, with nothing moved, when this file cannot be sent so: the copy
    // path takes over. Otherwise *result is the last call's result.
    bool send_zero_copy(int64_t* result);
    void end_sending(int64_t result);

    // The receiver's steps in order, ending the worker as the sender's do; a
    // failure resets the connection (refuse).
    void run_receiver();
    void refuse(int32_t code, int error = 0);
    bool authenticate_as_receiver();
    bool get_record();
    bool verify_record(accepted_record* accepted);
    bool open_write_file(const accepted_record& accepted);
    received_data receive_data(int64_t size);
    received_data receive_copied(int64_t size);
    // One block of the copy path into the buffer; *last as ReceiveHoldingLast.
    int receive_block(int64_t size, bool plain, bool* last);
    received_data receive_spliced(const Pipe& pipe, int64_t size);
    // True once the file bytes that came leave at most the last one of the
    // announced size: the next byte may be the stream's last, which is held.
    bool near_end(int64_t size) const { return bytes_transferred.load() + 1 >= size; }
    outcome decide_received(const received_data& data, const accepted_record& accepted);
    void end_receiving(const received_data& data, const accepted_record& accepted);
    // Runs a body's steps; whatever they throw (an allocation that failed)
    // ends the worker as a failure instead of the process.
    void run_guarded(void (socket_thread::*steps)());
    bool store_received(const std::string& name, int* error);
    // The fallback's partial file takes its name (or, where that is taken, a
    // fresh UUID), still locked while it is renamed.
    bool rename_part(const std::string& target, int* error);
    // The held last byte and the end are taken only now, once the file is
    // stored; a sender that gave up meanwhile (a reset) has reported a failure,
    // so the file it will send again is not kept twice.
    bool confirm_stored(int* error);
    // The hook is the null hook itself, known to leave every byte as it is.
    bool ChangesNoByte() const;
    bool UsesZeroCopy(int64_t size) const;
    void MarkUsed(int64_t n) {
        if (n > buffer_used_)
            buffer_used_ = static_cast<int32_t>(std::min<int64_t>(n, buffer_capacity_));
    }
    bool allocate_buffer();
    void release_buffer();
    // Copies what the hook learned about the other side for snapshots.
    void take_hook_report();
    void early_end(int32_t code, int error = 0);
    void finish(bool ok, int32_t code, int error = 0);
    // The body's last step: finished, then the owner's completion signal.
    void signal_end();

    FileChannel file_;
    // The name to open, whole; the record carries at most 255 characters of it.
    std::string name_;
    FileRecord record_;
    mutable std::mutex record_mutex_;
    std::unique_ptr<TcpSocket> socket_;
    std::unique_ptr<PeerAddress> peer_;
    std::unique_ptr<uint8_t[]> buffer_;
    int32_t buffer_block_ = 0;
    int32_t buffer_capacity_ = 0;
    int32_t buffer_used_ = 0; // the most bytes the buffer has held, for the wipe
    bool receiving_ = false;
    bool connected_ = false; // the sender was handed a connected socket
    std::atomic<bool> zero_copy_{false};
    // The sender's file size, whole (the record carries its low 32 bits).
    std::atomic<int64_t> local_size_{0};
    std::string stored_path_;
    // The room this receiver was promised, until its data phase has ended.
    std::unique_ptr<space_reservation> reservation_;
    // The sender's hook refused a block (its encode returned false).
    bool encode_failed_ = false;
    // The hook's last report; under record_mutex_.
    peer_report hook_report_;
};

} // namespace vell
