/*
 * These tests check how a dialog template becomes real widgets. DialogUnits turns a font into the
 * base sizes that scale template coordinates to pixels, and its tests need no window. The
 * DialogLayout fixture creates a TestDialog and compares its controls, index by index, with the
 * template they were built from: place, kind, text, styles and tab order. Expected pixels are
 * computed through the dialog's own units, so the results do not depend on the fonts installed.
 */
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "framework/CIPAddressCtrl.h"
#include "framework/CListBox.h"
#include "framework/CRichEditCtrl.h"
#include "framework/CTreeCtrl.h"
#include "framework/DialogUnits.h"
#include "tests/framework/TestDialog.h"

TEST(DialogUnits, TemplateFontsFallBackToTheirMetricTwins) {
    for (const char* name : {"Times New Roman", "MS Sans Serif"}) {
        const QString family = DialogUnits::ResolveFamily(QString::fromLatin1(name));
        EXPECT_TRUE(QFontDatabase::hasFamily(family)) << name << " -> " << family.toStdString();
    }
    // The substitute's name can only be checked where the real font is absent; elsewhere the loop
    // above still requires a family that exists.
    if (!QFontDatabase::hasFamily("Times New Roman")) {
        EXPECT_EQ(DialogUnits::ResolveFamily("Times New Roman"), "Liberation Serif");
    }
    if (!QFontDatabase::hasFamily("MS Sans Serif")) {
        EXPECT_EQ(DialogUnits::ResolveFamily("MS Sans Serif"), "Liberation Sans");
    }
}

// The horizontal base is the average width of the 52 upper and lower case letters, and the
// vertical base is the font's height.
TEST(DialogUnits, UnitsComeFromTheFontsAverageWidthAndHeight) {
    const DialogUnits units("Times New Roman", 10);
    const QFontMetricsF m(units.font());
    EXPECT_NEAR(units.base_x(),
                m.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52.0,
                1e-9);
    EXPECT_DOUBLE_EQ(units.base_y(), m.height());
    // 10 * 96 / 72 is 13.33, which becomes 13.
    EXPECT_EQ(units.font().pixelSize(), 13); // 10 points at 96 dots per inch
    // A horizontal unit is a quarter of the base width and a vertical unit an eighth of the base
    // height.
    EXPECT_EQ(units.ToPixelsX(400), qRound(400 * units.base_x() / 4));
    EXPECT_EQ(units.ToPixelsY(800), qRound(800 * units.base_y() / 8));
    // A larger font gives larger units.
    const DialogUnits small("MS Sans Serif", 8);
    EXPECT_LT(small.ToPixelsY(100), units.ToPixelsY(100));
}

// The second rectangle starts where the first ends: 7 + 13 is 20 and 7 + 11 is 18. Rounding a
// width separately from its position could open a gap or an overlap of one pixel, so both must
// agree on the shared edge.
TEST(DialogUnits, AdjacentRectanglesStayAdjacent) {
    const DialogUnits units("Times New Roman", 10);
    const QRect a = units.MapRect(7, 7, 13, 11);
    const QRect b = units.MapRect(20, 18, 13, 11);
    EXPECT_EQ(a.x() + a.width(), b.x());
    EXPECT_EQ(a.y() + a.height(), b.y());
}

class DialogLayout : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dlg.Create()); }
    TestDialog dlg;
};

