// One redraw of the window's live display with 1000 workers listed: every
// line rewritten and the four counters of the side written. The goal is a pass
// well under 20 ms, so that a redraw never holds up the user.
//
//   display_pass [--benchmark_filter=...]
//
// Runs the window offscreen in a temporary working directory with settings of
// its own; all workers talk to 127.0.0.1 only.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "engine/incoming_connection_handler.h"
#include "engine/sending_bundle.h"
#include "framework/CIPAddressCtrl.h"
#include "framework/CListBox.h"
#include "ui/CQuillpostDlg.h"

namespace {

constexpr int kWorkers = 1000;

uint16_t UnusedLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(fd);
    return bound ? ntohs(a.sin_port) : 0;
}

// Connects to 127.0.0.1:port and hangs up at once: the receiving worker ends
// before its record, and stays listed.
void KnockAndLeave(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection is as good: the benchmark only needs the knocks.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        std::fprintf(stderr, "display_pass: a knock was refused\n");
    ::close(fd);
}

template <class Pred> bool WaitFor(Pred done) {
    for (int i = 0; i < 30000 && !done(); ++i)
        usleep(1000);
    return done();
}

// The window with 1000 finished sending workers (their files are missing,
// so they end at once) and a header plus one file line each.
CQuillpostDlg& WindowWithSenders() {
    static CQuillpostDlg* dlg = [] {
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): lives until exit, past QApplication.
        auto* d = new CQuillpostDlg;
        d->Create();
        d->show();
        PeerAddress nowhere;
        nowhere.Set(0x7F000001, UnusedLoopbackPort());
        auto* list = qobject_cast<CListBox*>(d->GetDlgItem(1008));
        list->AddString("*=>  /nowhere");
        for (int i = 0; i < kWorkers; ++i) {
            const std::string name = "file-" + std::to_string(i) + ".bin";
            list->AddString(QString::fromStdString("    " + name));
            d->sending()->start_sending("/nowhere", name.c_str(), nowhere);
        }
        WaitFor([d] { return d->sending()->count_active() == 0; });
        return d;
    }();
    return *dlg;
}

void BM_DisplayPassSending(benchmark::State& state) {
    CQuillpostDlg& dlg = WindowWithSenders();
    if (dlg.sending()->count_completed() != kWorkers) {
        state.SkipWithError("the workers did not all finish");
        return;
    }
    for (auto _ : state) {
        dlg.m_lastRefresh = -1e9;
        benchmark::DoNotOptimize(dlg.RefreshStatusDisplay());
    }
    state.counters["workers"] = kWorkers;
}
BENCHMARK(BM_DisplayPassSending)->Unit(benchmark::kMillisecond);

void BM_DisplayPassReception(benchmark::State& state) {
    static CQuillpostDlg* dlg = [] {
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): lives until exit, past QApplication.
        auto* d = new CQuillpostDlg;
        d->Create();
        d->show();
        d->m_listenAddressCtrl->SetAddress(0x7F000001);
        d->SendNotify(1001, IPN_FIELDCHANGED);
        d->SetDlgItemText(1003, "0");
        d->SendNotify(1003, EN_KILLFOCUS);
        qobject_cast<QAbstractButton*>(d->GetDlgItem(1011))->click();
        if (d->listener())
            for (int i = 0; i < kWorkers; ++i)
                KnockAndLeave(d->listener()->port());
        WaitFor([d] { return d->listener() && d->listener()->count_completed() == kWorkers; });
        return d;
    }();
    if (!dlg->listener() || dlg->listener()->count_completed() != kWorkers) {
        state.SkipWithError("the receiving workers did not all finish");
        return;
    }
    for (auto _ : state) {
        dlg->m_lastRefresh = -1e9;
        benchmark::DoNotOptimize(dlg->RefreshStatusDisplay());
    }
    state.counters["workers"] = kWorkers;
}
BENCHMARK(BM_DisplayPassReception)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir work;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, work.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, work.path());
    QDir::setCurrent(work.path());
    QApplication app(argc, argv);
    QSettings("Ornwick", "Quillpost").setValue("FirstRun", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The windows stay: their workers are done, and the process ends here.
    return 0;
}
