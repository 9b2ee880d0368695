#include "ui/TreeCtrlSink.h"

#include <QTreeWidgetItem>
#include <QVariant>

namespace {

// Where the kind lives: the item's data under a role of our own, column 0.
constexpr int kKindRole = Qt::UserRole + 1;

} // namespace

InterfaceTreeSink::Item TreeCtrlSink::AddItem(Item parent, const char* text, TreeItemKind kind) {
    // Texts come in the system's 8-bit code page.
    HTREEITEM item = tree_.InsertItem(QString::fromLocal8Bit(text), static_cast<HTREEITEM>(parent));
    if (item != nullptr)
        item->setData(0, kKindRole, static_cast<int>(kind));
    return item;
}

void TreeCtrlSink::SetFirstVisible(Item item) {
    tree_.SelectSetFirstVisible(static_cast<HTREEITEM>(item));
}

TreeItemKind TreeCtrlSink::KindOf(HTREEITEM item) {
    if (item == nullptr)
        return TreeItemKind::kOther;
    const QVariant kind = item->data(0, kKindRole);
    bool ok = false;
    const int value = kind.toInt(&ok);
    if (!kind.isValid() || !ok)
        return TreeItemKind::kOther;
    switch (static_cast<TreeItemKind>(value)) {
    case TreeItemKind::kUserDefined:
        return TreeItemKind::kUserDefined;
    case TreeItemKind::kAddressLine:
        return TreeItemKind::kAddressLine;
    default:
        return TreeItemKind::kOther;
    }
}
