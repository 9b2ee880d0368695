#include <QTest>

#include <gtest/gtest.h>

#include "CTreeCtrl.h"
#include "InterfaceTree.h"
#include "TextTreeSink.h"
#include "UiFixture.h"

namespace {

// The tree's items rendered as TextTreeSink renders them.
void Render(const CTreeCtrl& tree, QTreeWidgetItem* item, int depth, std::string& out) {
    out +=
        std::string(static_cast<std::size_t>(depth) * 2, ' ') + item->text(0).toStdString() + "\n";
    for (int i = 0; i < item->childCount(); ++i)
        Render(tree, item->child(i), depth + 1, out);
}

} // namespace

class InterfaceTreeDlg : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        Start();
        tree = dlg->m_interfaceTree;
        ASSERT_NE(tree, nullptr);
        // An adapter of our own, so that every kind of line is there to pick.
        adapter = tree->InsertItem("eth9 test adapter");
        HTREEITEM list = tree->InsertItem("IP Addresses", adapter);
        address = tree->InsertItem("* 10.0.0.7 - Mask: 255.0.0.0", list);
        HTREEITEM config = tree->InsertItem("Configuration", adapter);
        dhcp = tree->InsertItem("DHCP Server: 10.0.0.1", config);
        HTREEITEM dns = tree->InsertItem("DNS Servers", config);
        dns_line = tree->InsertItem("10.0.0.53", dns);
        dlg->m_listenAddressCtrl->SetAddress(0x7F000001);
        dlg->m_listenAddress.Set(0x7F000001, 20000);
    }
    void DoubleClick(HTREEITEM item) {
        tree->SelectItem(item);
        dlg->SendNotify(1025, NM_DBLCLK);
    }
    uint32_t Shown() const {
        uint32_t a = 0;
        dlg->m_listenAddressCtrl->GetAddress(a);
        return a;
    }

    CTreeCtrl* tree = nullptr;
    HTREEITEM adapter = nullptr, address = nullptr, dhcp = nullptr, dns_line = nullptr;
};

class InterfaceTreeBuild : public UiTest {};

TEST_F(InterfaceTreeBuild, FillsTheControlFromTheInventoryWithNothingSelected) {
    Start();
    CQuillpostDlg& d = *dlg;
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    CTreeCtrl* tree = d.m_interfaceTree;
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree, d.GetDlgItem(1025));

    TextTreeSink expected;
    BuildInterfaceTree(expected);
    std::string shown;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        Render(*tree, tree->topLevelItem(i), 0, shown);
    EXPECT_EQ(shown, expected.Text());
    EXPECT_EQ(tree->GetItemText(tree->GetRootItem()).toStdString(), kUserDefinedItem);
    EXPECT_EQ(tree->GetSelectedItem(), nullptr);
    EXPECT_EQ(tree->GetFirstVisibleItem(), tree->GetRootItem());
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        EXPECT_FALSE(tree->topLevelItem(i)->isExpanded());
    // The listen address control shows the listen address, not a tree pick.
    uint32_t a = 0;
    d.m_listenAddressCtrl->GetAddress(a);
    EXPECT_EQ(a, d.m_listenAddress.HostOrderAddress());
    EXPECT_TRUE(d.m_listenAddressCtrl->isEnabled());
}

TEST_F(InterfaceTreeDlg, AnAddressLineBecomesTheListenAddressWithTheTypedPort) {
    Type(1003, "30123"); // no focus loss: the handler's exchange takes it
    DoubleClick(address);
    EXPECT_FALSE(dlg->m_listenAddressCtrl->isEnabled());
    EXPECT_EQ(Shown(), 0x0A000007u);
    EXPECT_EQ(dlg->m_listenAddress.HostOrderAddress(), 0x0A000007u);
    EXPECT_EQ(dlg->m_listenAddress.Port(), 30123);
    EXPECT_EQ(dlg->m_listenPort, 30123u);

    DoubleClick(tree->GetRootItem());
    EXPECT_TRUE(dlg->m_listenAddressCtrl->isEnabled());
    EXPECT_EQ(Shown(), 0x0A000007u);
    EXPECT_EQ(dlg->m_listenAddress.HostOrderAddress(), 0x0A000007u);
}

TEST_F(InterfaceTreeDlg, OtherItemsAndNoSelectionChangeNothing) {
    dlg->m_listenAddressCtrl->setEnabled(false);
    for (HTREEITEM item : {adapter, dhcp, dns_line, static_cast<HTREEITEM>(nullptr)}) {
        DoubleClick(item);
        EXPECT_FALSE(dlg->m_listenAddressCtrl->isEnabled());
        EXPECT_EQ(Shown(), 0x7F000001u);
        EXPECT_EQ(dlg->m_listenAddress.HostOrderAddress(), 0x7F000001u);
        EXPECT_EQ(dlg->m_listenAddress.Port(), 20000);
    }
}

// A double-click as the window system delivers it: a click, then the second
// press reported as a double-click.
void MouseDoubleClick(CTreeCtrl* tree, HTREEITEM item) {
    tree->scrollToItem(item);
    const QPoint at = tree->visualItemRect(item).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

TEST_F(InterfaceTreeDlg, AMouseDoubleClickPicksAndStillExpandsAndCollapses) {
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    MouseDoubleClick(tree, adapter);
    EXPECT_TRUE(adapter->isExpanded());
    MouseDoubleClick(tree, adapter);
    EXPECT_FALSE(adapter->isExpanded());

    tree->expandAll();
    MouseDoubleClick(tree, address);
    EXPECT_EQ(dlg->m_listenAddress.HostOrderAddress(), 0x0A000007u);
    EXPECT_FALSE(dlg->m_listenAddressCtrl->isEnabled());
}

TEST_F(InterfaceTreeDlg, EnterOnAnAddressLinePicksItAsADoubleClickDoes) {
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    tree->expandAll();
    tree->setFocus();
    tree->setCurrentItem(address);
    QTest::keyClick(tree, Qt::Key_Return);
    EXPECT_EQ(dlg->m_listenAddress.HostOrderAddress(), 0x0A000007u);
    EXPECT_EQ(Shown(), 0x0A000007u);
    EXPECT_FALSE(dlg->m_listenAddressCtrl->isEnabled());
    // The key went no further: Enter on the window itself would be OK.
    EXPECT_FALSE(dlg->IsEnded());
}
