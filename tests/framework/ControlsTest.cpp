/*
 * These tests drive the dialog controls, from the address control, list box and tree to the toggle
 * button and message box, through their own calls and through Qt key, mouse, drop and context menu
 * events. Results are read back from the widgets, from signal spies or from grabbed pixels. Tests
 * that depend on painting, scrolling or focus first show the widget and wait until its window is
 * exposed or active, because geometry and focus are not settled before that. The paste cases are
 * rows of a table. The clipboard is shared by the whole application, so each test that pastes from
 * it sets its text first.
 */
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include "framework/CIPAddressCtrl.h"
#include "framework/CListBox.h"
#include "framework/CToggleButton.h"
#include "framework/CTreeCtrl.h"
#include "framework/DialogService.h"
#include "framework/QtChild.h"
#include "tests/support/TestSupport.h"

// The address is one 32-bit number with field 0 in the top byte: 0xC0A80105 splits into C0, A8, 01
// and 05, which is 192.168.1.5.
TEST(IPAddressCtrl, HostOrderRoundTripWithFirstFieldInTheTopByte) {
    CIPAddressCtrl ip;
    ip.SetAddress(0xC0A80105);
    EXPECT_EQ(ip.field(0)->text(), "192");
    EXPECT_EQ(ip.field(3)->text(), "5");
    uint32_t a = 0;
    // GetAddress hands the address back through its argument and returns how many fields are
    // filled in, not a success flag.
    EXPECT_EQ(ip.GetAddress(a), 4);
    EXPECT_EQ(a, 0xC0A80105u);
}

// A blank field counts as zero in the address but not in the returned count. With 10 in field 0
// and 3 in field 2 the address is 0x0A000300 and the count is 2, which is how a caller tells a
// blank field from a typed 0.
TEST(IPAddressCtrl, BlankFieldsReadAsZero) {
    CIPAddressCtrl ip;
    // Starting from 1 proves that GetAddress writes the zero even when all four fields are blank.
    uint32_t a = 1;
    EXPECT_TRUE(ip.IsBlank());
    EXPECT_EQ(ip.GetAddress(a), 0);
    EXPECT_EQ(a, 0u);
    ip.field(0)->setText("10");
    ip.field(2)->setText("3");
    EXPECT_EQ(ip.GetAddress(a), 2);
    EXPECT_EQ(a, 0x0A000300u);
}

// The letter in "9x9" is dropped, leaving 99. One more 9 would make 999, which is brought down to
// 255 while typing instead of being refused.
TEST(IPAddressCtrl, TypedValuesStayWithin255AndDigitsOnly) {
    CIPAddressCtrl ip;
    ip.show();
    ip.field(1)->setFocus();
    QTest::keyClicks(ip.field(1), "9x9");
    EXPECT_EQ(ip.field(1)->text(), "99");
    QTest::keyClicks(ip.field(1), "9");
    EXPECT_EQ(ip.field(1)->text(), "255");
}

// InsertString returns the index the line ended up at, and -1 appends, so "d" lands at 3 after a,
// b and c. DeleteString returns the number of lines left, or -1 for an index outside the list.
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
    // Four lines remain with indices 0 to 3, so 4 is just past the end.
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
    // The extent is set by the caller and not measured from the lines. At 800 pixels it is wider
    // than the 200-pixel list, so the scroll bar has to appear.
    list.SetHorizontalExtent(800);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    EXPECT_EQ(list.GetTopIndex(), 0);
    list.SetTopIndex(17);
    EXPECT_EQ(list.GetTopIndex(), 17);
    // Rewriting a line below keeps the first visible line where it was.
    list.DeleteString(30);
    // Deleting and inserting at the same index is how a line is rewritten here. Neither half may
    // scroll the list.
    list.InsertString(30, "again");
    EXPECT_EQ(list.GetTopIndex(), 17);
    EXPECT_EQ(list.GetHorizontalExtent(), 800);
    EXPECT_TRUE(list.horizontalScrollBar()->isVisible());
    // The scroll range is the part of the extent that does not fit, so scrolling to the end shows
    // exactly the last of the 800 pixels.
    EXPECT_EQ(list.horizontalScrollBar()->maximum(), 800 - list.viewport()->width());
}

