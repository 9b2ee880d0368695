/*
 * Presses the dialog's buttons and drops files on its list, then checks the lists, the destination
 * fields and the sending workers. The sending list is both output and input: Select Files and
 * drops write a "*=>  folder" header with indented file names below it, and Send Files reads those
 * lines back to start its workers. File choices and message boxes go through a scripted service,
 * so a test queues its choice before the click and looks at the recorded requests and boxes
 * afterwards. Sockets on the loopback address play the destinations that refuse, stay silent or
 * receive.
 */
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include "engine/FileRecord.h"
#include "framework/CIPAddressCtrl.h"
#include "tests/ui/UiFixture.h"

using uitest::Lines;
using uitest::Pump;

namespace {

// An accepted file choice. A test that queues none gets a cancelled one instead.
FileOpenResult Chosen(const std::string& folder, std::vector<std::string> names) {
    FileOpenResult r;
    r.ok = true;
    r.folder = folder;
    r.names = std::move(names);
    return r;
}

// Reads the name a worker puts in its record, which shows which file line it was started from. The
// conversion to a string stops at the first null byte, so the name must end within kNameSize.
std::string RecordName(const vell::socket_thread& w) {
    char name[vell::FileRecord::kNameSize];
    w.record_snapshot(name, nullptr);
    return name;
}

} // namespace

class TransferCommands : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        Start();
        // A short pause keeps the sending tests quick; tests that depend on the pause set their
        // own.
        dlg->m_sendPauseMs = 1;
    }
    // Sends the command without touching the button widget, so a button's checked state does not
    // change. The listening test clicks the widget itself for that reason.
    void Click(int id) { dlg->SendNotify(id, BN_CLICKED); }
    // Counts finished workers too, until a command reaps them.
    int32_t Workers() const { return dlg->sending()->count(); }
};

struct Selection {
    const char* label;
    std::string folder;
    std::vector<std::string> names;
    QStringList lines;
};

void PrintTo(const Selection& c, std::ostream* os) {
    *os << c.label;
}

class SelectFiles : public TransferCommands, public ::testing::WithParamInterface<Selection> {};

TEST_P(SelectFiles, PutsAHeaderAndOneLinePerFile) {
    // Shows that a choice replaces the list and does not add to it.
    uitest::List(*dlg, IDC_SENDING_LIST)->AddString("old line");
    service.files.push_back(Chosen(GetParam().folder, GetParam().names));
    Click(IDC_SELECT_FILES);
    EXPECT_EQ(Lines(*dlg, IDC_SENDING_LIST), GetParam().lines);
    ASSERT_EQ(service.requests.size(), 1u);
    EXPECT_EQ(service.requests[0].title, "Select files to transfer...");
    EXPECT_TRUE(service.requests[0].multi_select);
    EXPECT_TRUE(service.requests[0].existing_only);
}

