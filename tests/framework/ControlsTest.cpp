#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "CIPAddressCtrl.h"
#include "CListBox.h"
#include "CTreeCtrl.h"

TEST(IPAddressCtrl, HostOrderRoundTripWithFirstFieldInTheTopByte) {
    CIPAddressCtrl ip;
    ip.SetAddress(0xC0A80105);
    EXPECT_EQ(ip.field(0)->text(), "192");
    EXPECT_EQ(ip.field(3)->text(), "5");
    uint32_t a = 0;
    EXPECT_EQ(ip.GetAddress(a), 4);
    EXPECT_EQ(a, 0xC0A80105u);
}

TEST(IPAddressCtrl, BlankFieldsReadAsZero) {
    CIPAddressCtrl ip;
    uint32_t a = 1;
    EXPECT_TRUE(ip.IsBlank());
    EXPECT_EQ(ip.GetAddress(a), 0);
    EXPECT_EQ(a, 0u);
    ip.field(0)->setText("10");
    ip.field(2)->setText("3");
    EXPECT_EQ(ip.GetAddress(a), 2);
    EXPECT_EQ(a, 0x0A000300u);
}

TEST(IPAddressCtrl, TypedValuesStayWithin255AndDigitsOnly) {
    CIPAddressCtrl ip;
    ip.show();
    ip.field(1)->setFocus();
    QTest::keyClicks(ip.field(1), "9x9");
    EXPECT_EQ(ip.field(1)->text(), "99");
    QTest::keyClicks(ip.field(1), "9");
    EXPECT_EQ(ip.field(1)->text(), "255");
}

TEST(ListBox, InsertAndDeleteAtAnIndex) {
    CListBox list;
    list.AddString("a");
    list.AddString("c");
    EXPECT_EQ(list.InsertString(1, "b"), 1);
    EXPECT_EQ(list.InsertString(-1, "d"), 3);
    // Past the end appends.
    EXPECT_EQ(list.InsertString(99, "e"), 4);
    ASSERT_EQ(list.GetCount(), 5);
    EXPECT_EQ(list.GetText(1), "b");
    EXPECT_EQ(list.GetText(4), "e");
    EXPECT_EQ(list.DeleteString(0), 4);
    EXPECT_EQ(list.DeleteString(4), -1);
    EXPECT_EQ(list.DeleteString(-1), -1);
    EXPECT_EQ(list.GetText(0), "b");
    list.ResetContent();
    EXPECT_EQ(list.GetCount(), 0);
}

TEST(ListBox, FirstVisibleLineAndHorizontalExtent) {
    CListBox list;
    list.resize(200, 100);
    list.setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    for (int i = 0; i < 50; ++i)
        list.AddString(QString("line %1").arg(i));
    list.SetHorizontalExtent(800);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    EXPECT_EQ(list.GetTopIndex(), 0);
    list.SetTopIndex(17);
    EXPECT_EQ(list.GetTopIndex(), 17);
    // Rewriting a line below keeps the first visible line where it was.
    list.DeleteString(30);
    list.InsertString(30, "again");
    EXPECT_EQ(list.GetTopIndex(), 17);
    EXPECT_EQ(list.GetHorizontalExtent(), 800);
    EXPECT_TRUE(list.horizontalScrollBar()->isVisible());
    EXPECT_EQ(list.horizontalScrollBar()->maximum(), 800 - list.viewport()->width());
}

TEST(TreeCtrl, ItemsAppendUnderTheirParentInOrderWithNoSelection) {
    CTreeCtrl tree;
    HTREEITEM first = tree.InsertItem("first");
    HTREEITEM adapter = tree.InsertItem("adapter");
    HTREEITEM a = tree.InsertItem("a", adapter);
    HTREEITEM b = tree.InsertItem("b", adapter);
    HTREEITEM deep = tree.InsertItem("deep", a);
    EXPECT_EQ(tree.GetCount(), 5);
    EXPECT_EQ(tree.GetRootItem(), first);
    EXPECT_EQ(tree.GetNextSiblingItem(first), adapter);
    EXPECT_EQ(tree.GetChildItem(adapter), a);
    EXPECT_EQ(tree.GetNextSiblingItem(a), b);
    EXPECT_EQ(tree.GetNextSiblingItem(b), nullptr);
    EXPECT_EQ(tree.GetItemText(deep), "deep");
    EXPECT_FALSE(adapter->isExpanded());
    EXPECT_EQ(tree.GetSelectedItem(), nullptr);
    EXPECT_TRUE(tree.SelectItem(b));
    EXPECT_EQ(tree.GetSelectedItem(), b);
}

TEST(TreeCtrl, SelectSetFirstVisibleScrollsWithoutSelecting) {
    CTreeCtrl tree;
    tree.resize(150, 60);
    HTREEITEM first = tree.InsertItem("first");
    for (int i = 0; i < 30; ++i)
        tree.InsertItem(QString("item %1").arg(i));
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    tree.scrollToBottom();
    EXPECT_NE(tree.GetFirstVisibleItem(), first);
    EXPECT_TRUE(tree.SelectSetFirstVisible(first));
    EXPECT_EQ(tree.GetFirstVisibleItem(), first);
    EXPECT_EQ(tree.GetSelectedItem(), nullptr);
}