// Without a parent, InsertItem adds a top-level item; with one, it appends after that parent's
// existing children. The count covers all depths, so two top-level items, two children and one
// grandchild make 5.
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
    // Gaining children does not expand an item, and no insertion selects anything.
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
    // Scrolling away first matters: at the top, "first" would already be the first visible item
    // and the call below would prove nothing.
    tree.scrollToBottom();
    EXPECT_NE(tree.GetFirstVisibleItem(), first);
    EXPECT_TRUE(tree.SelectSetFirstVisible(first));
    EXPECT_EQ(tree.GetFirstVisibleItem(), first);
    EXPECT_EQ(tree.GetSelectedItem(), nullptr);
}

// Pasted text, one row per case: the fields it leaves, or none when refused.
struct PasteCase {
    const char* text;
    int field;         // pasted into
    const char* after; // the four fields joined with '.', blank ones empty
    // Both the expected result of PasteAddress and whether fieldChanged is expected.
    bool taken;
};

class IPAddressPaste : public ::testing::TestWithParam<PasteCase> {};

TEST_P(IPAddressPaste, TakesADottedAddressFieldByField) {
    CIPAddressCtrl ip;
    ip.SetAddress(0x0A000001);
    QSignalSpy changed(&ip, &CIPAddressCtrl::fieldChanged);
    EXPECT_EQ(ip.PasteAddress(GetParam().field, GetParam().text), GetParam().taken);
    QStringList fields;
    for (int i = 0; i < 4; ++i)
        fields << ip.field(i)->text();
    EXPECT_EQ(fields.join('.'), GetParam().after);
    // A paste that is taken signals once as a whole, not once for each field it fills; a refused
    // one does not signal.
    EXPECT_EQ(changed.count(), GetParam().taken ? 1 : 0);
}

// Four parts fill the address from field 0 even when pasted into field 2, while fewer parts start
// at the field pasted into. "7.8" into field 3 would need a fifth field and is refused whole. A
// part of 300 is cut to 255, but the four-digit 1234 refuses the text. A number without a dot,
// such as 42, is not taken as an address.
INSTANTIATE_TEST_SUITE_P(Rows, IPAddressPaste,
                         ::testing::Values(PasteCase{"192.168.1.20", 2, "192.168.1.20", true},
                                           PasteCase{" 172.16.0.9\n", 0, "172.16.0.9", true},
                                           PasteCase{"300.1.2.3", 0, "255.1.2.3", true},
                                           PasteCase{"7.8", 2, "10.0.7.8", true},
                                           PasteCase{"7.8", 3, "10.0.0.1", false},
                                           PasteCase{"1.2.3.4.5", 0, "10.0.0.1", false},
                                           PasteCase{"1..3.4", 0, "10.0.0.1", false},
                                           PasteCase{"host.example", 0, "10.0.0.1", false},
                                           PasteCase{"1234.1.1.1", 0, "10.0.0.1", false},
                                           PasteCase{"42", 0, "10.0.0.1", false}),
                         testsupport::named_by([](const PasteCase& c) {
                             // The field is part of the name because "7.8" occurs in two rows and
                             // test names must be unique.
                             return std::string(c.text) + " into " + std::to_string(c.field);
                         }));

TEST(IPAddressCtrl, CtrlVOfADottedAddressFillsEveryField) {
    CIPAddressCtrl ip;
    ip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ip));
    QApplication::clipboard()->setText("192.0.2.77");
    ip.field(0)->setFocus();
    QTest::keySequence(ip.field(0), QKeySequence::Paste);
    uint32_t a = 0;
    EXPECT_EQ(ip.GetAddress(a), 4);
    EXPECT_EQ(a, 0xC000024Du);
    // The focus ends in the last field filled.
    EXPECT_EQ(QApplication::focusWidget(), ip.field(3));
    // Plain digits are still the field's own paste.
    QApplication::clipboard()->setText("12");
    ip.field(1)->setFocus();
    // Field 1 still holds the 0 of the pasted address; selecting it lets the digits replace it.
    ip.field(1)->selectAll();
    QTest::keySequence(ip.field(1), QKeySequence::Paste);
    EXPECT_EQ(ip.field(1)->text(), "12");
}

