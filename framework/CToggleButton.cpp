#include "framework/CToggleButton.h"

#include <QPalette>
#include <QStyleOptionButton>
#include <QStylePainter>

CToggleButton::CToggleButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setCheckable(true);
}

QColor CToggleButton::PressedFill(const QPalette& palette) {
    const QColor button = palette.color(QPalette::Button);
    const QColor highlight = palette.color(QPalette::Highlight);
    // Enough of the highlight to tell at a glance, little enough that the
    // button's own text stays as readable as on the released button.
    constexpr double share = 0.4;
    return QColor::fromRgbF(
        static_cast<float>(button.redF() * (1 - share) + highlight.redF() * share),
        static_cast<float>(button.greenF() * (1 - share) + highlight.greenF() * share),
        static_cast<float>(button.blueF() * (1 - share) + highlight.blueF() * share));
}

void CToggleButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    if (isChecked()) {
        option.state |= QStyle::State_Sunken | QStyle::State_On;
        option.palette.setColor(QPalette::Button, PressedFill(palette()));
    }
    painter.drawControl(QStyle::CE_PushButton, option);
}
