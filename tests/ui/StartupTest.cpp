/*
 * Opens the main window in a test folder and checks the state it starts in: field defaults,
 * transfer objects, download folder, addresses, menu, icons and the About box of a first run. Most
 * tests prepare what the window will find, call Start() and then compare controls with the members
 * behind them. The first-run tests write the stored flag themselves and create the window by hand,
 * then open a second one to see that the flag has been kept.
 */
#include <sys/stat.h>

#include <QPushButton>
#include <QSettings>

#include <gtest/gtest.h>

#include "engine/sending_bundle.h"
#include "framework/CIPAddressCtrl.h"
#include "framework/CSystemMenu.h"
#include "framework/CTreeCtrl.h"
#include "tests/ui/UiFixture.h"

namespace {
// Gives an empty string when getcwd fails, which includes a path that does not fit in 512 bytes
// with its terminator.
std::string Cwd() {
    char cwd[512] = {};
    return getcwd(cwd, sizeof cwd) ? cwd : "";
}
} // namespace

TEST_F(UiTest, StartupShowsTheDefaults) {
    Start();
    EXPECT_EQ(dlg->GetDlgItemText(IDC_DESTINATION_PORT), "20000");
    EXPECT_EQ(dlg->GetDlgItemText(IDC_LISTEN_PORT), "20000");
    EXPECT_EQ(dlg->GetDlgItemText(IDC_BLOCK_SIZE), "1024");
    EXPECT_EQ(dlg->GetDlgItemText(IDC_REFRESH_INTERVAL), "1");
    EXPECT_EQ(dlg->GetDlgItemText(IDC_HOST_NAME), "");
    EXPECT_FALSE(qobject_cast<QPushButton*>(dlg->GetDlgItem(IDC_START_LISTENING))->isChecked());
    // The members must agree with the texts above: the controls show the values that the window
    // really holds.
    EXPECT_EQ(dlg->m_blockSize, 1024);
    EXPECT_FLOAT_EQ(dlg->m_refreshInterval, 1.0f);
    EXPECT_TRUE(service.boxes.empty());
}

