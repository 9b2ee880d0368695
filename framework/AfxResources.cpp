#include "framework/AfxResources.h"

#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QSvgRenderer>

namespace {
QString ResourcePath(const char* type, int id) {
    return QStringLiteral(":/res/%1/%2").arg(QLatin1String(type)).arg(id);
}
} // namespace

QByteArray AfxLoadResource(const char* type, int id) {
    QFile file(ResourcePath(type, id));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QIcon AfxLoadIcon(int id) {
    const QString path = ResourcePath("ICON", id);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QIcon();
    const QByteArray bytes = file.readAll();
    // Drawn here rather than through the image plugins, so the icon does not
    // depend on which plugins the machine happens to have.
    QSvgRenderer renderer(bytes);
    if (!renderer.isValid())
        return QIcon(path);
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
