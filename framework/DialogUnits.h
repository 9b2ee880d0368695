#pragma once

#include <QFont>
#include <QRect>
#include <QString>

// Converts dialog units into pixels through a template font, as dialog layouts
// expect: one horizontal unit is a quarter of the font's average character width,
// one vertical unit an eighth of its line height. Value type; any thread.
class DialogUnits {
public:
    // family may name a font this machine lacks; see ResolveFamily.
    DialogUnits(const char* family, int points);

    // "Times New Roman" and "MS Sans Serif" become their metric twins,
    // Liberation Serif and Liberation Sans, when the machine lacks them.
    static QString ResolveFamily(const QString& family);
    // The template font: pixel-sized at 96 dots per inch so that layouts do not
    // depend on the screen's reported resolution.
    static QFont MakeFont(const char* family, int points);

    const QFont& font() const { return font_; }
    // Pixels per 4 horizontal units and per 8 vertical units.
    double base_x() const { return base_x_; }
    double base_y() const { return base_y_; }

    int ToPixelsX(int units) const;
    int ToPixelsY(int units) const;
    QRect MapRect(int x, int y, int cx, int cy) const;

private:
    QFont font_;
    double base_x_ = 0;
    double base_y_ = 0;
};
