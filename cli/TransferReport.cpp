#include "cli/TransferReport.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "engine/FileRecord.h"
#include "engine/PerfClock.h"
#include "engine/worker_snapshot.h"
#include "platform/PeerAddress.h"
#include "platform/TerminalText.h"

namespace quillpost::cli {

namespace {

std::string SystemText(int error, int timeout_ms) {
    // A send or receive that saw nothing move for the time-out ends with
    // ETIMEDOUT (EAGAIN from a socket whose kernel time-out is the whole
    // bound, whose text, "Resource temporarily unavailable", says nothing to a
    // person); the bound tells the user what to change.
    if (error == ETIMEDOUT || error == EAGAIN || error == EWOULDBLOCK) {
        std::string text = std::strerror(ETIMEDOUT);
        if (timeout_ms > 0)
            text += " (nothing moved for " + std::to_string(timeout_ms) + " ms)";
        return text;
    }
    return std::strerror(error);
}

std::string FailureReason(const Outcome& o, int32_t code, int32_t state,
                          const OutcomeContext& context) {
    const bool stopped = context.stopped;
    // The send time-out bounds a connect too (a kernel's own connect time-out
    // gives EINPROGRESS, which reads as if nothing had gone wrong).
    const int e = o.system_error;
    if (code == vell::CONNECT_FAILED &&
        (e == ETIMEDOUT || e == EINPROGRESS || e == EALREADY || e == EAGAIN)) {
        std::string text = std::strerror(ETIMEDOUT);
        if (context.timeout_ms > 0)
            text += " (no answer within " + std::to_string(context.timeout_ms) + " ms)";
        return text;
    }
    // Refused before a byte was written, because it cannot fit.
    if (code == vell::PERMISSION_DENIED && e == ENOSPC)
        return "the announced " + std::to_string(o.announced) +
               " bytes do not fit into the download folder (" + std::strerror(ENOSPC) + ")";
    // The record has room for a size of 4 GiB or more only behind a name of
    // at most 251 bytes; a receiver could not check it otherwise.
    if (code == vell::OPEN_FILE_FAILED && e == EFBIG && !o.receiving)
        return "a file of 4 GiB or more needs a name of at most 251 bytes";
    if (o.system_error != 0)
        return SystemText(o.system_error, context.timeout_ms);
    switch (code) {
    case vell::PERMISSION_DENIED:
        return "the announced name was refused";
    case vell::AUTHENTICATION_FAILED:
        return "authentication was refused";
    case vell::INCOMPLETE:
        if (stopped)
            return "stopped";
        if (!o.receiving)
            return "the file changed its size while it was sent";
        return o.bytes < o.announced ? "the sender ended the stream before the announced size"
                                     : "more bytes arrived than were announced";
    case vell::RECEIVE_FAILED:
        return state == vell::GETTING_FILE_RECORD
                   ? "the connection ended before a whole record arrived"
                   : "the connection ended abnormally";
    case vell::SEND_FAILED:
        return "the receiver did not confirm that it stored the file";
    case vell::OUT_OF_MEMORY:
        return state == vell::UNDEFINED ? "no thread could be started" : std::strerror(ENOMEM);
    default:
        return "";
    }
}

std::string AddressText(uint32_t a, uint16_t port) {
    return DottedQuad(a) + ":" + std::to_string(port);
}

std::string LeafOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Optional texts are null in JSON rather than empty strings, so that a script
// can tell "none" from an empty value.
nlohmann::json TextOrNull(const std::string& text) {
    return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}

std::string Dump(const nlohmann::json& j) {
    // ASCII only, and bytes that are not UTF-8 become U+FFFD: the line is then
    // valid JSON and inert on a terminal whatever a peer sent.
    return j.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string HumanBytes(double bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024.0 && unit < 4) {
        bytes /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
    return text;
}

Outcome OutcomeOf(const vell::worker_snapshot& worker, const OutcomeContext& context) {
    Outcome o;
    o.receiving = context.receiving;
    o.name = worker.name;
    const int32_t state = worker.state;
    o.ok = worker.succeeded;
    o.bytes = worker.bytes;
    // Unknown (-1) until there is a record: a receiver takes it before it
    // verifies the name, a sender fills it once its file is open (and knows
    // its whole size, which the record carries only the low 32 bits of).
    const bool record_known =
        context.receiving ? state >= vell::VERIFYING_PERMISSIONS : state > vell::OPENING_READ_FILE;
    o.announced = record_known ? worker.local_size : -1;
    o.rate = worker.rate;
    o.ended_at = vell::PerfClock::Instance().Elapsed();
    o.seconds = worker.seconds;
    o.state = worker.state_name;
    o.peer = AddressText(worker.peer_address, worker.peer_port);
    o.local_path = context.local_path;
    o.secure = worker.secure;
    o.peer_id = worker.peer_id;
    if (context.receiving)
        o.stored_as = worker.stored_path;
    if (!o.ok) {
        o.code = vell::CompletionCodeName(worker.code);
        o.data_phase = state == vell::COMPLETED;
        o.system_error = worker.system_error;
        // What the hook saw (an untrusted device, an altered stream) says more
        // than the errno of the reset that followed.
        o.reason = worker.hook_detail.empty() ? FailureReason(o, worker.code, state, context)
                                              : worker.hook_detail;
    }
    return o;
}

void TransferReport::PrintLine(const std::string& line) {
    if (std::fputs(line.c_str(), out_) < 0 || std::fputc('\n', out_) == EOF ||
        std::fflush(out_) != 0) {
        if (output_error_ == 0)
            output_error_ = errno != 0 ? errno : EIO;
    }
}

void TransferReport::Add(const Outcome& o) {
    if (ended() == 0 || o.ended_at - o.seconds < first_start_)
        first_start_ = o.ended_at - o.seconds;
    last_end_ = std::max(last_end_, o.ended_at);
    attempts_ += o.attempts;
    if (o.rate > 0)
        log_rate_sum_ += std::log(o.rate);
    if (o.ok) {
        ++succeeded_;
        bytes_ += o.bytes;
    } else {
        ++failed_;
    }

    if (json_) {
        nlohmann::json j;
        j["type"] = "transfer";
        j["direction"] = receiving_ ? "receive" : "send";
        j["name"] = o.name;
        j["ok"] = o.ok;
        j["bytes"] = o.bytes;
        j["size"] = o.announced >= 0 ? nlohmann::json(o.announced) : nlohmann::json(nullptr);
        j["state"] = o.state;
        j["code"] = TextOrNull(o.code);
        j["reason"] = TextOrNull(o.reason);
        j["errno"] = o.system_error;
        j["peer"] = o.peer;
        j["stored_as"] = TextOrNull(o.stored_as);
        j["file"] = TextOrNull(o.local_path);
        j["seconds"] = o.seconds;
        j["rate"] = o.rate;
        j["secure"] = o.secure;
        j["peer_id"] = TextOrNull(o.peer_id);
        if (!receiving_)
            j["attempts"] = o.attempts;
        PrintLine(Dump(j));
        return;
    }
    if (quiet_ && o.ok)
        return;

    std::string line;
    char counts[96];
    if (o.ok && receiving_) {
        std::snprintf(counts, sizeof counts, " (%lld bytes) from ",
                      static_cast<long long>(o.bytes));
        line = "received " + Printable(o.name) + counts + o.peer;
        const std::string leaf = LeafOf(o.stored_as);
        if (!leaf.empty() && leaf != o.name)
            line += ", kept as " + Printable(leaf) + " (the name was taken)";
    } else if (o.ok) {
        std::snprintf(counts, sizeof counts, " (%lld bytes)", static_cast<long long>(o.bytes));
        line = "sent " + Printable(o.name) + counts;
        if (o.attempts > 1)
            line += " at attempt " + std::to_string(o.attempts);
    } else {
        line = "FAILED " + Printable(o.name) + " at " + o.state + " (" + o.code + ")";
        if (receiving_)
            line += " from " + o.peer;
        std::string detail;
        if (o.data_phase) {
            if (o.announced >= 0)
                std::snprintf(counts, sizeof counts,
                              "during the data transfer, after %lld of %lld bytes",
                              static_cast<long long>(o.bytes), static_cast<long long>(o.announced));
            else
                std::snprintf(counts, sizeof counts, "during the data transfer, after %lld bytes",
                              static_cast<long long>(o.bytes));
            detail = counts;
        }
        if (!o.reason.empty())
            detail += (detail.empty() ? "" : ": ") + o.reason;
        if (!detail.empty())
            line += ": " + detail;
        if (o.attempts > 1)
            line += " (" + std::to_string(o.attempts) + " attempts)";
    }
    PrintLine(line);
}

void TransferReport::AddNotStarted(const std::string& path) {
    ++not_started_;
    const std::string reason = "not started (interrupted)";
    if (json_) {
        nlohmann::json j;
        j["type"] = "transfer";
        j["direction"] = "send";
        j["name"] = LeafOf(path);
        j["ok"] = false;
        j["bytes"] = 0;
        j["size"] = nullptr;
        j["state"] = nullptr;
        j["code"] = nullptr;
        j["reason"] = reason;
        j["errno"] = 0;
        j["peer"] = nullptr;
        j["stored_as"] = nullptr;
        j["file"] = path;
        j["seconds"] = 0.0;
        j["rate"] = 0.0;
        j["secure"] = false;
        j["peer_id"] = nullptr;
        j["attempts"] = 0;
        PrintLine(Dump(j));
        return;
    }
    PrintLine("FAILED " + Printable(LeafOf(path)) + ": " + reason);
}

double TransferReport::mean_rate() const {
    const int n = ended();
    return n > 0 ? std::exp(log_rate_sum_ / n) : 0.0;
}

double TransferReport::transfer_span() const {
    return ended() > 0 ? std::max(0.0, last_end_ - first_start_) : 0.0;
}

void TransferReport::PrintSummary(double elapsed) {
    const double throughput = elapsed > 0 ? static_cast<double>(bytes_) / elapsed : 0.0;
    if (json_) {
        nlohmann::json j;
        j["type"] = "summary";
        j["direction"] = receiving_ ? "receive" : "send";
        j["succeeded"] = succeeded_;
        j["failed"] = failed_;
        j["not_started"] = not_started_;
        j["bytes"] = bytes_;
        j["seconds"] = elapsed;
        j["throughput"] = throughput;
        j["mean_rate"] = mean_rate();
        if (!receiving_)
            j["attempts"] = attempts_;
        PrintLine(Dump(j));
        return;
    }
    if (quiet_)
        return;
    // The mean in the unit and precision the window shows it in, so that the
    // two front ends can be compared at a glance.
    char line[256];
    std::snprintf(line, sizeof line,
                  "%d succeeded, %d failed; %lld bytes in %.2f s (%s/s); geometric-mean rate "
                  "%.1f KiB/s per transfer",
                  succeeded_, failed_, static_cast<long long>(bytes_), elapsed,
                  HumanBytes(throughput).c_str(), mean_rate() / 1024.0);
    std::string text = line;
    if (not_started_ > 0)
        text += "; " + std::to_string(not_started_) + " not started";
    // Only when files were sent more than once, so that the usual line stays.
    if (!receiving_ && attempts_ > ended())
        text += "; " + std::to_string(attempts_) + " attempts";
    PrintLine(text);
}

} // namespace quillpost::cli
