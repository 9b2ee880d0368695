/*
 * Sends three files from one dialog to another over loopback, then checks what both windows show
 * and what reached the disk. Both dialogs listen first, because the receiver's port has to be
 * known before the sender's destination can be set. The files are then picked through a queued
 * file dialog answer and sent, and Pump waits until both sides count three completed transfers.
 * Only then are the lists, counters and file contents compared.
 */
#include <gtest/gtest.h>

#include "tests/ui/UiFixture.h"

using uitest::Lines;
using uitest::Pump;

// Two windows in one process, as two machines would run them: one sends the
// files chosen through its file dialog, the other receives them over 127.0.0.1.
class EndToEnd : public UiTest {};

TEST_F(EndToEnd, FilesChosenInOneWindowArriveWholeInTheOther) {
    std::unique_ptr<CQuillpostDlg> sender = StartIn(tmp.file("sender"));
    std::unique_ptr<CQuillpostDlg> receiver = StartIn(tmp.file("receiver"));
    ASSERT_TRUE(sender && receiver);
    ASSERT_NE(sender->m_downloadFolder, receiver->m_downloadFolder);
    for (CQuillpostDlg* d : {sender.get(), receiver.get()}) {
        d->m_sendPauseMs = 10;
        d->SetDlgItemText(IDC_REFRESH_INTERVAL, "0.001"); // taken by the next exchange
    }
    // Different listen ports: the sender listens too, on a port of its own.
    ASSERT_NE(ListenOnLoopback(*sender), 0);
    const uint16_t port = ListenOnLoopback(*receiver);
    ASSERT_NE(port, 0);
    ASSERT_NE(port, sender->listener()->port());
    SendTo(*sender, 0x7F000001, port);

    testsupport::TempDir source;
    // The sizes are 5, 0 and 3 * 1024 * 1024 + 17 = 3145745 bytes. The empty file has no content
    // to wait for, and the odd size of the last one means it cannot end on an even block boundary.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"small.txt", "hello"},
        {"empty.bin", ""},
        {"large.bin", testsupport::random_bytes(3 * 1024 * 1024 + 17, 5)}};
    FileOpenResult chosen;
    chosen.ok = true;
    chosen.folder = source.path();
    for (const auto& [name, content] : files) {
        testsupport::write_file(source.file(name), content);
        chosen.names.push_back(name);
    }
    // Queued before the click below, which opens the file dialog that takes this answer.
    service.files.push_back(chosen);
    sender->SendNotify(IDC_SELECT_FILES, BN_CLICKED);
    // One line for the folder plus one for each of the three files.
    ASSERT_EQ(Lines(*sender, IDC_SENDING_LIST).size(), 4);
    sender->SendNotify(IDC_SEND_FILES, BN_CLICKED);

    // Both counts are needed: one side can finish its last file before the other has counted it.
    ASSERT_TRUE(Pump([&] {
        sender->RefreshStatusDisplay();
        receiver->RefreshStatusDisplay();
        return receiver->listener()->count_completed() == 3 &&
               sender->sending()->count_completed() == 3;
    }));
    // Puts the last refresh far in the past, so the refresh interval has passed and the lists
    // below show the final state.
    sender->m_lastRefresh = receiver->m_lastRefresh = -1e9;
    sender->RefreshStatusDisplay();
    receiver->RefreshStatusDisplay();

    EXPECT_EQ(Lines(*sender, IDC_SENDING_LIST),
              (QStringList{QString::fromStdString("*=>  " + source.path()),
                           "@ 100% 5/5 bytes <small.txt>", "@ 100% 0/0 bytes <empty.bin>",
                           "@ 100% 3145745/3145745 bytes <large.bin>"}));
    // Only the start of each line is compared, because the text after the address is not fixed by
    // this test.
    const QStringList received = Lines(*receiver, IDC_RECEPTION_LIST);
    ASSERT_EQ(received.size(), 3);
    const char* expected[] = {
        "@ 100% 5/5 bytes [small.txt]<-[127.0.0.1::", "@ 100% 0/0 bytes [empty.bin]<-[127.0.0.1::",
        "@ 100% 3145745/3145745 bytes [large.bin]<-[127.0.0.1::"};
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(received[i].startsWith(expected[i])) << received[i].toStdString();
    for (const auto& [name, content] : files)
        EXPECT_EQ(testsupport::read_file(receiver->m_downloadFolder + "/" + name), content) << name;
    EXPECT_TRUE(testsupport::list_dir(sender->m_downloadFolder).empty());

    auto counter = [](const CQuillpostDlg& d, int id) {
        return CDialog::WindowText(d.GetDlgItem(id)).toStdString();
    };
    EXPECT_EQ(counter(*sender, IDC_SEND_ACTIVE), "0");
    EXPECT_EQ(counter(*sender, IDC_SEND_COMPLETED), "3");
    EXPECT_EQ(counter(*sender, IDC_SEND_MEAN_ACTIVE), "0.0");
    // The mean depends on timing, so it only has to be positive.
    EXPECT_GT(std::stod(counter(*sender, IDC_SEND_MEAN_COMPLETED)), 0.0);
    EXPECT_EQ(counter(*receiver, IDC_RECEIVE_ACTIVE), "0");
    EXPECT_EQ(counter(*receiver, IDC_RECEIVE_COMPLETED), "3");
    EXPECT_EQ(counter(*receiver, IDC_RECEIVE_MEAN_ACTIVE), "0.0");
    EXPECT_GT(std::stod(counter(*receiver, IDC_RECEIVE_MEAN_COMPLETED)), 0.0);
    // The sender's own listener saw nothing.
    EXPECT_EQ(counter(*sender, IDC_RECEIVE_COMPLETED), "0");
    EXPECT_TRUE(Lines(*sender, IDC_RECEPTION_LIST).isEmpty());
}
