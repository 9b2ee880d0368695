// Runs with QT_SCALE_FACTOR=1.5 (see CMakeLists.txt): what a fractional scale
// factor does to the controls' drawing.
#include <QAbstractScrollArea>
#include <QImage>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

#include "TestDialog.h"

namespace {

// True when the outermost two device pixels of the side hold a line clearly
// darker than the control's white inside, along most of the side's middle.
bool SideIsDrawn(const QImage& image, char side) {
    const int w = image.width();
    const int h = image.height();
    const bool vertical = side == 'l' || side == 'r';
    const int length = vertical ? h : w;
    int drawn = 0;
    int looked = 0;
    for (int along = length / 4; along < length * 3 / 4; ++along, ++looked) {
        for (int depth = 0; depth < 2; ++depth) {
            const int across =
                (side == 'l' || side == 't') ? depth : (vertical ? w : h) - 1 - depth;
            const QPoint p = vertical ? QPoint(across, along) : QPoint(along, across);
            if (qGray(image.pixel(p)) < 225) {
                ++drawn;
                break;
            }
        }
    }
    return drawn * 10 >= looked * 9;
}

} // namespace

class FractionalScale : public ::testing::TestWithParam<int> {};

// Regression: at scale 1.5 the viewport of a list or a tree painted over the
// frame its scroll area had drawn, and the controls lost their borders.
TEST_P(FractionalScale, ScrollAreasKeepTheirFrameOnEverySide) {
    ASSERT_DOUBLE_EQ(qApp->devicePixelRatio(), 1.5) << "run with QT_SCALE_FACTOR=1.5";
    TestDialog dlg;
    ASSERT_TRUE(dlg.Create());
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    auto* area = qobject_cast<QAbstractScrollArea*>(dlg.GetDlgItem(GetParam()));
    ASSERT_NE(area, nullptr);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const QImage image = area->grab().toImage();
    ASSERT_GT(image.width(), area->width());
    for (char side : {'l', 't', 'r', 'b'})
        EXPECT_TRUE(SideIsDrawn(image, side)) << "side " << side;
}

INSTANTIATE_TEST_SUITE_P(Controls, FractionalScale,
                         ::testing::Values(TestDialog::kList, TestDialog::kTree));
