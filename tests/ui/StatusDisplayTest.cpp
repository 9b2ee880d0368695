/*
 * Checks how transfers are shown, first as text built from hand-made figures, then in the lists
 * and counters of a live dialog. The table tests pass their values straight to the two formatters
 * and to ShownSize and need no window. The dialog tests let workers run under Pump until a count
 * is reached, then redraw and read the controls back. Redraws are limited by time, so
 * m_lastRefresh is moved into the past wherever one must come at once. The final test runs the
 * dialog's own modal loop and counts its idle passes.
 */
#include <cstring>

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

#include "engine/FileRecord.h"
#include "engine/PerfClock.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiFixture.h"
#include "ui/StatusLines.h"

using uitest::Lines;
using uitest::Pump;

namespace {

enum class Side { Sending, Reception };

// Figures of a transfer still under way: both outcome flags keep their defaults. The wrappers
// below take such a value and change the outcome or the peer, so table rows can be built by
// nesting calls.
TransferFigures Figures(int64_t bytes, int64_t size, const std::string& name) {
    TransferFigures f;
    f.bytes = bytes;
    f.size = size;
    f.name = name;
    f.state_name = "RUNNING";
    return f;
}

// The byte counts stay 0 because a failed line shows the state and the name in their place. The
// flag, not the state, selects that form: the receiver_failed row fails in state COMPLETED.
TransferFigures Failed(const char* state, const std::string& name) {
    TransferFigures f = Figures(0, 0, name);
    f.failed = true;
    f.state_name = state;
    return f;
}

// The flag decides the percentage of an empty file: 0/0 bytes reads 100% once succeeded and 0%
// before.
TransferFigures Succeeded(TransferFigures f) {
    f.succeeded = true;
    f.state_name = "COMPLETED";
    return f;
}

// The address is in host byte order, so 0xC0A80105 is printed as 192.168.1.5.
TransferFigures From(TransferFigures f, uint32_t address, uint16_t port) {
    f.peer_address = address;
    f.peer_port = port;
    return f;
}

struct LineCase {
    const char* label;
    Side side;
    TransferFigures figures;
    std::string expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing case is reported by
// its label and not as a dump of bytes. It has to stay in the namespace of LineCase.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.label;
}

// A client on 127.0.0.1 that sends a record and some bytes, then half-closes
// and waits for the receiver's close.
class RawSender {
public:
    // The announced size is separate from the bytes sent, so a test can promise 10 bytes and
    // deliver 3. When the connection fails, ok() stays false, and a test must check it before
    // waiting for the receiver.
    RawSender(uint16_t port, const char* name, int32_t announced, const std::string& bytes) {
        fd_ = rawpeer::Connect(port);
        if (fd_ < 0)
            return;
        // The system picks this port, and the reception line shows it as the peer's port, so the
        // test has to ask for it to know the expected text.
        local_port_ = rawpeer::LocalPort(fd_);
        ok_ =
            rawpeer::SendAll(fd_, rawpeer::Record(name, static_cast<uint32_t>(announced)) + bytes);
        // Ends the outgoing stream while the socket stays open. The receiver can then tell that no
        // more bytes will come, which is what exposes a file shorter than announced.
        rawpeer::HalfClose(fd_);
    }
    ~RawSender() { ::close(fd_); }
    bool ok() const { return ok_; }
    uint16_t local_port() const { return local_port_; }

private:
    int fd_ = -1;
    bool ok_ = false;
    uint16_t local_port_ = 0;
};

} // namespace

class DisplayLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(DisplayLine, IsFormattedAsShown) {
    const LineCase& c = GetParam();
    const std::string line =
        c.side == Side::Sending ? FormatSendingLine(c.figures) : FormatReceptionLine(c.figures);
    EXPECT_EQ(line, c.expected);
}

