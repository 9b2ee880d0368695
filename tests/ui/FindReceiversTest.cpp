// The window menu's discovery entries, offscreen, with a browser that the
// test feeds instead of the mDNS daemon.
#include <algorithm>
#include <memory>
#include <mutex>

#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "discovery/ServiceText.h"
#include "framework/CSystemMenu.h"
#include "secure/ConfigFolder.h"
#include "secure/TrustList.h"
#include "tests/ui/SecureUiFixture.h"
#include "tests/ui/UiFixture.h"
#include "ui/CFindReceiversDlg.h"
#include "ui/QuillpostIds.h"
#include "ui/ReceiverDiscovery.h"

namespace {

using namespace quillpost::discovery;

// A browser whose snapshot the test sets; shared with the dialog that uses it.
class FakeBrowser : public ServiceBrowser {
public:
    // Returns a copy made under the lock, so a later Set or Restart does not alter a snapshot the
    // caller already holds.
    BrowseSnapshot snapshot() const override {
        std::lock_guard<std::mutex> lock(mutex);
        return current;
    }
    // Acts like a new search: earlier results vanish at once and the state goes back to searching.
    // The count in restarts lets a test see that the request got through.
    void Restart() override {
        std::lock_guard<std::mutex> lock(mutex);
        ++restarts;
        current.services.clear();
        current.state = BrowseState::kSearching;
        ++current.generation;
    }
    // Replaces the whole list rather than adding to it. The generation grows here and in Restart,
    // so two snapshots with a change between them differ in it even if their services are equal.
    void Set(BrowseState state, std::vector<FoundService> services) {
        std::lock_guard<std::mutex> lock(mutex);
        current.state = state;
        current.services = std::move(services);
        ++current.generation;
    }
    // Mutable because snapshot() is const and still has to lock.
    mutable std::mutex mutex;
    BrowseSnapshot current;
    int restarts = 0;
};

// Owned by the dialog's call; the test keeps a view of it.
class BrowserHandle : public ServiceBrowser {
public:
    // The browser factory has to give away a unique_ptr, so it gives away this forwarder while the
    // fake stays with the fixture. It holds a plain reference, so the fake must outlive it.
    explicit BrowserHandle(FakeBrowser& fake) : fake_(fake) {}
    BrowseSnapshot snapshot() const override { return fake_.snapshot(); }
    void Restart() override { fake_.Restart(); }

private:
    FakeBrowser& fake_;
};

// Builds an entry as if it had been found on the network. The address is in host order, so
// 0x0A000105 stands for 10.0.1.5. The TXT data is built without a device id; tests that need one
// replace txt afterwards.
FoundService Receiver(const std::string& name, const std::string& host, uint32_t address,
                      uint16_t port) {
    FoundService s;
    s.name = name;
    s.host_name = host;
    s.interface_name = "eth9";
    s.interface_index = 9999; // no such interface here: no subnet to compare
    s.address = address;
    s.port = port;
    s.txt = ParseTxt(BuildTxt());
    return s;
}

// Starts the dialog with the fake browser behind it and drives the modal Find Receivers dialog
// from inside its own event loop.
class FindReceiversTest : public UiTest {
protected:
    // The factory can only be set once Start() has created the dialog, and it must be set before
    // Find opens the list. Each browser it makes reads the same fake, so a test may call Set
    // before or while the dialog is open.
    void StartWithFake() {
        Start();
        dlg->discovery()->SetBrowserFactory(
            [this] { return std::make_unique<BrowserHandle>(fake); });
    }
    // Runs the menu entry; act runs with the dialog open.
    void Find(const std::function<void(CFindReceiversDlg&)>& act) {
        // The menu command below does not return while the modal dialog is open, so the work is
        // queued first and runs from the dialog's event loop. Capturing act by reference holds
        // because Find is still on the stack at that time.
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<CFindReceiversDlg*>(QApplication::activeModalWidget());
            // An ASSERT in this lambda leaves only the lambda. One that fails inside act leaves
            // only act, so the reject() below still closes the dialog and the test does not hang.
            ASSERT_NE(d, nullptr);
            act(*d);
            if (d->isVisible())
                d->reject();
        });
        dlg->SendSysCommand(IDM_FINDRECEIVERS);
    }
    static QListWidget* List(CFindReceiversDlg& d) {
        return d.findChild<QListWidget*>("receivers");
    }
    // The trust list in the test's XDG_CONFIG_HOME (tmp/config) holds one
    // device, named "desk".
    void TrustAsDesk(const quillpost::secure::DeviceId& id) {
        // Written straight to disk, so it has to happen before the window under test looks for
        // trusted devices. The folder must exist before Save. A failed ASSERT leaves only this
        // function, which is why callers check HasFatalFailure() afterwards.
        quillpost::secure::TrustList list;
        list.Add({id, "desk", 1});
        std::string error;
        ASSERT_TRUE(quillpost::secure::MakePrivateFolder(tmp.file("config/quillpost"), error))
            << error;
        ASSERT_TRUE(
            list.Save(quillpost::secure::TrustList::PathIn(tmp.file("config/quillpost")), error))
            << error;
    }
    FakeBrowser fake;
};

