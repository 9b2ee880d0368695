/*
 * Holds the opened main window against a hand-kept table of its controls, then against the tab
 * stops, list styles, counter alignment and frame expected of it. The fixture opens the window
 * before each test, and the tests read it through dlg without sending it any input. In the layout
 * test, entry i of the dialog's control list is paired with row i of the table, so a change in
 * order shows up just as a wrong rectangle does. Rectangles are kept in dialog units and turned
 * into pixels by the dialog's own Units(), which keeps the table independent of the font's pixel
 * size.
 */
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "framework/CIPAddressCtrl.h"
#include "framework/CListBox.h"
#include "framework/CSystemMenu.h"
#include "framework/CTreeCtrl.h"
#include "tests/ui/UiFixture.h"

namespace {

// Edit and ReadOnly are both QLineEdit, Button and Toggle both QPushButton; IsKind tells each pair
// apart by isReadOnly() and isCheckable().
enum class Kind { Ip, Edit, ReadOnly, Button, Toggle, Tree, List, Group, Label };

// An id of -1 marks a control that is not looked up by ID; many rows share it. The rectangle is in
// dialog units, with cx and cy a width and height, not a second corner.
struct Row {
    int id;
    Kind kind;
    const char* text;
    int x, y, cx, cy;
};

// The main window as it must look, in template (and tab) order. A golden copy
// of the dialog template in ui/DialogTemplates.cpp, kept row for row on
// purpose: deriving it from the template would make the test agree with any
// change to it, and a moved control, a new tab order or a changed text is
// exactly what this test is here to catch. Change both together, by hand.
const Row kRows[] = {
    {1000, Kind::Ip, "", 20, 30, 100, 15},
    {1002, Kind::Edit, "", 171, 30, 40, 14},
    {1021, Kind::Edit, "", 20, 52, 100, 14},
    {1023, Kind::Button, "IP->Name", 123, 30, 41, 14},
    {1022, Kind::Button, "Name->IP", 123, 52, 41, 14},
    {1010, Kind::Button, "Select Files", 18, 90, 54, 21},
    {1015, Kind::Button, "Clear Files", 89, 90, 54, 21},
    {1009, Kind::Button, "Send Files", 160, 90, 54, 21},
    {1001, Kind::Ip, "", 262, 30, 100, 15},
    {1003, Kind::Edit, "", 367, 30, 40, 14},
    {1025, Kind::Tree, "", 262, 48, 194, 51},
    {1011, Kind::Toggle, "Start Listening", 411, 31, 51, 14},
    {2, Kind::Button, "Quit", 226, 268, 24, 18},
    {-1, Kind::Group, "File Transmission", 7, 7, 218, 279},
    {-1, Kind::Group, "File Reception", 251, 7, 217, 279},
    {-1, Kind::Label, "Port #", 174, 18, 20, 8},
    {-1, Kind::Label, "Destination IP", 20, 19, 44, 8},
    {-1, Kind::Label, "Port #", 377, 18, 20, 8},
    {1007, Kind::List, "", 262, 102, 196, 129},
    {1008, Kind::List, "", 18, 114, 196, 117},
    {-1, Kind::Label, "Active", 81, 236, 22, 8},
    {1012, Kind::ReadOnly, "", 81, 247, 38, 13},
    {1013, Kind::ReadOnly, "", 321, 247, 38, 13},
    {-1, Kind::Label, "Completed", 124, 236, 34, 8},
    {1016, Kind::ReadOnly, "", 81, 265, 38, 13},
    {1017, Kind::ReadOnly, "", 124, 265, 38, 13},
    {-1, Kind::Label, "Connections", 34, 249, 40, 8},
    {-1, Kind::Label, "Geometric mean (Kb/s/thread)", 12, 261, 63, 16},
    {1018, Kind::ReadOnly, "", 124, 247, 38, 13},
    {-1, Kind::Label, "Active", 322, 235, 22, 8},
    {-1, Kind::Label, "Completed", 365, 235, 34, 8},
    {-1, Kind::Label, "Connections", 277, 249, 40, 8},
    {-1, Kind::Label, "Geometric mean (Kb/s/thread)", 255, 263, 63, 15},
    {1019, Kind::ReadOnly, "", 321, 265, 38, 13},
    {1014, Kind::ReadOnly, "", 366, 247, 38, 13},
    {1020, Kind::ReadOnly, "", 366, 266, 38, 13},
    {-1, Kind::Label, "Select Listen Interface", 263, 18, 68, 8},
    {1031, Kind::Edit, "", 80, 72, 40, 14},
    {-1, Kind::Label, "Block Size (bytes)", 20, 74, 56, 8},
    {1032, Kind::Edit, "", 173, 70, 40, 14},
};

// Relies on qobject_cast giving null for a widget of another class, which then converts to false.
// A null w therefore fails for each kind instead of crashing.
bool IsKind(QWidget* w, Kind kind) {
    switch (kind) {
    case Kind::Ip:
        return qobject_cast<CIPAddressCtrl*>(w);
    case Kind::Edit:
        // The bare cast has to come first: it stops the && before isReadOnly() is called through a
        // null pointer. The three cases below follow the same pattern where they test a property.
        return qobject_cast<QLineEdit*>(w) && !qobject_cast<QLineEdit*>(w)->isReadOnly();
    case Kind::ReadOnly:
        return qobject_cast<QLineEdit*>(w) && qobject_cast<QLineEdit*>(w)->isReadOnly();
    case Kind::Button:
        return qobject_cast<QPushButton*>(w) && !qobject_cast<QPushButton*>(w)->isCheckable();
    case Kind::Toggle:
        return qobject_cast<QPushButton*>(w) && qobject_cast<QPushButton*>(w)->isCheckable();
    case Kind::Tree:
        return qobject_cast<CTreeCtrl*>(w);
    case Kind::List:
        return qobject_cast<CListBox*>(w);
    case Kind::Group:
        return qobject_cast<QGroupBox*>(w);
    case Kind::Label:
        return qobject_cast<QLabel*>(w);
    }
    // Each enumerator returns from its own case, so this is reached only by a value outside the
    // enum.
    return false;
}

} // namespace

