#include "ui/FirstRunFlag.h"

#include <QSettings>
#include <QVariant>

bool FirstRunFlag::Take() {
    QSettings settings(QStringLiteral("Ornwick"), QStringLiteral("Quillpost"));
    if (!settings.isWritable() || settings.status() != QSettings::NoError)
        return false;
    const QVariant stored = settings.value(QStringLiteral("FirstRun"));
    bool is_integer = false;
    // A value read back from the file is text; it counts only when all of it
    // is an integer.
    const qlonglong value = stored.toString().trimmed().toLongLong(&is_integer);
    if (stored.isValid() && is_integer && value != 0)
        return false;
    settings.setValue(QStringLiteral("FirstRun"), 1);
    settings.sync();
    return true;
}