TEST_F(FindReceiversTest, TheEntriesSitAboveAboutAndAnnounceIsCheckable) {
    StartWithFake();
    const QStringList texts = dlg->GetSystemMenu()->EntryTexts();
    const qsizetype about = texts.indexOf("&About Quillpost...");
    // Covers a missing entry too, since indexOf then gives -1, and keeps the index about - 3 from
    // going below 0.
    ASSERT_GE(about, 3);
    EXPECT_EQ(texts[about - 2], "A&nnounce This Receiver");
    EXPECT_EQ(texts[about - 3], "&Find Receivers...");
    EXPECT_FALSE(dlg->GetSystemMenu()->IsChecked(IDM_ANNOUNCE));
}

TEST_F(FindReceiversTest, UseFillsDestinationAndPortWithTheValuesShownAndSendsNothing) {
    StartWithFake();
    // Kept to prove that the address really changes and was not the expected one from the start.
    const uint32_t original = dlg->m_destination.HostOrderAddress();
    fake.Set(BrowseState::kAllForNow,
             {Receiver("Quillpost on desk", "desk.local", 0x0A000105, 20123)});
    Find([&](CFindReceiversDlg& d) {
        // The list is filled while events are processed, so the test waits for the row before
        // reading or selecting it.
        ASSERT_TRUE(uitest::Pump([&] { return List(d)->count() == 1; }));
        const QString line = d.Lines().at(0);
        EXPECT_TRUE(line.contains("10.0.1.5:20123")) << line.toStdString();
        EXPECT_TRUE(line.contains("desk.local")) << line.toStdString();
        List(d)->setCurrentRow(0);
        d.findChild<QPushButton*>("use")->click();
    });
    EXPECT_NE(dlg->m_destination.HostOrderAddress(), original);
    EXPECT_EQ(dlg->m_destination.HostOrderAddress(), 0x0A000105u);
    EXPECT_EQ(dlg->m_destination.Port(), 20123);
    // The stored destination is not enough: the address control and the port field must show the
    // same values, or a later exchange from the controls could undo the choice.
    uint32_t shown = 0;
    dlg->m_destinationCtrl->GetAddress(shown);
    EXPECT_EQ(shown, 0x0A000105u);
    EXPECT_EQ(Edit(1002)->text(), "20123");
    EXPECT_EQ(dlg->sending()->count(), 0);
}

TEST_F(FindReceiversTest, TheListFillsLiveFlagsSuspectEntriesAndEscapesNames) {
    StartWithFake();
    fake.Set(BrowseState::kSearching, {});
    Find([&](CFindReceiversDlg& d) {
        auto* status = d.findChild<QLabel*>("status");
        EXPECT_TRUE(status->text().startsWith("Searching")) << status->text().toStdString();
        // Each entry is there for one rule: two hosts share a name, "Quillpost on lab" comes from
        // a host called other, and the last name holds an escape byte. Sorted by character code,
        // the order becomes Quillpost, Shared, Shared, bad.
        fake.Set(BrowseState::kAllForNow,
                 {Receiver("Shared", "one.local", 0x0A000001, 1),
                  Receiver("Shared", "two.local", 0x0A000002, 2),
                  Receiver("Quillpost on lab", "other.local", 0x0A000003, 3),
                  Receiver("bad\x1b[2Jname", "three.local", 0x0A000004, 4)});
        ASSERT_TRUE(uitest::Pump([&] { return List(d)->count() == 4; }));
        const QStringList lines = d.Lines();
        // Sorted by name: upper case first.
        EXPECT_TRUE(lines[0].contains("name does not match its host")) << lines[0].toStdString();
        EXPECT_TRUE(lines[1].contains("same name on several hosts"));
        EXPECT_TRUE(lines[2].contains("same name on several hosts"));
        // The escape byte must appear as the four characters \x1b, so a name from the network
        // cannot put control characters into the list.
        EXPECT_TRUE(lines[3].startsWith("bad\\x1b[2Jname")) << lines[3].toStdString();
        // Refresh starts over; a double-click uses an entry too.
        d.findChild<QPushButton*>("refresh")->click();
        // The click runs its handler before returning, so the restart and the emptied list are
        // checked without pumping.
        EXPECT_EQ(fake.restarts, 1);
        EXPECT_EQ(List(d)->count(), 0);
        fake.Set(BrowseState::kAllForNow, {Receiver("Only", "only.local", 0x0A000009, 9)});
        ASSERT_TRUE(uitest::Pump([&] { return List(d)->count() == 1; }));
        QListWidgetItem* item = List(d)->item(0);
        // Emitting the signal by hand does not select the row as a real mouse press would, so the
        // row is made current first.
        List(d)->setCurrentItem(item);
        emit List(d)->itemDoubleClicked(item);
    });
    EXPECT_EQ(dlg->m_destination.HostOrderAddress(), 0x0A000009u);
    EXPECT_EQ(dlg->m_destination.Port(), 9);
}

