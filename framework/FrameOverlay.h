#pragma once

#include <QColor>
#include <QWidget>

class QFrame;

// Draws a scroll area's frame once more, above its children. At a fractional
// scale factor (1.5, say) the area's viewport is rounded outwards to whole
// device pixels and paints over the frame that the area drew underneath, so
// lists and trees would lose their border. The overlay lets every mouse event
// through and paints nothing but the frame. Owned by the frame it draws.
class FrameOverlay : public QWidget {
public:
    static FrameOverlay* Attach(QFrame* frame);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    explicit FrameOverlay(QFrame* frame);
    QColor FrameColour() const;

    QFrame* frame_;
};
