#include "framework/DialogUnits.h"

#include <cmath>

#include <QFontDatabase>
#include <QFontMetricsF>

DialogUnits::DialogUnits(const char* family, int points) : font_(MakeFont(family, points)) {
    QFontMetricsF metrics(font_);
    // The average over the 52 Latin letters, as dialog managers measure it:
    // a font's own "average width" field also counts rarely used wide glyphs.
    static const QString letters =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    base_x_ = metrics.horizontalAdvance(letters) / 52.0;
    base_y_ = metrics.height();
}

QString DialogUnits::ResolveFamily(const QString& family) {
    if (QFontDatabase::hasFamily(family))
        return family;
    if (family.compare(QLatin1String("Times New Roman"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Liberation Serif");
    if (family.compare(QLatin1String("MS Sans Serif"), Qt::CaseInsensitive) == 0 ||
        family.compare(QLatin1String("MS Shell Dlg"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Liberation Sans");
    // Documents name these two as often; they have metric twins as well.
    if (family.compare(QLatin1String("Arial"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Liberation Sans");
    if (family.compare(QLatin1String("Courier New"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Liberation Mono");
    return family;
}

QFont DialogUnits::MakeFont(const char* family, int points) {
    QFont font(ResolveFamily(QString::fromLatin1(family)));
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(points * 96.0 / 72.0))));
    font.setStyleHint(QFont::AnyStyle, QFont::PreferMatch);
    return font;
}

int DialogUnits::ToPixelsX(int units) const {
    return static_cast<int>(std::lround(units * base_x_ / 4.0));
}

int DialogUnits::ToPixelsY(int units) const {
    return static_cast<int>(std::lround(units * base_y_ / 8.0));
}

QRect DialogUnits::MapRect(int x, int y, int cx, int cy) const {
    const int left = ToPixelsX(x);
    const int top = ToPixelsY(y);
    // Both edges are mapped, so that adjacent controls stay adjacent after rounding.
    return QRect(left, top, ToPixelsX(x + cx) - left, ToPixelsY(y + cy) - top);
}
