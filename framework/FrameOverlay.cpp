#include "FrameOverlay.h"

#include <QEvent>
#include <QFrame>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

FrameOverlay* FrameOverlay::Attach(QFrame* frame) {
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
    QStyleOptionFrame option;
    option.initFrom(frame_);
    option.rect = rect();
    option.frameShape = frame_->frameShape();
    option.lineWidth = frame_->lineWidth();
    option.midLineWidth = frame_->midLineWidth();
    if (frame_->frameShadow() == QFrame::Sunken)
        option.state |= QStyle::State_Sunken;
    else if (frame_->frameShadow() == QFrame::Raised)
        option.state |= QStyle::State_Raised;
    QPainter painter(this);
    frame_->style()->drawPrimitive(QStyle::PE_Frame, &option, &painter, frame_);
}