TEST_F(UiTest, StartupCreatesTheTransferObjectsAndTheDownloadFolder) {
    Start();
    // The folder name is resolved against the working directory at startup, so the stored path is
    // absolute.
    EXPECT_EQ(dlg->m_downloadFolder, Cwd() + "/ZADirodava");
    struct stat st {};
    ASSERT_EQ(stat(dlg->m_downloadFolder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_NE(dlg->sending(), nullptr);
    // Compares addresses, so the bundle must point at the dialog's own object; an equal copy would
    // fail.
    EXPECT_EQ(dlg->sending()->auth_data, &CQuillpostDlg::SendingAuthData());
    EXPECT_EQ(dlg->listener(), nullptr);
    // The member pointers must refer to the very controls found by ID, not to widgets of their
    // own.
    EXPECT_EQ(dlg->m_interfaceTree, dlg->GetDlgItem(IDC_INTERFACE_TREE));
    EXPECT_EQ(dlg->m_destinationCtrl, dlg->GetDlgItem(IDC_DESTINATION_ADDRESS));
    EXPECT_EQ(dlg->m_listenAddressCtrl, dlg->GetDlgItem(IDC_LISTEN_ADDRESS));
}

TEST_F(UiTest, AnExistingDownloadFolderIsReusedWithItsContent) {
    // Must come before Start(), which would otherwise create the folder itself. The relative path
    // leads to the same place as the window's.
    ASSERT_EQ(mkdir("ZADirodava", 0755), 0);
    testsupport::write_file("ZADirodava/kept.txt", "kept");
    Start();
    EXPECT_EQ(testsupport::read_file("ZADirodava/kept.txt"), "kept");
}

TEST_F(UiTest, BothAddressesAreTheLocalHostWithTheirPorts) {
    // The local address differs between machines, so it is resolved here and not written out as a
    // constant.
    PeerAddress local;
    local.ResolveLocalHost(20000);
    Start();
    EXPECT_EQ(dlg->m_destination.HostOrderAddress(), local.HostOrderAddress());
    EXPECT_EQ(dlg->m_destination.Port(), 20000);
    EXPECT_EQ(dlg->m_listenAddress.HostOrderAddress(), local.HostOrderAddress());
    EXPECT_EQ(dlg->m_listenAddress.Port(), 20000);
    uint32_t shown = 0;
    dlg->m_destinationCtrl->GetAddress(shown);
    EXPECT_EQ(shown, local.HostOrderAddress());
    dlg->m_listenAddressCtrl->GetAddress(shown);
    EXPECT_EQ(shown, local.HostOrderAddress());
}

TEST_F(UiTest, WindowMenuEndsWithASeparatorAndTheAboutEntry) {
    Start();
    CSystemMenu* menu = dlg->GetSystemMenu();
    const QStringList texts = menu->EntryTexts();
    // Guards the indexing from the end below. Four is the least that holds minimize, close, the
    // separator and the About entry.
    ASSERT_GE(texts.size(), 4);
    EXPECT_EQ(menu->EntryCommand(0), SC_MINIMIZE);
    EXPECT_EQ(menu->EntryCommand(1), SC_CLOSE);
    EXPECT_EQ(texts[texts.size() - 2], "");
    EXPECT_EQ(texts.back(), "&About Quillpost...");
    // 16 is the lowest of the commands that open the About box; the quit tests cover the rest of
    // that range.
    EXPECT_EQ(menu->EntryCommand(texts.size() - 1), 16u);
}

TEST_F(UiTest, BothWindowIconsAreTheApplicationIcon) {
    Start();
    EXPECT_FALSE(dlg->GetIcon(true).isNull());
    EXPECT_FALSE(dlg->GetIcon(false).isNull());
    EXPECT_FALSE(dlg->windowIcon().isNull());
    // Equal cache keys mean that both icons share the same data, which is stricter than looking
    // alike.
    EXPECT_EQ(dlg->OnQueryDragIcon().cacheKey(), dlg->m_hIcon.cacheKey());
}

TEST_F(UiTest, TheInterfaceTreeStartsEmptyWithNothingSelected) {
    Start();
    EXPECT_EQ(dlg->m_interfaceTree->GetSelectedItem(), nullptr);
}

// The first-run flag as it may be found.
struct FirstRunCase {
    const char* name;
    QVariant stored; // invalid: no value at all
    bool first_run;
};

class FirstRun : public UiTest, public ::testing::WithParamInterface<FirstRunCase> {};

TEST_P(FirstRun, ShowsTheAboutBoxBeforeTheMainWindowOnlyOnAFirstRun) {
    {
        // The enclosing block ends the life of this object before the window is made, so the flag
        // is written out by then. Removing it first clears any value left from before, which the
        // "missing" case depends on.
        QSettings settings("Ornwick", "Quillpost");
        settings.remove("FirstRun");
        if (GetParam().stored.isValid())
            settings.setValue("FirstRun", GetParam().stored);
    }
    AboutWatcher watcher;
    // Made by hand, not by Start(), because the watcher needs the window's address between
    // construction and Create(), where the About box appears.
    dlg = std::make_unique<CQuillpostDlg>();
    watcher.main = dlg.get();
    ASSERT_TRUE(dlg->Create());
    EXPECT_EQ(watcher.shown, GetParam().first_run ? 1 : 0);
    EXPECT_FALSE(watcher.main_was_visible);
    if (GetParam().first_run) {
        EXPECT_TRUE(watcher.text.contains("Quillpost Licence"));
    }
    // A first run leaves 1 behind; otherwise the value stays as found, so 7 remains 7. The text
    // "yes" converts to 0 and therefore counts as a first run.
    EXPECT_EQ(QSettings("Ornwick", "Quillpost").value("FirstRun").toInt(),
              GetParam().first_run ? 1 : GetParam().stored.toInt());

    // The next start is not a first run.
    dlg.reset();
    CQuillpostDlg second;
    ASSERT_TRUE(second.Create());
    // The count runs on across both windows, so an unchanged number means that the second one
    // showed no About box.
    EXPECT_EQ(watcher.shown, GetParam().first_run ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, FirstRun,
                         ::testing::Values(FirstRunCase{"missing", QVariant(), true},
                                           FirstRunCase{"zero", QVariant(0), true},
                                           FirstRunCase{"text", QVariant("yes"), true},
                                           FirstRunCase{"one", QVariant(1), false},
                                           FirstRunCase{"seven", QVariant(7), false}),
                         [](const auto& info) { return std::string(info.param.name); });
