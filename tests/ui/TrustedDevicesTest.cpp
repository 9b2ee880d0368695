// The window's secure-transfer entries, offscreen: the choice kept per user,
// this device's ID, the trusted devices and trusting a refused device.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSettings>

#include "framework/CSystemMenu.h"
#include "secure/DeviceIdentity.h"
#include "secure/TrustList.h"
#include "tests/ui/SecureUiFixture.h"
#include "ui/CTrustedDevicesDlg.h"
#include "ui/SecureCommands.h"

namespace {

using quillpost::secure::DeviceId;
using quillpost::secure::TrustList;

TEST_F(SecureUiTest, TheEntriesComeBeforeDiscoveryAndSecureTransfersIsCheckable) {
    Start();
    const QStringList texts = dlg->GetSystemMenu()->EntryTexts();
    const qsizetype secure = texts.indexOf("&Secure Transfers");
    // indexOf gives -1 for an absent entry, so this has to hold before the neighbours are looked
    // up by position.
    ASSERT_GE(secure, 0) << texts.join("|").toStdString();
    EXPECT_EQ(texts.value(secure + 1), "&Trusted Devices...");
    EXPECT_GT(secure, texts.indexOf("&Close\tAlt+F4"));
#ifdef QUILLPOST_HAVE_DISCOVERY
    EXPECT_LT(secure, texts.indexOf("&Find Receivers..."));
#endif
    EXPECT_FALSE(dlg->GetSystemMenu()->IsChecked(IDM_SECURETRANSFERS));
    // Nothing secure is made until the user asks for it.
    struct stat st;
    // stat has to fail here: starting the window must not even create the folder.
    EXPECT_NE(stat(Folder().c_str(), &st), 0);
}

TEST_F(SecureUiTest, TheChoiceIsKeptPerUserAndTheKeyStaysInItsOwnFile) {
    Start();
    // Turning the entry on is what creates the folder and this device's key.
    dlg->SendSysCommand(IDM_SECURETRANSFERS);
    EXPECT_TRUE(dlg->GetSystemMenu()->IsChecked(IDM_SECURETRANSFERS));
    EXPECT_TRUE(service.boxes.empty());
    const std::string key = quillpost::secure::DeviceIdentity::KeyPath(Folder());
    struct stat st;
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    // The mask removes the file type bits; what remains must be read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A window started later shows the choice; the settings hold nothing else
    // of it, and nothing of the key.
    auto later = StartIn(tmp.file("later"));
    ASSERT_NE(later, nullptr);
    EXPECT_TRUE(later->GetSystemMenu()->IsChecked(IDM_SECURETRANSFERS));
    QSettings settings("Ornwick", "Quillpost");
    // Writes out pending changes, because the file is read directly below and not through
    // QSettings.
    settings.sync();
    std::ifstream in(settings.fileName().toStdString());
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_NE(content.str().find("SecureTransfers=true"), std::string::npos) << content.str();
    // The usual text form of a private key has this word in its first line, so its absence shows
    // that no such key was copied into the settings.
    EXPECT_EQ(content.str().find("PRIVATE"), std::string::npos) << content.str();
    // An exact list, so any further setting stored by the window fails this test until it is added
    // here.
    EXPECT_EQ(settings.allKeys(), (QStringList{"FirstRun", "SecureTransfers"}));

    later->SendSysCommand(IDM_SECURETRANSFERS);
    EXPECT_FALSE(later->GetSystemMenu()->IsChecked(IDM_SECURETRANSFERS));
    // A new settings object reads the stored value, not the state of the menu.
    EXPECT_FALSE(QSettings("Ornwick", "Quillpost").value("SecureTransfers").toBool());
}

TEST_F(SecureUiTest, AKeyFileOthersCanReadIsRefusedAndTheChoiceStaysOff) {
    std::string error;
    // Makes a valid key first, so that the file mode changed next is the one thing wrong with it.
    ASSERT_NE(quillpost::secure::DeviceIdentity::LoadOrCreate(Folder(), error), nullptr) << error;
    ASSERT_EQ(chmod(quillpost::secure::DeviceIdentity::KeyPath(Folder()).c_str(), 0644), 0);
    Start();
    dlg->SendSysCommand(IDM_SECURETRANSFERS);
    ASSERT_EQ(service.boxes.size(), 1u);
    // With a start position of 0, rfind matches only at the beginning, so this checks the prefix;
    // the reason after it may vary.
    EXPECT_EQ(service.boxes[0].text.rfind("Secure transfers cannot be turned on: ", 0), 0u)
        << service.boxes[0].text;
    EXPECT_NE(service.boxes[0].text.find("identity.key"), std::string::npos)
        << service.boxes[0].text;
    EXPECT_FALSE(dlg->GetSystemMenu()->IsChecked(IDM_SECURETRANSFERS));
    // Not even "false" is stored: a refused attempt leaves the settings as they were.
    EXPECT_FALSE(QSettings("Ornwick", "Quillpost").contains("SecureTransfers"));
}

TEST_F(SecureUiTest, TheDialogShowsThisDevicesIdAndCopiesIt) {
    Start();
    Devices([&](CTrustedDevicesDlg& d) {
        auto* own = Child<QLineEdit>(d, "own_id");
        EXPECT_TRUE(own->isReadOnly());
        std::string error;
        // Loads the identity from the same folder again. Equal IDs show that the dialog uses the
        // stored key and does not make one of its own.
        const auto identity = quillpost::secure::DeviceIdentity::LoadOrCreate(Folder(), error);
        ASSERT_NE(identity, nullptr) << error;
        EXPECT_EQ(own->text().toStdString(), identity->id().ToString());
        // Emptied first so that text from an earlier copy cannot pass for this one.
        QApplication::clipboard()->clear();
        Child<QPushButton>(d, "copy")->click();
        EXPECT_EQ(QApplication::clipboard()->text(), own->text());
    });
}

TEST_F(SecureUiTest, APastedIdIsAddedUnderItsNameAndRemoved) {
    Start();
    const DeviceId id = SomeId(0x5A);
    // Pasted as another computer may show it: lower case, no dashes, blanks around.
    QString pasted = QString::fromStdString(id.ToString()).toLower().remove('-');
    pasted = "  " + pasted + "\n";
    Devices([&](CTrustedDevicesDlg& d) {
        AddRow(d, pasted, "desk");
        ASSERT_EQ(d.TrustedLines().size(), 1);
        // The ID is shown in its full standard form, whatever form was pasted. Only the start is
        // compared, as more text may follow it.
        EXPECT_TRUE(
            d.TrustedLines()[0].startsWith("desk  -  " + QString::fromStdString(id.ToString())))
            << d.TrustedLines()[0].toStdString();
        // The field is emptied after a successful add, ready for the next ID.
        EXPECT_TRUE(Child<QLineEdit>(d, "add_id")->text().isEmpty());
    });
    ASSERT_EQ(Trusted().devices().size(), 1u);
    EXPECT_EQ(Trusted().devices()[0].id, id);
    EXPECT_EQ(Trusted().devices()[0].name, "desk");
    struct stat st;
    ASSERT_EQ(stat(TrustList::PathIn(Folder()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Devices([&](CTrustedDevicesDlg& d) {
        ASSERT_EQ(d.TrustedLines().size(), 1); // read back from the file
        auto* list = Child<QListWidget>(d, "trusted");
        // Remove works on the current row, so one has to be selected first.
        list->setCurrentRow(0);
        Child<QPushButton>(d, "remove")->click();
        EXPECT_TRUE(d.TrustedLines().isEmpty());
    });
    EXPECT_TRUE(Trusted().devices().empty());
    EXPECT_TRUE(service.boxes.empty());
}

// says is a part of the expected message, enough to tell a bad ID from a bad name.
struct BadAdd {
    std::string label;
    QString id;
    QString name;
    std::string says;
};

class SecureUiBadAddTest : public SecureUiTest, public ::testing::WithParamInterface<BadAdd> {};

TEST_P(SecureUiBadAddTest, IsRefusedWithAMessageAndNothingIsTrusted) {
    Start();
    Devices([&](CTrustedDevicesDlg& d) {
        AddRow(d, GetParam().id, GetParam().name);
        EXPECT_TRUE(d.TrustedLines().isEmpty());
    });
    ASSERT_EQ(service.boxes.size(), 1u);
    EXPECT_NE(service.boxes[0].text.find(GetParam().says), std::string::npos)
        << service.boxes[0].text;
    EXPECT_EQ(service.boxes[0].caption, "Trusted Devices");
    TrustList list;
    std::string error;
    // The result of Load is checked as well, so that a list which could not be read is not taken
    // for an empty one.
    EXPECT_TRUE(TrustList::Load(TrustList::PathIn(Folder()), list, error));
    EXPECT_TRUE(list.devices().empty());
}

// A complete, valid ID. The cases below cut or alter it, so each differs from an accepted entry in
// one respect.
const QString kWhole = QString::fromStdString(SomeId(0x11).ToString());

// NotBase32 keeps the full length and changes only the last character, as "1" is not in the Base32
// alphabet; OneCharacterShort tests the length by itself. A name of blanks counts as no name, and
// an ID is refused as a name.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecureUiBadAddTest,
    ::testing::Values(
        BadAdd{"Empty", "", "desk", "not a device ID"},
        BadAdd{"OneCharacterShort", kWhole.left(kWhole.size() - 1), "desk", "not a device ID"},
        BadAdd{"ShortForm", kWhole.left(9), "desk", "not a device ID"},
        BadAdd{"NotBase32", kWhole.left(kWhole.size() - 1) + "1", "desk", "not a device ID"},
        BadAdd{"NoName", kWhole, "  ", "Give the device a name"},
        BadAdd{"NameIsAnId", kWhole, kWhole, "may not"}),
    [](const ::testing::TestParamInfo<BadAdd>& info) { return info.param.label; });

TEST_F(SecureUiTest, ARefusedDeviceIsTrustedWithoutTypingItsId) {
    Start();
    const DeviceId stranger = SomeId(0x77);
    SecureTransfers& transfers = dlg->secure()->transfers();
    // The flag tells which side the refused device was on: false is listed as a receiver, true as
    // a sender. 0x0A000009 is 10.0.0.9.
    transfers.NoteRefused({SomeId(0x22), 0x0A000009, 40009, false, 1});
    transfers.NoteRefused({stranger, 0x0A000007, 40001, true, 2});
    Devices([&](CTrustedDevicesDlg& d) {
        const QStringList refused = d.RefusedLines();
        ASSERT_EQ(refused.size(), 2);
        // Newest first, with the whole ID and where it came from.
        EXPECT_TRUE(refused[0].startsWith(QString::fromStdString(stranger.ToString()) +
                                          "  -  sender at 10.0.0.7:40001"))
            << refused[0].toStdString();
        EXPECT_TRUE(refused[1].contains("receiver at 10.0.0.9:40009")) << refused[1].toStdString();
        Child<QListWidget>(d, "refused")->setCurrentRow(0);
        // This only copies the ID into the add field. The device is not trusted until it has a
        // name and Add is pressed.
        Child<QPushButton>(d, "trust_refused")->click();
        EXPECT_EQ(Child<QLineEdit>(d, "add_id")->text().toStdString(), stranger.ToString());
        Child<QLineEdit>(d, "add_name")->setText("lab");
        Child<QPushButton>(d, "add")->click();
        EXPECT_EQ(d.TrustedLines().size(), 1);
        EXPECT_EQ(d.RefusedLines().size(), 1); // trusted now: no longer listed
    });
    ASSERT_EQ(Trusted().devices().size(), 1u);
    EXPECT_EQ(Trusted().devices()[0].id, stranger);
    EXPECT_EQ(Trusted().devices()[0].name, "lab");
}

TEST_F(SecureUiTest, TheRefusedListKeepsOneEntryPerDeviceAndIsBounded) {
    Start();
    SecureTransfers& transfers = dlg->secure()->transfers();
    // Forty different devices fill the list to its limit. New entries go to the front and the
    // oldest fall off the end, so number 39 is first afterwards.
    for (int i = 0; i < 40; ++i)
        transfers.NoteRefused({SomeId(static_cast<uint8_t>(i)), 0x0A000001, 40000, true, i});
    EXPECT_EQ(transfers.refused().size(), SecureTransfers::kMaxRefused);
    EXPECT_EQ(transfers.refused().front().id, SomeId(39));
    // The same refusal seen again keeps its place; the device refused anew moves up.
    transfers.NoteRefused({SomeId(38), 0x0A000001, 40000, true, 100});
    EXPECT_EQ(transfers.refused().front().id, SomeId(39));
    // The port differs from the one noted for this device, so this counts as a new refusal. The
    // entry is replaced and moved to the front, not added, which is why the size below is
    // unchanged; the call before it differed in its last value alone and moved nothing.
    transfers.NoteRefused({SomeId(38), 0x0A000001, 40002, true, 101});
    EXPECT_EQ(transfers.refused().front().id, SomeId(38));
    EXPECT_EQ(transfers.refused().front().port, 40002);
    EXPECT_EQ(transfers.refused().size(), SecureTransfers::kMaxRefused);
}

} // namespace
