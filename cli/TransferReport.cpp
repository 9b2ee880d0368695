#include "TransferReport.h"

#include <cmath>

#include <arpa/inet.h>

#include "socket_thread.h"

namespace quillpost::cli {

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

Outcome OutcomeOf(const vell::socket_thread& worker, bool receiving) {
    Outcome o;
    char name[vell::FileRecord::kNameSize];
    worker.record_snapshot(name, nullptr);
    o.name = name;
    o.ok = worker.failed.load() == 0 && worker.state.load() == vell::COMPLETED;
    o.bytes = worker.bytes_transferred.load();
    o.rate = worker.statistic(vell::AVERAGE_RATE);
    o.state = worker.state_name();
    o.code = worker.failed.load() ? vell::CompletionCodeName(worker.completion_code.load()) : "";
    if (receiving) {
        const uint32_t a = worker.peer_address();
        char peer[40];
        std::snprintf(peer, sizeof peer, "%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 0xFF,
                      (a >> 8) & 0xFF, a & 0xFF, worker.peer_port());
        o.peer = peer;
        o.stored_as = worker.stored_path();
    }
    return o;
}

void TransferReport::Add(const Outcome& o) {
    if (o.ok) {
        ++succeeded_;
        bytes_ += o.bytes;
        if (o.rate > 0) {
            log_rate_sum_ += std::log(o.rate);
            ++rated_;
        }
        if (receiving_) {
            std::fprintf(out_, "received %s (%lld bytes) from %s", o.name.c_str(),
                         static_cast<long long>(o.bytes), o.peer.c_str());
            const auto slash = o.stored_as.rfind('/');
            const std::string leaf =
                slash == std::string::npos ? o.stored_as : o.stored_as.substr(slash + 1);
            if (!leaf.empty() && leaf != o.name)
                std::fprintf(out_, ", kept as %s (the name was taken)", leaf.c_str());
            std::fputc('\n', out_);
        } else {
            std::fprintf(out_, "sent %s (%lld bytes)\n", o.name.c_str(),
                         static_cast<long long>(o.bytes));
        }
    } else {
        ++failed_;
        std::fprintf(out_, "FAILED %s at %s (%s)%s%s\n", o.name.c_str(), o.state.c_str(),
                     o.code.c_str(), receiving_ ? " from " : "", receiving_ ? o.peer.c_str() : "");
    }
    std::fflush(out_);
}

void TransferReport::PrintSummary(double elapsed) const {
    const double mean = rated_ > 0 ? std::exp(log_rate_sum_ / rated_) : 0.0;
    std::fprintf(out_,
                 "%d succeeded, %d failed; %lld bytes in %.2f s; geometric-mean rate %s/s\n",
                 succeeded_, failed_, static_cast<long long>(bytes_), elapsed,
                 HumanBytes(mean).c_str());
    std::fflush(out_);
}

} // namespace quillpost::cli