// Regression: a warning was cut at the list's width ("[name does not m"), and
// the status read "1 receiver(s) found.".
TEST_F(FindReceiversTest, EveryWarningIsReadableAndTheCountIsSingularOrPlural) {
    StartWithFake();
    // The name claims a long host name while the host is bench-7, which gives the mismatch warning
    // next to text long enough to fill the line.
    fake.Set(BrowseState::kAllForNow, {Receiver("Quillpost on a-rather-long-laboratory-name",
                                                "bench-7.local", 0x0A000003, 20003)});
    Find([&](CFindReceiversDlg& d) {
        // Widths and item rectangles are only meaningful once the window has been shown and laid
        // out.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        ASSERT_TRUE(uitest::Pump([&] { return List(d)->count() == 1; }));
        auto* status = d.findChild<QLabel*>("status");
        EXPECT_EQ(status->text(), "1 receiver found.");
        QListWidget* list = List(d);
        QListWidgetItem* item = list->item(0);
        // An entry may take several lines. The search wants the whole warning within one of them,
        // so a warning broken across two lines fails as well.
        const QStringList lines = item->text().split('\n');
        const QString warning = "[name does not match its host]";
        const auto at = std::find_if(lines.begin(), lines.end(),
                                     [&](const QString& l) { return l.contains(warning); });
        ASSERT_NE(at, lines.end()) << item->text().toStdString();
        const QFontMetrics metrics(list->font());
        const QRect shown = list->visualItemRect(item);
        // The line with the warning must fit the visible width, and the row must be tall enough
        // for all its lines; otherwise text would be cut at the side or at the bottom.
        EXPECT_LE(metrics.horizontalAdvance(*at), list->viewport()->width());
        EXPECT_GE(shown.height(), static_cast<int>(lines.size()) * metrics.height());
        fake.Set(BrowseState::kAllForNow, {Receiver("One", "one.local", 0x0A000001, 1),
                                           Receiver("Two", "two.local", 0x0A000002, 2)});
        ASSERT_TRUE(uitest::Pump([&] { return List(d)->count() == 2; }));
        EXPECT_EQ(status->text(), "2 receivers found.");
    });
}

TEST_F(FindReceiversTest, WithNoDaemonTheStatusSaysSoAndCancelChangesNothing) {
    StartWithFake();
    const uint32_t before = dlg->m_destination.HostOrderAddress();
    fake.Set(BrowseState::kNoDaemon, {});
    Find([&](CFindReceiversDlg& d) {
        // The state was set before the dialog opened, so its first status text already has to
        // reflect it.
        EXPECT_TRUE(d.findChild<QLabel*>("status")->text().contains("No mDNS daemon"));
        EXPECT_FALSE(d.findChild<QPushButton*>("use")->isEnabled());
        d.findChild<QPushButton*>("cancel")->click();
    });
    EXPECT_EQ(dlg->m_destination.HostOrderAddress(), before);
}

TEST_F(FindReceiversTest, AnnouncingALoopbackListenerSaysWhyNot) {
    StartWithFake();
    // The check mark first records only the wish to announce. Starting the loopback listener then
    // brings one message box and clears the mark; asking again while it listens brings a second
    // box at once.
    dlg->SendSysCommand(IDM_ANNOUNCE);
    EXPECT_TRUE(dlg->GetSystemMenu()->IsChecked(IDM_ANNOUNCE));
    EXPECT_TRUE(service.boxes.empty()); // not listening yet: nothing to announce
    ListenOnLoopback(*dlg);
    ASSERT_EQ(service.boxes.size(), 1u);
    EXPECT_NE(service.boxes[0].text.find("loopback"), std::string::npos);
    // Regression: the check mark stayed on though nothing was announced.
    EXPECT_FALSE(dlg->GetSystemMenu()->IsChecked(IDM_ANNOUNCE));
    EXPECT_FALSE(dlg->discovery()->announce_wanted());
    // Asked again, it says why again and stays unchecked.
    dlg->SendSysCommand(IDM_ANNOUNCE);
    EXPECT_EQ(service.boxes.size(), 2u);
    EXPECT_FALSE(dlg->GetSystemMenu()->IsChecked(IDM_ANNOUNCE));
}

} // namespace

