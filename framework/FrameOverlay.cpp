#include "framework/FrameOverlay.h"

#include <QEvent>
#include <QFrame>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QStyle>
#include <QStyleOptionFrame>

FrameOverlay* FrameOverlay::Attach(QFrame* frame) {
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the frame, its Qt parent, owns it.
    return new FrameOverlay(frame);
}

FrameOverlay::FrameOverlay(QFrame* frame) : QWidget(frame), frame_(frame) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setObjectName(QStringLiteral("frameOverlay"));
    setGeometry(frame->rect());
    frame->installEventFilter(this);
    raise();
}

bool FrameOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == frame_) {
        switch (event->type()) {
        case QEvent::Resize:
            setGeometry(frame_->rect());
            break;
        case QEvent::ChildAdded:
            // A child added later (a scroll bar widget, say) would cover it.
            raise();
            break;
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::EnabledChange:
            update();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FrameOverlay::paintEvent(QPaintEvent*) {
    if (frame_->frameShape() == QFrame::NoFrame)
        return;
    // The style's own frame line is as wide as one logical pixel and centred on
    // the rectangle's edge, so at a fractional scale it falls half outside the
    // widget and between device pixels. A one-device-pixel line of the style's
    // colour, drawn just inside the edge, is seen at every scale.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(FrameColour(), 0));
    const qreal inset = 0.5 / devicePixelRatioF();
    painter.drawRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
}

QColor FrameOverlay::FrameColour() const {
    // Whatever the style draws as this frame's outer line, read back once.
    QStyleOptionFrame option;
    option.initFrom(frame_);
    option.rect = QRect(0, 0, 8, 8);
    option.frameShape = frame_->frameShape();
    option.lineWidth = frame_->lineWidth();
    option.midLineWidth = frame_->midLineWidth();
    if (frame_->frameShadow() == QFrame::Sunken)
        option.state |= QStyle::State_Sunken;
    else if (frame_->frameShadow() == QFrame::Raised)
        option.state |= QStyle::State_Raised;
    QImage sample(8, 8, QImage::Format_ARGB32_Premultiplied);
    sample.fill(Qt::transparent);
    QPainter painter(&sample);
    frame_->style()->drawPrimitive(QStyle::PE_Frame, &option, &painter, frame_);
    painter.end();
    const QColor colour = sample.pixelColor(0, 4);
    return colour.alpha() > 0 ? colour : palette().color(QPalette::Mid);
}
