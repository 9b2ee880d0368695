#pragma once

#include <QColor>
#include <QPushButton>

class QPalette;

// A check box drawn as a push button. Pressed in, it is drawn sunken and
// filled with a tint of the highlight colour, as a checked tool button looks:
// a plain push button's pressed look differs from its released one by only a
// shade. User-interface thread only.
class CToggleButton : public QPushButton {
    Q_OBJECT
public:
    explicit CToggleButton(const QString& text, QWidget* parent = nullptr);

    // The fill of the pressed-in button for the palette.
    static QColor PressedFill(const QPalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;
};