// Percentages are rounded and padded to three places: 2/3 is 66.7 and shows as " 67%". Sending
// lines end after 63 characters and reception lines after 255, even inside the name. "@  50% 1/2
// bytes <" takes 18 characters, so 45 of the 80 n's remain and the closing bracket is lost; the
// failed line's prefix takes 13 and leaves 50.
INSTANTIATE_TEST_SUITE_P(
    Table, DisplayLine,
    ::testing::Values(
        LineCase{"quarter", Side::Sending, Figures(1024, 4096, "a.bin"),
                 "@  25% 1024/4096 bytes <a.bin>"},
        LineCase{"rounded", Side::Sending, Figures(2, 3, "a"), "@  67% 2/3 bytes <a>"},
        LineCase{"whole", Side::Sending, Succeeded(Figures(4096, 4096, "a.bin")),
                 "@ 100% 4096/4096 bytes <a.bin>"},
        LineCase{"no_size_yet", Side::Sending, Figures(0, 0, "a.bin"), "@   0% 0/0 bytes <a.bin>"},
        LineCase{"finished_empty_file", Side::Sending, Succeeded(Figures(0, 0, "e")),
                 "@ 100% 0/0 bytes <e>"},
        LineCase{"beyond_32_bits", Side::Sending, Figures(3221225472LL, 6442450944LL, "big"),
                 "@  50% 3221225472/6442450944 bytes <big>"},
        LineCase{"sender_failed", Side::Sending, Failed("CONNECTING_TO_DESTINATION", "a.bin"),
                 "@ CONNECTING_TO_DESTINATION -- a.bin"},
        LineCase{"sender_cut_at_63", Side::Sending, Figures(1, 2, std::string(80, 'n')),
                 ("@  50% 1/2 bytes <" + std::string(80, 'n')).substr(0, 63)},
        LineCase{"failed_sender_cut_at_63", Side::Sending, Failed("RUNNING", std::string(80, 'n')),
                 ("@ RUNNING -- " + std::string(80, 'n')).substr(0, 63)},
        LineCase{"receiver", Side::Reception, From(Figures(512, 1024, "r.txt"), 0xC0A80105, 1234),
                 "@  50% 512/1024 bytes [r.txt]<-[192.168.1.5::1234]"},
        LineCase{"receiver_before_record", Side::Reception,
                 From(Figures(0, 0, "<unknown>"), 0x7F000001, 40000),
                 "@   0% 0/0 bytes [<unknown>]<-[127.0.0.1::40000]"},
        LineCase{"receiver_failed", Side::Reception, Failed("COMPLETED", "r.txt"),
                 "@ COMPLETED -- [r.txt]"},
        LineCase{"receiver_cut_at_255", Side::Reception,
                 From(Figures(1, 1, std::string(250, 'r')), 0x7F000001, 1),
                 ("@ 100% 1/1 bytes [" + std::string(250, 'r')).substr(0, 255)}),
    [](const auto& info) { return std::string(info.param.label); });

// low_bits is the size as the record carries it, modulo 4 GiB. The shown size is the smallest
// low_bits + n * 4 GiB that is not below bytes.
struct SizeCase {
    uint32_t low_bits;
    int64_t bytes;
    int64_t shown;
};

class ShownSizeRows : public ::testing::TestWithParam<SizeCase> {};

// Regression: a received file of 4.5 GiB read "@ 900% 4831838208/536870912 bytes".
TEST_P(ShownSizeRows, IsTheSmallestSizeWithTheRecordsBitsNotBelowWhatArrived) {
    EXPECT_EQ(ShownSize(GetParam().low_bits, GetParam().bytes), GetParam().shown);
}

// The 64-bit type matters for the multiples below: 4 * kGiB would overflow a 32-bit int.
constexpr int64_t kGiB = int64_t{1} << 30;

// The rows sit on both sides of each step. With low bits of 512 MiB, exactly 512 MiB received
// still shows 512 MiB, one byte more shows 4.5 GiB, and one byte past 4.5 GiB shows 8.5 GiB. Low
// bits of 0 mean an empty file until the first byte arrives, then 4 GiB. In the last row 4 GiB - 1
// is one byte too small for the 4 GiB received, so the size goes up to 8 GiB - 1.
INSTANTIATE_TEST_SUITE_P(Rows, ShownSizeRows,
                         ::testing::Values(SizeCase{4096, 1024, 4096}, SizeCase{0, 0, 0},
                                           SizeCase{0x20000000u, 0x20000000, 0x20000000},
                                           SizeCase{0x20000000u, 0x20000001, 4 * kGiB + kGiB / 2},
                                           SizeCase{0x20000000u, 4831838208LL, 4831838208LL},
                                           SizeCase{0x20000000u, 4831838209LL, 8 * kGiB + kGiB / 2},
                                           SizeCase{0u, 1, 4 * kGiB},
                                           SizeCase{0xFFFFFFFFu, 4 * kGiB, 8 * kGiB - 1}),
                         testsupport::named_by([](const SizeCase& c) {
                             return std::to_string(c.low_bits) + " low bits " +
                                    std::to_string(c.bytes) + " bytes";
                         }));