// Regression: the pressed-in toggle was filled #FBFBFB against #DBDBDB, which
// reads as released.
TEST(ToggleButton, PressedInIsPlainlyTinted) {
    CToggleButton button("Start Listening");
    button.resize(120, 30);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    // Grabbing paints the button afresh, so each call samples the colour of its current state at
    // one fixed point.
    auto middle = [&] { return button.grab().toImage().pixelColor(20, 15); };
    const QColor released = middle();
    button.setChecked(true);
    const QColor pressed = middle();
    const QColor tint = CToggleButton::PressedFill(button.palette());
    // The distance is the sum of the three channel differences. The pair #FBFBFB and #DBDBDB
    // differs by 32 in each channel, 96 in all, and so stays below the limit of 130.
    const int distance = std::abs(released.red() - pressed.red()) +
                         std::abs(released.green() - pressed.green()) +
                         std::abs(released.blue() - pressed.blue());
    EXPECT_GT(distance, 130) << released.name().toStdString() << " against "
                             << pressed.name().toStdString();
    // The tint leans to the highlight colour, so it reads as "on", not as a shade.
    EXPECT_GT(tint.blue() - tint.red(), 30);
    // This ties the painted colour to PressedFill, with some room for shading by the style.
    EXPECT_LT(std::abs(pressed.red() - tint.red()), 40);
}

TEST(TreeCtrl, EnterOnTheCurrentLineSelectsItAndNotifiesAsADoubleClick) {
    CTreeCtrl tree;
    tree.InsertItem("first");
    HTREEITEM second = tree.InsertItem("second");
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    QSignalSpy picked(&tree, &CTreeCtrl::itemDoubleClickNotify);
    // NoUpdate moves the current line without selecting it, so the selection checked below can
    // only come from Enter.
    tree.setCurrentItem(second, 0, QItemSelectionModel::NoUpdate);
    QTest::keyClick(&tree, Qt::Key_Return);
    EXPECT_EQ(picked.count(), 1);
    EXPECT_EQ(tree.GetSelectedItem(), second);
    // Qt reports the keypad's Enter as a key of its own, so it needs its own check.
    QTest::keyClick(&tree, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(picked.count(), 2);
    // With nothing in the tree, Enter is not a pick.
    tree.DeleteAllItems();
    QTest::keyClick(&tree, Qt::Key_Return);
    EXPECT_EQ(picked.count(), 2);
}

// Tabbing into the tree makes the first line current, so the arrow keys and Enter have a place to
// start, but a selection must wait for the user to choose.
TEST(TreeCtrl, FocusGivesACaretWithoutSelecting) {
    QWidget window;
    auto* before = MakeQtChild<QLineEdit>(&window);
    auto* tree = MakeQtChild<CTreeCtrl>(&window);
    tree->move(0, 30);
    HTREEITEM first = tree->InsertItem("first");
    tree->InsertItem("second");
    window.show();
    // Focus is only given in an active window, so being exposed is not enough here.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), tree);
    EXPECT_EQ(tree->currentItem(), first);
    EXPECT_EQ(tree->GetSelectedItem(), nullptr);
}

TEST(TreeCtrl, ASelectedLineIsHighlightedAcrossTheWholeRowAndLongOnesScroll) {
    CTreeCtrl tree;
    tree.resize(200, 100);
    HTREEITEM shortLine = tree.InsertItem("lo");
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    tree.SelectItem(shortLine);
    // Pending events are run first so that any delayed layout is done before the rectangle is
    // measured.
    QCoreApplication::processEvents();
    // The line's rectangle (after its indentation) reaches the view's right edge.
    EXPECT_GE(tree.visualItemRect(shortLine).right(), tree.viewport()->width() - 1);
    // Two hundred wide letters cannot fit in a 200-pixel view, so the column has to grow past it
    // and bring up the scroll range.
    tree.InsertItem(QString(200, QLatin1Char('w')));
    QCoreApplication::processEvents();
    EXPECT_GT(tree.columnWidth(0), tree.viewport()->width());
    EXPECT_GT(tree.horizontalScrollBar()->maximum(), 0);
}

TEST(ListBox, DroppedFilesAreHandedOnOnlyWhenAccepted) {
    CListBox list;
    list.resize(200, 100);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QSignalSpy dropped(&list, &CListBox::filesDropped);
    // Sends a drag-enter and then a drop to the viewport, and returns whether the enter was
    // accepted. The drop is sent even after a refused enter, so the spy also shows that the drop
    // itself is ignored.
    auto drop = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        const QPointF at(50, 50);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &enter);
        QDropEvent event(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &event);
        return enter.isAccepted();
    };
    const QList<QUrl> files = {QUrl::fromLocalFile("/tmp/a.txt"), QUrl("https://example.org/b"),
                               QUrl::fromLocalFile("/srv/c.bin")};
    EXPECT_FALSE(drop(files));
    EXPECT_EQ(dropped.count(), 0);
    list.DragAcceptFiles(true);
    EXPECT_TRUE(drop(files));
    ASSERT_EQ(dropped.count(), 1);
    // Only the local files are handed on, as plain paths in their original order; the web address
    // between them is left out.
    EXPECT_EQ(dropped[0][0].toStringList(), QStringList({"/tmp/a.txt", "/srv/c.bin"}));
    // With no local file among the URLs the drag is refused, although dropping is switched on.
    EXPECT_FALSE(drop({QUrl("https://example.org/only")}));
    EXPECT_EQ(dropped.count(), 1);
    // The list only signals the files; adding lines is left to the receiver.
    EXPECT_EQ(list.GetCount(), 0);
}