namespace {

TEST_F(FindReceiversTest, SecureReceiversShowTrustedNamesAndTheOnePickedIsPinned) {
    // Set before the window is created, so that it looks for its trust list in the test's folder.
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", tmp.file("config"));
    const std::string desk = SomeId(0x31).ToString();
    const std::string other = SomeId(0x32).ToString();
    TrustAsDesk(SomeId(0x31));
    if (HasFatalFailure())
        return;
    StartWithFake();
    // Takes the entry by value and swaps its TXT data for data that carries a device id.
    auto secure = [](FoundService s, const std::string& id) {
        s.txt = ParseTxt(BuildTxt(id));
        return s;
    };
    // Three cases: the trusted id, an untrusted id whose service name is the trusted name "desk",
    // and a receiver without any id. In sorted order the one without an id moves to row 1 and the
    // untrusted one to row 2.
    fake.Set(BrowseState::kAllForNow,
             {secure(Receiver("Quillpost on desk", "desk.local", 0x0A000105, 20123), desk),
              secure(Receiver("desk", "evil.local", 0x0A000106, 20124), other),
              Receiver("Quillpost on lab", "lab.local", 0x0A000107, 20125)});
    Find([&](CFindReceiversDlg& d) {
        ASSERT_TRUE(uitest::Pump([&] { return List(d)->count() == 3; }));
        const QStringList lines = d.Lines();
        EXPECT_TRUE(lines[0].contains(QString::fromStdString("trusted device \"desk\" " + desk)))
            << lines[0].toStdString();
        // Sorted by name, upper case first.
        EXPECT_FALSE(lines[1].contains("device")) << lines[1].toStdString();
        EXPECT_TRUE(lines[2].contains("not the trusted device of that name"))
            << lines[2].toStdString();
        EXPECT_TRUE(lines[2].contains(QString::fromStdString("untrusted device " + other)))
            << lines[2].toStdString();
        List(d)->setCurrentRow(0);
        d.findChild<QPushButton*>("use")->click();
    });
    EXPECT_EQ(dlg->m_destination.HostOrderAddress(), 0x0A000105u);
    EXPECT_EQ(dlg->PinnedDeviceId(), desk);
    // Picking the trusted device itself needs no confirmation.
    EXPECT_TRUE(service.boxes.empty());
    // Another destination is another receiver: the pin does not follow it.
    SendTo(*dlg, 0x0A000105, 20999);
    // The pin belongs to address and port together. Port 20999 on the same address shows no pin,
    // and going back to 20123 shows it again, so the pin is kept and not erased by the change.
    EXPECT_EQ(dlg->PinnedDeviceId(), "");
    SendTo(*dlg, 0x0A000105, 20123);
    EXPECT_EQ(dlg->PinnedDeviceId(), desk);
}

// The parameter is the button with which the message box is answered.
class FindReceiversBorrowedNameTest : public FindReceiversTest,
                                      public ::testing::WithParamInterface<int> {};

// Answered with Cancel, the window keeps its destination; with OK it takes
// the entry as the user insisted.
TEST_P(FindReceiversBorrowedNameTest, UsingAReceiverUnderATrustedNameAsksFirst) {
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", tmp.file("config"));
    TrustAsDesk(SomeId(0x41));
    if (HasFatalFailure())
        return;
    StartWithFake();
    const uint32_t before = dlg->m_destination.HostOrderAddress();
    FoundService poser = Receiver("Quillpost on desk", "desk.local", 0x0A000201, 20201);
    // The service name points to the trusted "desk", but the id is not the one stored for it.
    poser.txt = ParseTxt(BuildTxt(SomeId(0x42).ToString()));
    fake.Set(BrowseState::kAllForNow, {poser});
    // Queued before the dialog opens, because the box appears during the click on "use" inside it.
    service.answers.push_back(GetParam());
    Find([&](CFindReceiversDlg& d) {
        ASSERT_TRUE(uitest::Pump([&] { return List(d)->count() == 1; }));
        List(d)->setCurrentRow(0);
        d.findChild<QPushButton*>("use")->click();
    });
    ASSERT_EQ(service.boxes.size(), 1u);
    EXPECT_NE(service.boxes[0].text.find("trusted device \"desk\""), std::string::npos)
        << service.boxes[0].text;
    // The mask keeps only the button set, so an icon flag in the type does not matter.
    EXPECT_EQ(service.boxes[0].type & MB_TYPEMASK, MB_OKCANCEL);
    EXPECT_EQ(dlg->m_destination.HostOrderAddress(), GetParam() == IDOK ? 0x0A000201u : before);
}

INSTANTIATE_TEST_SUITE_P(Answers, FindReceiversBorrowedNameTest, ::testing::Values(IDOK, IDCANCEL),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // Ends the test names in Ok or Cancel instead of 0 or 1.
                             return std::string(info.param == IDOK ? "Ok" : "Cancel");
                         });

} // namespace
