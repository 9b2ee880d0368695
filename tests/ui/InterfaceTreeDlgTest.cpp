/*
 * Checks the dialog's interface tree in two ways: that it matches the inventory, and that picking
 * an item changes the listen address only when the item's kind calls for it. For the first,
 * BuildInterfaceTree also fills a TextTreeSink, and the control is walked in the same order and
 * compared with it. For the second, a fixture adds items with known texts and kinds, then picks
 * them by notification, mouse or Enter key. An address line sets the address and disables its
 * control, the user-defined item enables the control again, and other items do nothing.
 */
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QTest>

#include <gtest/gtest.h>

#include "framework/CTreeCtrl.h"
#include "inventory/InterfaceTree.h"
#include "inventory/TextTreeSink.h"
#include "tests/ui/UiFixture.h"
#include "ui/TreeCtrlSink.h"

namespace {

// The tree's items rendered as TextTreeSink renders them.
void Render(const CTreeCtrl& tree, QTreeWidgetItem* item, int depth, std::string& out) {
    // Two spaces for each level: an item at depth 2 starts after four spaces.
    out +=
        std::string(static_cast<std::size_t>(depth) * 2, ' ') + item->text(0).toStdString() + "\n";
    // Writes the parent before its children, in tree order, so the result can be compared as one
    // string.
    for (int i = 0; i < item->childCount(); ++i)
        Render(tree, item->child(i), depth + 1, out);
}

} // namespace

class InterfaceTreeDlg : public UiTest {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can use tree without
    // checking it.
    void SetUp() override {
        UiTest::SetUp();
        Start();
        tree = dlg->m_interfaceTree;
        ASSERT_NE(tree, nullptr);
        // An adapter of our own, so that every kind of line is there to pick,
        // added as BuildInterfaceTree adds its items.
        TreeCtrlSink sink(*tree);
        // The sink is local to SetUp, yet the tests still need the kinds later: KindOf is static
        // and reads the kind from the item itself.
        constexpr TreeItemKind kOther = TreeItemKind::kOther;
        adapter = Add(sink, nullptr, "eth9 test adapter", kOther);
        HTREEITEM list = Add(sink, adapter, "IP Addresses", kOther);
        address = Add(sink, list, "* 10.0.0.7 - Mask: 255.0.0.0", TreeItemKind::kAddressLine);
        HTREEITEM config = Add(sink, adapter, "Configuration", kOther);
        dhcp = Add(sink, config, "DHCP Server: 10.0.0.1", kOther);
        HTREEITEM dns = Add(sink, config, "DNS Servers", kOther);
        dns_line = Add(sink, dns, "10.0.0.53", kOther);
        // Adapters whose titles (their aliases) look like the other kinds.
        star_adapter = Add(sink, nullptr, "* 10.9.9.9 - Mask: 255.0.0.0", kOther);
        // Has the text of the user-defined entry but not its kind, so it must not enable the
        // address control.
        angle_adapter = Add(sink, nullptr, kUserDefinedItem, kOther);
        control_adapter = Add(sink, nullptr, "\x01* 10.8.8.8", kOther);
        dlg->m_listenAddressCtrl->SetAddress(0x7F000001);
        dlg->m_listenAddress.Set(0x7F000001, 20000);
    }
    static HTREEITEM Add(TreeCtrlSink& sink, HTREEITEM parent, const char* text,
                         TreeItemKind kind) {
        return static_cast<HTREEITEM>(sink.AddItem(parent, text, kind));
    }
    // Sends the notification directly, so it works without showing the window. The handler goes by
    // the selection, which therefore comes first; a null item stands for no selection.
    void DoubleClick(HTREEITEM item) {
        tree->SelectItem(item);
        dlg->SendNotify(IDC_INTERFACE_TREE, NM_DBLCLK);
    }
    // Reads what the control displays, which the tests compare separately from the stored
    // m_listenAddress.
    uint32_t Shown() const {
        uint32_t a = 0;
        dlg->m_listenAddressCtrl->GetAddress(a);
        return a;
    }

    CTreeCtrl* tree = nullptr;
    HTREEITEM adapter = nullptr, address = nullptr, dhcp = nullptr, dns_line = nullptr;
    HTREEITEM star_adapter = nullptr, angle_adapter = nullptr, control_adapter = nullptr;
};

// Has no extra adapters, because these tests compare the whole tree with the inventory.
class InterfaceTreeBuild : public UiTest {};

TEST_F(InterfaceTreeBuild, FillsTheControlFromTheInventoryWithNothingSelected) {
    Start();
    CQuillpostDlg& d = *dlg;
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    CTreeCtrl* tree = d.m_interfaceTree;
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree, d.GetDlgItem(IDC_INTERFACE_TREE));

    // Builds the inventory a second time, as text. The comparison relies on the machine's
    // interfaces staying the same between the two builds.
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