TEST(MessageBox, IsWideEnoughForItsCaption) {
    QMessageBox box;
    box.setWindowTitle("Host Name Resolver");
    box.setText("Could not resolve host!");
    box.addButton(QMessageBox::Ok);
    FitMessageBoxToCaption(box);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    EXPECT_GE(box.width(), MessageBoxWidthForCaption("Host Name Resolver"));
    // The width must leave room beyond the caption's text as measured in the box's own font.
    EXPECT_GT(MessageBoxWidthForCaption("Host Name Resolver"),
              box.fontMetrics().horizontalAdvance("Host Name Resolver"));
}

// Regression: the context menu's Paste of a dotted address did nothing.
TEST(IPAddressCtrl, ContextMenuPasteOfADottedAddressFillsEveryField) {
    CIPAddressCtrl ip;
    ip.SetAddress(0x0A000001);
    ip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ip));
    QApplication::clipboard()->setText("127.0.0.1");
    ip.field(1)->setFocus();
    const QPoint at = ip.field(1)->rect().center();
    // The event carries the point both in the field's coordinates and in screen coordinates, as a
    // real right click would.
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, ip.field(1)->mapToGlobal(at));
    QApplication::sendEvent(ip.field(1), &click);
    // The menu has to be open without blocking, or sendEvent would not have returned to this line.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QAction* paste = nullptr;
    // The action is found by the start of its label, since Qt may add the shortcut text after it.
    for (QAction* a : menu->actions())
        if (a->text().startsWith(QStringLiteral("&Paste")))
            paste = a;
    ASSERT_NE(paste, nullptr);
    ASSERT_TRUE(paste->isEnabled());
    // A real click on the entry runs the same path as a user's, unlike triggering the action
    // directly.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(paste).center());
    uint32_t a = 0;
    EXPECT_EQ(ip.GetAddress(a), 4);
    EXPECT_EQ(a, 0x7F000001u);
}