// The order of the names is kept, not sorted. A trailing slash is dropped from the folder except
// for "/", which would otherwise become an empty folder name.
INSTANTIATE_TEST_SUITE_P(
    Forms, SelectFiles,
    ::testing::Values(Selection{"one", "/data/in", {"a.txt"}, {"*=>  /data/in", "    a.txt"}},
                      Selection{"several_in_order",
                                "/data/in",
                                {"c.bin", "a.txt", "b b.txt"},
                                {"*=>  /data/in", "    c.bin", "    a.txt", "    b b.txt"}},
                      Selection{
                          "trailing_slash_dropped", "/data/in/", {"a"}, {"*=>  /data/in", "    a"}},
                      Selection{"root_folder_kept", "/", {"a"}, {"*=>  /", "    a"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(TransferCommands, SelectFilesExchangesLastAlsoWhenCancelled) {
    uitest::List(*dlg, IDC_SENDING_LIST)->AddString("*=>  /kept");
    uitest::List(*dlg, IDC_RECEPTION_LIST)->AddString("@ kept");
    // Typing changes only the control. m_destinationPort follows when the command exchanges its
    // data, so 4321 below proves that the exchange ran although the choice was cancelled.
    Type(IDC_DESTINATION_PORT, "4321");
    Click(IDC_SELECT_FILES); // the script has no files: cancelled
    EXPECT_EQ(Lines(*dlg, IDC_SENDING_LIST), QStringList{"*=>  /kept"});
    EXPECT_EQ(Lines(*dlg, IDC_RECEPTION_LIST), QStringList{"@ kept"});
    EXPECT_EQ(dlg->m_destinationPort, 4321u);

    Type(IDC_DESTINATION_PORT, "4322");
    service.files.push_back(Chosen("/d", {"x"}));
    Click(IDC_SELECT_FILES);
    EXPECT_EQ(dlg->m_destinationPort, 4322u);
    // A choice empties the reception list too.
    EXPECT_TRUE(Lines(*dlg, IDC_RECEPTION_LIST).isEmpty());
}

TEST_F(TransferCommands, ClearFilesEmptiesBothListsAndKeepsActiveWorkers) {
    // A destination that queues the connection and never reads: the worker
    // stays active, waiting for the close.
    uitest::LoopbackSocket silent(true);
    SendTo(*dlg, 0x7F000001, silent.port());
    testsupport::write_file(tmp.file("a.bin"), "abc");
    PeerAddress nowhere;
    nowhere.Set(0x7F000001, uitest::UnusedPort());
    // The file does not exist and the port has no listener, so this worker ends without sending
    // and leaves a finished entry to be reaped.
    dlg->sending()->start_sending(tmp.path().c_str(), "gone.bin", nowhere);
    ASSERT_TRUE(Pump([&] { return dlg->sending()->count_completed() == 1; }));

    service.files.push_back(Chosen(tmp.path(), {"a.bin"}));
    Click(IDC_SELECT_FILES);
    // Select Files already reaped the finished worker.
    EXPECT_EQ(Workers(), 0);
    Click(IDC_SEND_FILES);
    // In this state the three bytes are out and the worker waits for the peer's close, which does
    // not come while silent is open. Clearing any earlier would make the 3/3 line below a matter
    // of timing.
    ASSERT_TRUE(
        Pump([&] { return std::string(dlg->sending()->at(0)->state_name()) == "SHUTTING_DOWN"; }));
    uitest::List(*dlg, IDC_RECEPTION_LIST)->AddString("@ reception");

    Click(IDC_CLEAR_FILES);
    EXPECT_TRUE(Lines(*dlg, IDC_SENDING_LIST).isEmpty());
    EXPECT_TRUE(Lines(*dlg, IDC_RECEPTION_LIST).isEmpty());
    // Clearing removes lines, not workers: the transfer goes on and its line comes back with the
    // next redraw.
    EXPECT_EQ(dlg->sending()->count_active(), 1);
    // Without its header the worker's line lands at the end of the empty list.
    dlg->m_lastRefresh = -100;
    ASSERT_TRUE(dlg->RefreshStatusDisplay());
    ASSERT_EQ(Lines(*dlg, IDC_SENDING_LIST).size(), 1);
    EXPECT_EQ(Lines(*dlg, IDC_SENDING_LIST)[0], "@ 100% 3/3 bytes <a.bin>");
    silent.Close(); // resets the queued connection; the worker ends
    ASSERT_TRUE(Pump([&] { return dlg->sending()->count_active() == 0; }));
}

TEST_F(TransferCommands, SendFilesWithAnEmptyListStartsNothingAndWaitsNot) {
    // A wait would hold the test far beyond its time-out.
    dlg->m_sendPauseMs = 600000;
    // The pause set above is ten minutes, so the click returns in time only if nothing is started
    // and no pause is entered.
    Click(IDC_SEND_FILES);
    EXPECT_EQ(Workers(), 0);
}

TEST_F(TransferCommands, SendFilesStartsOneWorkerPerFileLineWithItsHeadersFolder) {
    testsupport::TempDir in_a, in_b, out;
    testsupport::write_file(in_a.file("a1"), "first");
    // More than one block: at 1024 bytes a block this is four full ones and a rest of 904 bytes.
    testsupport::write_file(in_a.file("a2"), std::string(5000, 'x'));
    testsupport::write_file(in_b.file("b1"), "other folder");
    PeerAddress local;
    // Port 0 lets the system choose a free port, which listener.port() then reports.
    local.Set(0x7F000001, 0);
    vell::incoming_connection_handler listener(out.path().c_str(), local, {.block_size = 1024});
    ASSERT_FALSE(listener.setup_failed());
    SendTo(*dlg, 0x7F000001, listener.port());

    CListBox* list = uitest::List(*dlg, IDC_SENDING_LIST);
    // Six lines give three workers. The progress line between a1 and a2 is skipped without ending
    // the folder's group, blanks and a tab before a name are stripped, and the second header
    // changes the folder for b1.
    for (const std::string& line :
         {"*=>  " + in_a.path(), std::string("    a1"), std::string("@ a progress line"),
          std::string("  \t  a2"), "*=>  " + in_b.path(), std::string("    b1")})
        list->AddString(QString::fromStdString(line));
    Click(IDC_SEND_FILES);
    ASSERT_EQ(Workers(), 3);
    // Workers stand in the order of their lines, so an index can be matched to a file.
    EXPECT_EQ(RecordName(*dlg->sending()->at(0)), "a1");
    EXPECT_EQ(RecordName(*dlg->sending()->at(1)), "a2");
    EXPECT_EQ(RecordName(*dlg->sending()->at(2)), "b1");
    ASSERT_TRUE(Pump([&] { return listener.count_completed() == 3; }));
    EXPECT_EQ(testsupport::read_file(out.file("a1")), "first");
    EXPECT_EQ(testsupport::read_file(out.file("a2")), std::string(5000, 'x'));
    EXPECT_EQ(testsupport::read_file(out.file("b1")), "other folder");
    // A sender ends only after it has seen the receiver's close, which may come
    // after the receiver has already counted itself done.
    EXPECT_TRUE(Pump([&] { return dlg->sending()->count_completed() == 3; }));
}

TEST_F(TransferCommands, SendFilesAgainAfterTheProgressLinesSendsNothing) {
    testsupport::write_file(tmp.file("f"), "x");
    SendTo(*dlg, 0x7F000001, uitest::UnusedPort());
    service.files.push_back(Chosen(tmp.path(), {"f"}));
    Click(IDC_SELECT_FILES);
    Click(IDC_SEND_FILES);
    ASSERT_EQ(Workers(), 1);
    ASSERT_TRUE(Pump([&] { return dlg->sending()->count_completed() == 1; }));
    dlg->m_lastRefresh = -100;
    ASSERT_TRUE(dlg->RefreshStatusDisplay());
    EXPECT_EQ(Lines(*dlg, IDC_SENDING_LIST),
              (QStringList{QString::fromStdString("*=>  " + tmp.path()),
                           "@ CONNECTING_TO_DESTINATION -- f"}));
    // The progress line has taken the place of the file line, so the list holds a header and
    // nothing to send. The count stays 1: the finished worker is still there and no second one
    // joined it.
    Click(IDC_SEND_FILES);
    EXPECT_EQ(Workers(), 1);
}

TEST_F(TransferCommands, ListeningOnAndOffKeepsTheReceptionList) {
    const uint16_t port = ListenOnLoopback(*dlg);
    ASSERT_NE(dlg->listener(), nullptr);
    EXPECT_FALSE(dlg->listener()->setup_failed());
    EXPECT_STREQ(dlg->listener()->folder(), dlg->m_downloadFolder.c_str());
    uitest::List(*dlg, IDC_RECEPTION_LIST)->AddString("@ earlier line");

    // A real click toggles the button and sends its command. This one releases it, which removes
    // the listener.
    qobject_cast<QAbstractButton*>(dlg->GetDlgItem(IDC_START_LISTENING))->click();
    EXPECT_EQ(dlg->listener(), nullptr);
    EXPECT_EQ(Lines(*dlg, IDC_RECEPTION_LIST), QStringList{"@ earlier line"});
    // Pressed in again: a new listener on the address the rules left.
    dlg->m_listenAddress.Set(0x7F000001, port);
    qobject_cast<QAbstractButton*>(dlg->GetDlgItem(IDC_START_LISTENING))->click();
    ASSERT_NE(dlg->listener(), nullptr);
    // The same port can be bound again at once, so the first listener must have let go of it.
    EXPECT_EQ(dlg->listener()->port(), port);
}

TEST_F(TransferCommands, NameToIPSetsTheDestinationAndItsControl) {
    Type(IDC_DESTINATION_PORT, "2345");
    // The name gives only the address; the port in the destination comes from the port field typed
    // above.
    Type(IDC_HOST_NAME, "localhost");
    Click(IDC_NAME_TO_IP);
    EXPECT_TRUE(service.boxes.empty());
    uint32_t shown = 0;
    dlg->m_destinationCtrl->GetAddress(shown);
    EXPECT_EQ(shown, 0x7F000001u);
    EXPECT_EQ(dlg->m_destination.HostOrderAddress(), 0x7F000001u);
    EXPECT_EQ(dlg->m_destination.Port(), 2345);
}

TEST_F(TransferCommands, IPToNameFillsTheHostNameAndLeavesTheDestination) {
    // Only the control is changed, so a lookup that yields "localhost" must have read the address
    // from there and not from m_destination.
    dlg->m_destinationCtrl->SetAddress(0x7F000001);
    const uint32_t before = dlg->m_destination.HostOrderAddress();
    Type(IDC_HOST_NAME, "to be replaced");
    Click(IDC_IP_TO_NAME);
    EXPECT_TRUE(service.boxes.empty());
    EXPECT_EQ(dlg->m_hostName, "localhost");
    // The name has to reach both the member and the edit field; either one alone would be
    // overwritten by a later exchange.
    EXPECT_EQ(Edit(IDC_HOST_NAME)->text(), "localhost");
    EXPECT_EQ(dlg->m_destination.HostOrderAddress(), before);
}

struct ResolverFailure {
    const char* label;
    int button;
};

void PrintTo(const ResolverFailure& c, std::ostream* os) {
    *os << c.label;
}

// Runs one failure through both buttons, with both inputs set to an address that cannot be
// resolved.
class Resolver : public TransferCommands, public ::testing::WithParamInterface<ResolverFailure> {};

TEST_P(Resolver, FailureShowsTheMessageAndChangesNothing) {
    // The broadcast address is refused by the resolver in both directions.
    Type(IDC_HOST_NAME, "255.255.255.255");
    dlg->m_destinationCtrl->SetAddress(0xFFFFFFFF);
    // Differs from the address in the control, so a destination overwritten in spite of the
    // failure would be noticed.
    dlg->m_destination.Set(0x7F000001, 20000);
    Click(GetParam().button);
    ASSERT_EQ(service.boxes.size(), 1u);
    EXPECT_EQ(service.boxes[0].text, "Could not resolve host!");
    EXPECT_EQ(service.boxes[0].caption, "Host Name Resolver");
    EXPECT_EQ(service.boxes[0].type, MB_OK | MB_ICONEXCLAMATION);
    EXPECT_EQ(dlg->m_destination.HostOrderAddress(), 0x7F000001u);
    EXPECT_EQ(Edit(IDC_HOST_NAME)->text(), "255.255.255.255");
    // The typed name is in the member too: the exchange ran before the lookup failed.
    EXPECT_EQ(dlg->m_hostName, "255.255.255.255");
}

INSTANTIATE_TEST_SUITE_P(Both, Resolver,
                         ::testing::Values(ResolverFailure{"NameToIP", IDC_NAME_TO_IP},
                                           ResolverFailure{"IPToName", IDC_IP_TO_NAME}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(TransferCommands, ACloseRequestDuringSendFilesWaitsForTheLastStart) {
    testsupport::TempDir out;
    PeerAddress local;
    local.Set(0x7F000001, 0);
    vell::incoming_connection_handler listener(out.path().c_str(), local, {.block_size = 1024});
    SendTo(*dlg, 0x7F000001, listener.port());
    CListBox* list = uitest::List(*dlg, IDC_SENDING_LIST);
    list->AddString(QString::fromStdString("*=>  " + tmp.path()));
    for (const char* name : {"c1", "c2", "c3"}) {
        testsupport::write_file(tmp.file(name), name);
        list->AddString(QString("    ") + name);
    }
    // Gives the queued close request time to arrive between two starts, while the command handles
    // events.
    dlg->m_sendPauseMs = 20;
    // The window's close box, pressed while the command lets the window repaint.
    QTimer::singleShot(0, dlg.get(), [&] { dlg->SendSysCommand(SC_CLOSE); });
    Click(IDC_SEND_FILES);
    // The request was held back, not lost: by the time the click returns the dialog has ended and
    // its senders are gone.
    EXPECT_TRUE(dlg->IsEnded());
    EXPECT_EQ(dlg->sending(), nullptr);
    // All three were started before the quit path ran.
    ASSERT_TRUE(Pump([&] { return listener.count() == 3; }));
}

// Files dropped from a file manager, as the window system delivers the drop.
void DropOn(CListBox* list, const QStringList& paths) {
    // May live on the stack, because sendEvent delivers both events before this function returns.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    data.setUrls(urls);
    const QPoint at = list->viewport()->rect().center();
    // A drop follows an enter event, as in a real drag, so that the list can accept the drag
    // first. Both go to the viewport, the part of a scrolling widget that receives drops.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &drop);
}

TEST_F(TransferCommands, DroppedFilesAreListedAsSelectFilesListsThemAndSent) {
    const std::string a = tmp.path() + "/a", b = tmp.path() + "/b";
    mkdir(a.c_str(), 0755);
    mkdir(b.c_str(), 0755);
    for (const std::string& f : {a + "/one", a + "/two", b + "/three"})
        testsupport::write_file(f, "x");
    uitest::List(*dlg, IDC_SENDING_LIST)->AddString("    stale line");
    Type(IDC_HOST_NAME, "typed");
    // The paths are mixed on purpose: a file of b lies between the two of a, followed by a folder
    // and a path that does not exist. The result is grouped by folder in the order the folders
    // first appear, and the last two are left out.
    DropOn(uitest::List(*dlg, IDC_SENDING_LIST),
           {QString::fromStdString(a + "/one"), QString::fromStdString(b + "/three"),
            QString::fromStdString(a + "/two"), QString::fromStdString(a),
            QString::fromStdString(tmp.path() + "/missing")});
    EXPECT_EQ(Lines(*dlg, IDC_SENDING_LIST),
              QStringList({QString::fromStdString("*=>  " + a), "    one", "    two",
                           QString::fromStdString("*=>  " + b), "    three"}));
    // The exchange ran last, as after Select Files.
    EXPECT_EQ(dlg->m_hostName, "typed");

    uitest::LoopbackSocket peer(true);
    SendTo(*dlg, 0x7F000001, peer.port());
    Click(IDC_SEND_FILES);
    ASSERT_EQ(Workers(), 3);
    // "three" was dropped second but is listed last, and the workers follow the list.
    EXPECT_EQ(RecordName(*dlg->sending()->at(2)), "three");
}

TEST_F(TransferCommands, ADropOfNoFileChangesNothing) {
    uitest::List(*dlg, IDC_SENDING_LIST)->AddString("*=>  /kept");
    // A folder alone leaves no file to list, so the old lines must survive; clearing the list
    // before looking at the paths would lose them.
    DropOn(uitest::List(*dlg, IDC_SENDING_LIST), {QString::fromStdString(tmp.path())});
    EXPECT_EQ(Lines(*dlg, IDC_SENDING_LIST), QStringList({"*=>  /kept"}));
}