TEST_F(InterfaceTreeBuild, TheBuiltTreeKeepsEachItemsKind) {
    Start();
    CTreeCtrl* tree = dlg->m_interfaceTree;
    ASSERT_NE(tree, nullptr);
    TextTreeSink expected;
    BuildInterfaceTree(expected);
    std::vector<std::pair<std::string, TreeItemKind>> shown;
    // A std::function so that the lambda can call itself. It records an item before its children,
    // the order in which the expected items are listed.
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
        shown.emplace_back(item->text(0).toStdString(), TreeCtrlSink::KindOf(item));
        for (int i = 0; i < item->childCount(); ++i)
            walk(item->child(i));
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        walk(tree->topLevelItem(i));
    EXPECT_EQ(shown, expected.Items());
    // Stops the test before shown[0] is read from an empty list.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].second, TreeItemKind::kUserDefined);
}

TEST_F(InterfaceTreeDlg, AnItemWithoutAKindChangesNothingWhateverItsText) {
    // Inserted past the sink, so no kind is stored with these items and their text is all there is
    // to mislead the handler.
    HTREEITEM bare = tree->InsertItem("* 10.0.0.9 - Mask: 255.0.0.0");
    HTREEITEM bare_angle = tree->InsertItem("<typed>");
    EXPECT_EQ(TreeCtrlSink::KindOf(bare), TreeItemKind::kOther);
    EXPECT_EQ(TreeCtrlSink::KindOf(nullptr), TreeItemKind::kOther);
    // Disabled first so that both wrong outcomes are visible: a pick taken as user-defined would
    // enable the control, and one taken as an address line would change the address.
    dlg->m_listenAddressCtrl->setEnabled(false);
    DoubleClick(bare);
    DoubleClick(bare_angle);
    EXPECT_FALSE(dlg->m_listenAddressCtrl->isEnabled());
    EXPECT_EQ(Shown(), 0x7F000001u);
    EXPECT_EQ(dlg->m_listenAddress.HostOrderAddress(), 0x7F000001u);
}

TEST_F(InterfaceTreeDlg, AnAddressLineBecomesTheListenAddressWithTheTypedPort) {
    Type(IDC_LISTEN_PORT, "30123"); // no focus loss: the handler's exchange takes it
    DoubleClick(address);
    EXPECT_FALSE(dlg->m_listenAddressCtrl->isEnabled());
    EXPECT_EQ(Shown(), 0x0A000007u);
    EXPECT_EQ(dlg->m_listenAddress.HostOrderAddress(), 0x0A000007u);
    EXPECT_EQ(dlg->m_listenAddress.Port(), 30123);
    EXPECT_EQ(dlg->m_listenPort, 30123u);

    // The root is the user-defined item. It only unlocks the control; the address picked before
    // stays as the starting point for typing.
    DoubleClick(tree->GetRootItem());
    EXPECT_TRUE(dlg->m_listenAddressCtrl->isEnabled());
    EXPECT_EQ(Shown(), 0x0A000007u);
    EXPECT_EQ(dlg->m_listenAddress.HostOrderAddress(), 0x0A000007u);
}

TEST_F(InterfaceTreeDlg, OtherItemsAndNoSelectionChangeNothing) {
    dlg->m_listenAddressCtrl->setEnabled(false);
    // The cast gives the null entry the same type as the others, which the braced list needs.
    for (HTREEITEM item : {adapter, dhcp, dns_line, star_adapter, angle_adapter, control_adapter,
                           static_cast<HTREEITEM>(nullptr)}) {
        SCOPED_TRACE(item != nullptr ? tree->GetItemText(item).toStdString() : "no item");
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
    // The rectangle is relative to the viewport, so the item has to be scrolled into view before
    // its centre is taken.
    tree->scrollToItem(item);
    const QPoint at = tree->visualItemRect(item).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

TEST_F(InterfaceTreeDlg, AMouseDoubleClickPicksAndStillExpandsAndCollapses) {
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    // The adapter has children and an ordinary kind: the first double-click opens it and the
    // second closes it, with no address picked.
    MouseDoubleClick(tree, adapter);
    EXPECT_TRUE(adapter->isExpanded());
    MouseDoubleClick(tree, adapter);
    EXPECT_FALSE(adapter->isExpanded());

    // The address line sits two levels down and has no place on screen while its parents are
    // collapsed.
    tree->expandAll();
    MouseDoubleClick(tree, address);
    EXPECT_EQ(dlg->m_listenAddress.HostOrderAddress(), 0x0A000007u);
    EXPECT_FALSE(dlg->m_listenAddressCtrl->isEnabled());
}

TEST_F(InterfaceTreeDlg, EnterOnAnAddressLinePicksItAsADoubleClickDoes) {
    dlg->show();
    // Key presses depend on focus, so the window must be active here and not merely exposed.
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