TEST_F(DialogLayout, EveryControlSitsAtItsTemplateRectangleWithItsKindAndText) {
    const DialogTemplate& tpl = TestDialog::Template(false);
    // Controls() must keep the template's order and leave nothing out, because the loop pairs the
    // two by index.
    ASSERT_EQ(dlg.Controls().size(), tpl.control_count);
    for (std::size_t i = 0; i < tpl.control_count; ++i) {
        const DialogControl& c = tpl.controls[i];
        QWidget* w = dlg.Controls()[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(w->geometry().topLeft(), dlg.Units().MapRect(c.x, c.y, c.cx, c.cy).topLeft());
        // Labels are held only to their top left corner; every other control must match its whole
        // rectangle.
        if (!qobject_cast<QLabel*>(w)) {
            EXPECT_EQ(w->geometry(), dlg.Units().MapRect(c.x, c.y, c.cx, c.cy));
        }
        // Edits show their members after the first exchange instead.
        if (c.kind != ControlKind::Edit) {
            EXPECT_EQ(CDialog::WindowText(w).toStdString(), c.kind == ControlKind::IPAddress
                                                                ? std::string("0.0.0.0")
                                                                : std::string(c.text));
        }
        // Static controls share one id, so a lookup by id could not tell them apart.
        if (c.id != IDC_STATIC) {
            EXPECT_EQ(dlg.GetDlgItem(c.id), w);
            EXPECT_EQ(w->objectName(), QString("ctl%1").arg(c.id));
        }
    }
    EXPECT_TRUE(qobject_cast<CIPAddressCtrl*>(dlg.GetDlgItem(TestDialog::kIp)));
    EXPECT_TRUE(qobject_cast<CListBox*>(dlg.GetDlgItem(TestDialog::kList)));
    EXPECT_TRUE(qobject_cast<CTreeCtrl*>(dlg.GetDlgItem(TestDialog::kTree)));
    EXPECT_TRUE(qobject_cast<CRichEditCtrl*>(dlg.GetDlgItem(TestDialog::kRich)));
    EXPECT_TRUE(qobject_cast<QPushButton*>(dlg.GetDlgItem(TestDialog::kToggle))->isCheckable());
    // An id that no control has gives null.
    EXPECT_EQ(dlg.GetDlgItem(4242), nullptr);
}

TEST_F(DialogLayout, StylesReachTheControls) {
    auto* ro = qobject_cast<QLineEdit*>(dlg.GetDlgItem(TestDialog::kReadOnly));
    EXPECT_TRUE(ro->isReadOnly());
    EXPECT_TRUE(ro->alignment() & Qt::AlignHCenter);
    // A read-only field takes the focus from a click, so its text can be selected, but Tab passes
    // it by.
    EXPECT_EQ(ro->focusPolicy(), Qt::ClickFocus);
    EXPECT_FALSE(dlg.GetDlgItem(TestDialog::kDisabled)->isEnabled());
    EXPECT_TRUE(qobject_cast<CRichEditCtrl*>(dlg.GetDlgItem(TestDialog::kRich))->isReadOnly());
    EXPECT_EQ(qobject_cast<CListBox*>(dlg.GetDlgItem(TestDialog::kList))->selectionMode(),
              QAbstractItemView::NoSelection);
    // A group box drawn over the others must not take their clicks.
    for (QWidget* w : dlg.Controls())
        if (qobject_cast<QGroupBox*>(w)) {
            EXPECT_TRUE(w->testAttribute(Qt::WA_TransparentForMouseEvents));
        }
}

TEST_F(DialogLayout, WindowIsFixedSizeWithMinimiseAndNoMaximise) {
    const QSize size = dlg.Units().MapRect(0, 0, 240, 215).size();
    // Equal minimum and maximum sizes are what stop the window from being resized.
    EXPECT_EQ(dlg.minimumSize(), size);
    EXPECT_EQ(dlg.maximumSize(), size);
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(dlg.windowTitle(), "Test");
}

TEST_F(DialogLayout, TabOrderIsTemplateOrderOverTabStops) {
    dlg.show();
    std::vector<QWidget*> stops;
    // The expected order is the template's, less disabled controls and those without a tab stop.
    // Where a control passes its focus to an inner widget, that widget is the one listed.
    for (QWidget* w : dlg.Controls())
        if (w->property("tabstop").toBool() && w->isEnabled())
            stops.push_back(w->focusProxy() ? w->focusProxy() : w);
    // With fewer stops the loop below would compare next to nothing.
    ASSERT_GE(stops.size(), 3u);
    for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
        // Follows Qt's focus chain from one stop, skipping the widgets that Tab would skip, such
        // as disabled or click-only ones, until it reaches the next real stop.
        QWidget* next = stops[i]->nextInFocusChain();
        while (next->focusPolicy() == Qt::NoFocus || !(next->focusPolicy() & Qt::TabFocus) ||
               !next->isEnabled())
            next = next->nextInFocusChain();
        EXPECT_EQ(next, stops[i + 1]) << i;
    }
    // The first tab stop has the focus after initialisation.
    EXPECT_EQ(dlg.focusWidget(), stops.front());
}