// Joins ShownSize to the formatter. The size is worked out from the bytes, so bytes must be set
// first; 536870912 low bits and 4831838208 bytes give a size equal to the bytes, hence 100%.
TEST(ShownSizeLine, ABigReceivedFileNeverReadsPastItsSize) {
    TransferFigures f;
    f.bytes = 4831838208LL;
    f.size = ShownSize(536870912u, f.bytes);
    f.name = "disk.img";
    f.succeeded = true;
    f.peer_address = 0x7F000001;
    f.peer_port = 5000;
    EXPECT_EQ(FormatReceptionLine(f),
              "@ 100% 4831838208/4831838208 bytes [disk.img]<-[127.0.0.1::5000]");
}

class StatusDisplay : public UiTest {
protected:
    // The base set-up and Start come first because dlg is used right after them. A pause of 0
    // keeps Send Files from waiting between the forty starts of the scrolling test.
    void SetUp() override {
        UiTest::SetUp();
        Start();
        dlg->m_sendPauseMs = 0;
    }
    // Puts the last refresh so far back that the interval is over whatever the clock reads. The
    // ASSERT leaves only this helper, so a caller goes on after a failed redraw.
    void Redraw() {
        dlg->m_lastRefresh = -1e9;
        ASSERT_TRUE(dlg->RefreshStatusDisplay());
    }
    // A counter that has not been written yet reads as an empty string, which tells "left alone"
    // from "0".
    QString Counter(int id) const { return CDialog::WindowText(dlg->GetDlgItem(id)); }
};

TEST_F(StatusDisplay, TheRecordsSizeGivesWayToTheSendersRealFileSize) {
    testsupport::write_file(tmp.file("ten"), "0123456789");
    PeerAddress nowhere;
    // No one listens on this port, so the worker fails while connecting. Its snapshot must still
    // hold the file's 10 bytes, though none were sent.
    nowhere.Set(0x7F000001, uitest::UnusedPort());
    dlg->sending()->start_sending(tmp.path().c_str(), "ten", nowhere);
    ASSERT_TRUE(Pump([&] { return dlg->sending()->count_completed() == 1; }));
    const vell::worker_snapshot w = dlg->sending()->at(0)->snapshot();
    // The sender's snapshot holds its file's whole size (past 4 GiB too, which
    // the engine's snapshot test covers); the record has only the low 32 bits.
    EXPECT_EQ(TakeFigures(w).size, 10);
    EXPECT_TRUE(TakeFigures(w).failed);
    EXPECT_STREQ(TakeFigures(w).state_name, "CONNECTING_TO_DESTINATION");
}

TEST_F(StatusDisplay, WithoutWorkersTheCountersShowZeroAndNoLineChanges) {
    // A header without files gives the redraw a line that it could wrongly change or remove.
    uitest::List(*dlg, IDC_SENDING_LIST)->AddString("*=>  /x");
    Redraw();
    EXPECT_EQ(Lines(*dlg, IDC_SENDING_LIST), QStringList{"*=>  /x"});
    EXPECT_EQ(Counter(IDC_SEND_ACTIVE), "0");
    EXPECT_EQ(Counter(IDC_SEND_COMPLETED), "0");
    EXPECT_EQ(Counter(IDC_SEND_MEAN_ACTIVE), "0.0");
    EXPECT_EQ(Counter(IDC_SEND_MEAN_COMPLETED), "0.0");
    // No listener: the reception side is left as it is.
    EXPECT_EQ(Counter(IDC_RECEIVE_ACTIVE), "");
    // Once a listener exists the reception counters are written too, and a mean over no workers
    // reads 0.0.
    ASSERT_NE(ListenOnLoopback(*dlg), 0);
    Redraw();
    EXPECT_TRUE(Lines(*dlg, IDC_RECEPTION_LIST).isEmpty());
    EXPECT_EQ(Counter(IDC_RECEIVE_ACTIVE), "0");
    EXPECT_EQ(Counter(IDC_RECEIVE_COMPLETED), "0");
    EXPECT_EQ(Counter(IDC_RECEIVE_MEAN_ACTIVE), "0.0");
    EXPECT_EQ(Counter(IDC_RECEIVE_MEAN_COMPLETED), "0.0");
}

