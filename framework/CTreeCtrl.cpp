#include "CTreeCtrl.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QTreeWidgetItemIterator>

CTreeCtrl::CTreeCtrl(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(1);
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setUniformRowHeights(true);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Long lines scroll sideways instead of being cut.
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
    setTextElideMode(Qt::ElideNone);
}

HTREEITEM CTreeCtrl::InsertItem(const QString& text, HTREEITEM parent) {
    auto* item = new QTreeWidgetItem(QStringList(text));
    if (parent)
        parent->addChild(item);
    else
        addTopLevelItem(item);
    return item;
}

QString CTreeCtrl::GetItemText(HTREEITEM item) const {
    return item ? item->text(0) : QString();
}

HTREEITEM CTreeCtrl::GetSelectedItem() const {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? nullptr : selected.front();
}

bool CTreeCtrl::SelectItem(HTREEITEM item) {
    if (!item) {
        clearSelection();
        setCurrentItem(nullptr);
        return true;
    }
    setCurrentItem(item);
    item->setSelected(true);
    return true;
}

HTREEITEM CTreeCtrl::GetRootItem() const {
    return topLevelItemCount() > 0 ? topLevelItem(0) : nullptr;
}

HTREEITEM CTreeCtrl::GetChildItem(HTREEITEM item) const {
    if (!item)
        return GetRootItem();
    return item->childCount() > 0 ? item->child(0) : nullptr;
}

HTREEITEM CTreeCtrl::GetNextSiblingItem(HTREEITEM item) const {
    if (!item)
        return nullptr;
    QTreeWidgetItem* parent = item->parent();
    if (parent) {
        const int i = parent->indexOfChild(item);
        return i + 1 < parent->childCount() ? parent->child(i + 1) : nullptr;
    }
    const int i = indexOfTopLevelItem(item);
    return i + 1 < topLevelItemCount() ? topLevelItem(i + 1) : nullptr;
}

HTREEITEM CTreeCtrl::GetFirstVisibleItem() const {
    return itemAt(QPoint(1, 1));
}

bool CTreeCtrl::SelectSetFirstVisible(HTREEITEM item) {
    if (!item)
        return false;
    scrollToItem(item, QAbstractItemView::PositionAtTop);
    return true;
}

int CTreeCtrl::GetCount() const {
    int n = 0;
    for (QTreeWidgetItemIterator it(const_cast<CTreeCtrl*>(this)); *it; ++it)
        ++n;
    return n;
}

bool CTreeCtrl::DeleteAllItems() {
    clear();
    return true;
}

void CTreeCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    // The first click of the pair has already made the item under the mouse
    // the current one, so the handler sees it as selected.
    emit itemDoubleClickNotify();
    QTreeWidget::mouseDoubleClickEvent(event);
}
