#include "framework/CTreeCtrl.h"

#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTreeWidgetItemIterator>

#include "framework/QtChild.h"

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
    auto* item = MakeQtChild<QTreeWidgetItem>(QStringList(text));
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

void CTreeCtrl::keyPressEvent(QKeyEvent* event) {
    // Enter picks the current line as a double-click does; without this it
    // would travel up to the dialog, where it means OK.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & ~Qt::KeypadModifier) && currentItem()) {
        if (!currentItem()->isSelected())
            SelectItem(currentItem());
        emit itemDoubleClickNotify();
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void CTreeCtrl::focusInEvent(QFocusEvent* event) {
    // A tree entered with Tab shows where its caret is (the style draws the
    // focus frame on the current line), so give it one without selecting.
    if (!currentIndex().isValid() && topLevelItemCount() > 0)
        selectionModel()->setCurrentIndex(indexFromItem(topLevelItem(0)),
                                          QItemSelectionModel::NoUpdate);
    QTreeWidget::focusInEvent(event);
}

void CTreeCtrl::updateGeometries() {
    QTreeWidget::updateGeometries();
    // The one column is never narrower than the view, so a selected line is
    // highlighted across the whole row; longer lines still widen it.
    const int width = viewport()->width();
    if (width > 0 && header()->minimumSectionSize() != width)
        header()->setMinimumSectionSize(width);
}