TEST_F(StatusDisplay, AReceivedFileShowsItsPeerAndABrokenOneItsState) {
    const uint16_t port = ListenOnLoopback(*dlg);
    ASSERT_NE(port, 0);
    {
        // The block keeps the sender's socket open until its line has been checked; its destructor
        // then closes it before the next sender starts.
        RawSender whole(port, "r.txt", 5, "hello");
        ASSERT_TRUE(whole.ok());
        ASSERT_TRUE(Pump([&] { return dlg->listener()->count_completed() == 1; }));
        Redraw();
        ASSERT_EQ(Lines(*dlg, IDC_RECEPTION_LIST).size(), 1);
        EXPECT_EQ(Lines(*dlg, IDC_RECEPTION_LIST)[0].toStdString(),
                  "@ 100% 5/5 bytes [r.txt]<-[127.0.0.1::" + std::to_string(whole.local_port()) +
                      "]");
    }
    {
        // Three of ten announced bytes arrive before the end of the stream. The receiver still
        // reaches COMPLETED, so the line reports a failure in that state.
        RawSender broken(port, "cut.txt", 10, "abc");
        ASSERT_TRUE(broken.ok());
        ASSERT_TRUE(Pump([&] { return dlg->listener()->count_completed() == 2; }));
        Redraw();
        ASSERT_EQ(Lines(*dlg, IDC_RECEPTION_LIST).size(), 2);
        EXPECT_EQ(Lines(*dlg, IDC_RECEPTION_LIST)[1], "@ COMPLETED -- [cut.txt]");
    }
    EXPECT_EQ(Counter(IDC_RECEIVE_ACTIVE), "0");
    // A broken transfer counts as completed as well, so this counter means ended, not succeeded.
    EXPECT_EQ(Counter(IDC_RECEIVE_COMPLETED), "2");
    EXPECT_EQ(testsupport::read_file(dlg->m_downloadFolder + "/r.txt"), "hello");
}

TEST_F(StatusDisplay, ARedrawKeepsTheFirstVisibleLine) {
    // The scroll position is only meaningful once the list has its real size, so the window is
    // shown and exposed first.
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    SendTo(*dlg, 0x7F000001, uitest::UnusedPort());
    CListBox* list = uitest::List(*dlg, IDC_SENDING_LIST);
    list->AddString(QString::fromStdString("*=>  " + tmp.path()));
    // Forty file lines and the header are more than the list shows at once, so there is something
    // to scroll.
    for (int i = 0; i < 40; ++i) {
        testsupport::write_file(tmp.file("f" + std::to_string(i)), "x");
        list->AddString(QString::fromStdString("    f" + std::to_string(i)));
    }
    dlg->SendNotify(IDC_SEND_FILES, BN_CLICKED);
    ASSERT_TRUE(Pump([&] { return dlg->sending()->count_completed() == 40; }));
    // A row in the middle reveals both a jump to the top and a jump to the end.
    list->SetTopIndex(15);
    ASSERT_EQ(list->GetTopIndex(), 15);
    Redraw();
    EXPECT_EQ(list->GetTopIndex(), 15);
    ASSERT_EQ(list->GetCount(), 41);
    EXPECT_EQ(list->GetText(0).toStdString(), "*=>  " + tmp.path());
    // Progress lines replace the file lines in place, below the header: f0 stays in row 1 and f39
    // in row 40, and the count stays 41.
    EXPECT_EQ(list->GetText(1), "@ CONNECTING_TO_DESTINATION -- f0");
    EXPECT_EQ(list->GetText(40), "@ CONNECTING_TO_DESTINATION -- f39");
    EXPECT_EQ(Counter(IDC_SEND_COMPLETED), "40");
}