class MainLayout : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        Start();
    }
};

TEST_F(MainLayout, EveryControlAtItsRectangleWithTextIdAndKindInTemplateOrder) {
    const auto& controls = dlg->Controls();
    // Fatal on purpose: the loop below indexes controls by the table's length, and a shorter
    // control list would be read past its end.
    ASSERT_EQ(controls.size(), std::size(kRows));
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        const Row& r = kRows[i];
        QWidget* w = controls[i];
        // Names the failing row, as in "3 IP->Name 1023". Starting with a std::string makes each +
        // a concatenation, although r.text is a plain char pointer.
        SCOPED_TRACE(std::to_string(i) + " " + r.text + " " + std::to_string(r.id));
        const QRect want = dlg->Units().MapRect(r.x, r.y, r.cx, r.cy);
        EXPECT_EQ(w->pos(), want.topLeft());
        EXPECT_EQ(w->width(), want.width());
        // A wrapped label may grow downwards to keep its last line.
        if (r.kind == Kind::Label) {
            EXPECT_GE(w->height(), want.height());
        } else {
            EXPECT_EQ(w->height(), want.height());
        }
        EXPECT_TRUE(IsKind(w, r.kind));
        // Edit and address fields are filled with defaults at startup, such as "20000" for a port,
        // so their empty table text is no expectation. Read-only counters are compared, and must
        // start out blank.
        if (r.kind != Kind::Edit && r.kind != Kind::Ip) {
            EXPECT_EQ(CDialog::WindowText(w).toStdString(), r.text);
        }
        // With -1 shared by groups and labels, a lookup could not tell them apart; their place in
        // the order is what identifies them.
        if (r.id != -1) {
            EXPECT_EQ(dlg->GetDlgItem(r.id), w);
            EXPECT_EQ(w->objectName().toStdString(), "ctl" + std::to_string(r.id));
        }
        // isVisibleTo asks whether the control would show if the dialog did, so a control hidden
        // on its own fails even while the dialog itself is not on screen.
        EXPECT_TRUE(w->isVisibleTo(dlg.get()));
    }
}

// Filtering the control list keeps its order, so comparing the vectors checks both which controls
// are stops and the sequence in which Tab reaches them. 1031 and 1032 come last because their rows
// do, although they sit in the left-hand group.
TEST_F(MainLayout, TabStopsFollowTheTemplateAndSkipQuitListsAndCounters) {
    std::vector<int> stops;
    for (QWidget* w : dlg->Controls())
        if (w->property("tabstop").toBool())
            stops.push_back(w->property("controlId").toInt());
    EXPECT_EQ(stops, (std::vector<int>{1000, 1002, 1021, 1023, 1022, 1010, 1015, 1009, 1001, 1003,
                                       1025, 1011, 1031, 1032}));
    // These eleven and the fourteen stops above make up all the IDs in the table. The focus policy
    // is what Qt acts on, so it is checked besides the property; focus by click is still allowed.
    for (int id : {2, 1007, 1008, 1012, 1013, 1014, 1016, 1017, 1018, 1019, 1020})
        EXPECT_FALSE(dlg->GetDlgItem(id)->focusPolicy() & Qt::TabFocus) << id;
}

TEST_F(MainLayout, ListsAndCountersHaveTheirStyles) {
    for (int id : {1007, 1008}) {
        auto* list = qobject_cast<CListBox*>(dlg->GetDlgItem(id));
        EXPECT_EQ(list->selectionMode(), QAbstractItemView::NoSelection);
        EXPECT_EQ(list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        EXPECT_EQ(list->GetHorizontalExtent(), 800);
    }
    // The counters of the File Transmission group are centred, while those of File Reception,
    // checked next, are not.
    for (int id : {1012, 1016, 1017, 1018})
        EXPECT_TRUE(Edit(id)->alignment() & Qt::AlignHCenter) << id;
    for (int id : {1013, 1014, 1019, 1020})
        EXPECT_FALSE(Edit(id)->alignment() & Qt::AlignHCenter) << id;
    EXPECT_TRUE(dlg->GetDlgItem(1001)->isEnabled());
}

TEST_F(MainLayout, WindowTitleSizeAndFrame) {
    EXPECT_EQ(dlg->windowTitle(), "Quillpost");
    // Equal minimum and maximum sizes make the window fixed. 475 by 293 leaves 7 units beyond the
    // groups: the right one ends at 251 + 217 = 468, and both end at 7 + 279 = 286.
    const QSize size = dlg->Units().MapRect(0, 0, 475, 293).size();
    EXPECT_EQ(dlg->minimumSize(), size);
    EXPECT_EQ(dlg->maximumSize(), size);
    EXPECT_TRUE(dlg->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(dlg->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(dlg->windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_EQ(dlg->windowType(), Qt::Window); // listed on the task bar
    const QString family = dlg->font().family();
    // Liberation Serif has the same metrics as Times New Roman and commonly stands in for it where
    // that font is not installed.
    EXPECT_TRUE(family == "Times New Roman" || family == "Liberation Serif")
        << family.toStdString();
}
