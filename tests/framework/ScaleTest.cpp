// What a fractional scale factor does to the controls' drawing. This binary
// runs at scale 1.5: the factor is set before main() makes the application.
#include <cstdlib>

#include <QAbstractScrollArea>
#include <QImage>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/framework/TestDialog.h"
#include "tests/support/TestSupport.h"

namespace {

const bool kScaled = [] { return setenv("QT_SCALE_FACTOR", "1.5", 1) == 0; }();

// True when the outermost two device pixels of the side of the device
// rectangle r hold a line clearly darker than the control's white inside,
// along nearly all of the side's middle.
bool SideIsDrawn(const QImage& image, const QRect& r, char side) {
    const bool vertical = side == 'l' || side == 'r';
    const int from = vertical ? r.top() : r.left();
    const int length = vertical ? r.height() : r.width();
    int drawn = 0;
    int looked = 0;
    for (int along = from + length / 4; along < from + length * 3 / 4; ++along, ++looked) {
        for (int depth = 0; depth < 2; ++depth) {
            int across = 0;
            switch (side) {
            case 'l':
                across = r.left() + depth;
                break;
            case 'r':
                across = r.right() - depth;
                break;
            case 't':
                across = r.top() + depth;
                break;
            default:
                across = r.bottom() - depth;
                break;
            }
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
    ASSERT_TRUE(kScaled);
    ASSERT_DOUBLE_EQ(qApp->devicePixelRatio(), 1.5);
    TestDialog dlg;
    ASSERT_TRUE(dlg.Create());
    auto* area = qobject_cast<QAbstractScrollArea*>(dlg.GetDlgItem(GetParam()));
    ASSERT_NE(area, nullptr);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // At odd logical positions the control starts half-way into a device pixel.
    area->move(area->x() | 1, area->y() | 1);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    const QImage image = dlg.grab().toImage();
    ASSERT_GT(image.width(), dlg.width());
    const QRectF logical(area->geometry());
    const QRect device = QRectF(logical.topLeft() * 1.5, logical.size() * 1.5).toAlignedRect();
    for (char side : {'l', 't', 'r', 'b'})
        EXPECT_TRUE(SideIsDrawn(image, device, side)) << "side " << side;
}

INSTANTIATE_TEST_SUITE_P(Controls, FractionalScale,
                         ::testing::Values(TestDialog::kList, TestDialog::kTree),
                         testsupport::named_by([](int id) {
                             return std::string(id == TestDialog::kList ? "list" : "tree");
                         }));