TEST_F(StatusDisplay, RedrawsWaitForTheRefreshIntervalUnlessACommandRan) {
    EXPECT_TRUE(dlg->RefreshStatusDisplay()); // the first pass redraws at once
    EXPECT_FALSE(dlg->RefreshStatusDisplay());
    // A command makes the next refresh due at once, but only that one: the call after it is
    // refused again.
    dlg->SendNotify(IDC_CLEAR_FILES, BN_CLICKED);
    EXPECT_TRUE(dlg->RefreshStatusDisplay());
    EXPECT_FALSE(dlg->RefreshStatusDisplay());
    // 1.5 s ago is past the refresh interval of 1 s, so time alone makes this redraw due.
    dlg->m_lastRefresh = vell::PerfClock::Instance().Elapsed() - 1.5;
    EXPECT_TRUE(dlg->RefreshStatusDisplay());
}

// The main dialog with its idle passes counted.
class WatchedDlg : public CQuillpostDlg {
public:
    int passes = 0;
    // The numbers of the passes that redrew, counted from 1 like passes.
    std::vector<int> redraw_passes;
    // Runs at the end of a pass, after both records above are up to date.
    std::function<void()> after_pass;

protected:
    bool OnKickIdle(long count) override {
        ++passes;
        // A redraw shows itself only by a new m_lastRefresh, so the value is compared across the
        // base class's pass.
        const double before = m_lastRefresh;
        const bool more = CQuillpostDlg::OnKickIdle(count);
        if (m_lastRefresh != before)
            redraw_passes.push_back(passes);
        if (after_pass)
            after_pass();
        return more;
    }
};

TEST_F(StatusDisplay, NoPassWhileAMessageBoxIsOpenAndTheFirstAfterItRedraws) {
    // Destroys the fixture's dialog first, which leaves the watched one as the only main dialog.
    dlg.reset();
    WatchedDlg d;
    ASSERT_TRUE(d.Create());
    // With passes about 1 ms apart, many fit into one refresh interval, so the pass that redraws
    // can be told exactly.
    d.m_idleWaitMs = 1; // the refresh interval stays at 1 s
    int passes_while_open = -1;
    int passes_at_close = -1;
    bool clicked = false;
    // Runs while the message box is open. It handles events for 0.2 s, time enough for many passes
    // if the box did not hold them back.
    service.while_open = [&] {
        const int at_open = d.passes;
        const double until = vell::PerfClock::Instance().Elapsed() + 0.2;
        while (vell::PerfClock::Instance().Elapsed() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        passes_while_open = d.passes - at_open;
    };
    const double started = vell::PerfClock::Instance().Elapsed();
    d.after_pass = [&] {
        // The first redraw comes with the first pass whose wait is over.
        if (!clicked && !d.redraw_passes.empty()) {
            clicked = true;
            // Queued so that the click comes from the event loop and not from inside the idle pass
            // that is just ending.
            QTimer::singleShot(0, &d, [&] {
                // The resolver refuses the broadcast address, which brings up the message box.
                d.SetDlgItemText(IDC_HOST_NAME, "255.255.255.255");
                d.SendNotify(IDC_NAME_TO_IP, BN_CLICKED);
                // SendNotify returns after the box has closed, so this is the pass count at that
                // moment.
                passes_at_close = d.passes;
            });
        }
        // Lets three passes go by after the box, so that a surplus redraw right behind the
        // expected one would be recorded too.
        if (passes_at_close >= 0 && d.passes > passes_at_close + 2)
            d.EndDialog(IDOK);
    };
    // A deadline: if the expected passes never come, DoModal returns IDCANCEL and the test fails
    // instead of hanging.
    QTimer::singleShot(10000, &d, [&] { d.EndDialog(IDCANCEL); });
    EXPECT_EQ(d.DoModal(), IDOK);
    // Near 1 s the interval alone could cause the second redraw and the result would prove
    // nothing, so a slow run is skipped.
    if (vell::PerfClock::Instance().Elapsed() - started > 0.9)
        GTEST_SKIP() << "too slow a machine to tell the refresh interval from the box";
    ASSERT_EQ(service.boxes.size(), 1u);
    EXPECT_EQ(passes_while_open, 0);
    // Well within the refresh interval: the box's end alone brought the second
    // redraw, at the first pass after it.
    ASSERT_EQ(d.redraw_passes.size(), 2u);
    EXPECT_LE(d.redraw_passes[0], passes_at_close);
    // If the box closed at pass 7, the second redraw must be pass 8.
    EXPECT_EQ(d.redraw_passes[1], passes_at_close + 1);
}
