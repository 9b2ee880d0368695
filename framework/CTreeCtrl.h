#pragma once

#include <QString>
#include <QTreeWidget>

class QTreeWidgetItem;
using HTREEITEM = QTreeWidgetItem*;
// Parent value for items at the top level.
inline constexpr HTREEITEM TVI_ROOT = nullptr;

// A tree of text-only items. Items are owned by the tree; handles stay valid
// until the item or the tree is deleted. itemDoubleClickNotify() fires for a
// double-click, before the tree's own expand or collapse, and for Enter on the
// current item. Rows are selected across the whole width of the view, and
// longer ones scroll sideways. User-interface thread only.
class CTreeCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CTreeCtrl(QWidget* parent = nullptr);

    // Appends the item as the last child of parent (the top level for TVI_ROOT),
    // collapsed.
    HTREEITEM InsertItem(const QString& text, HTREEITEM parent = TVI_ROOT);
    QString GetItemText(HTREEITEM item) const;
    // The current (caret) item, or null when nothing is selected.
    HTREEITEM GetSelectedItem() const;
    bool SelectItem(HTREEITEM item);
    HTREEITEM GetRootItem() const;
    HTREEITEM GetChildItem(HTREEITEM item) const;
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const;
    HTREEITEM GetFirstVisibleItem() const;
    // Scrolls so that item is the first visible one, selecting nothing.
    bool SelectSetFirstVisible(HTREEITEM item);
    int GetCount() const;
    bool DeleteAllItems();

signals:
    void itemDoubleClickNotify();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void updateGeometries() override;
};
