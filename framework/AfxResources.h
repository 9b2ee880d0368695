#pragma once

#include <QByteArray>
#include <QIcon>

// The program's resources live in its Qt resource file under
// ":/res/<type>/<id>": icons under type "ICON", anything else under its own
// type name, e.g. ":/res/EULA/130".

// The string resource holding the application's title, as UTF-8.
constexpr int AFX_IDS_APP_TITLE = 0xE000;

// The resource's bytes, or an empty array when there is none.
QByteArray AfxLoadResource(const char* type, int id);
// The icon, or a null icon when there is none.
QIcon AfxLoadIcon(int id);
