#include "framework/CListBox.h"

#include <memory>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QUrl>

#include "framework/QtChild.h"

namespace {

// Every line is as wide as the extent, so the view scrolls exactly that far;
// text beyond it is cut, as a list box cuts it.
class ExtentDelegate : public QStyledItemDelegate {
public:
    ExtentDelegate(QObject* parent, const int& extent)
        : QStyledItemDelegate(parent), extent_(extent) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        if (extent_ > 0)
            size.setWidth(extent_);
        return size;
    }

private:
    const int& extent_;
};

// The local files a drag carries; none when it carries something else.
QStringList LocalPaths(const QMimeData* data) {
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

} // namespace

CListBox::CListBox(QWidget* parent) : QListWidget(parent) {
    setSortingEnabled(false);
    setUniformItemSizes(true);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setTextElideMode(Qt::ElideNone);
    setItemDelegate(MakeQtChild<ExtentDelegate>(this, extent_));
}

int CListBox::GetCount() const {
    return count();
}

int CListBox::AddString(const QString& text) {
    addItem(text);
    return count() - 1;
}

int CListBox::InsertString(int index, const QString& text) {
    if (index < 0 || index > count())
        index = count();
    insertItem(index, text);
    return index;
}

int CListBox::DeleteString(int index) {
    if (index < 0 || index >= count())
        return -1;
    // takeItem gives the row's item to the caller, which deletes it.
    const std::unique_ptr<QListWidgetItem> taken(takeItem(index));
    return count();
}

void CListBox::ResetContent() {
    clear();
}

QString CListBox::GetText(int index) const {
    const QListWidgetItem* it = item(index);
    return it ? it->text() : QString();
}

int CListBox::GetTopIndex() const {
    if (count() == 0)
        return 0;
    // Lines just inserted or deleted are laid out lazily; read the settled view.
    const_cast<CListBox*>(this)->executeDelayedItemsLayout();
    const QModelIndex top = indexAt(QPoint(1, 1));
    return top.isValid() ? top.row() : 0;
}

void CListBox::SetTopIndex(int index) {
    if (index < 0 || index >= count())
        return;
    // A pending relayout would reset the scroll range; settle it first.
    executeDelayedItemsLayout();
    // With per-item scrolling the vertical bar's value is the top line.
    verticalScrollBar()->setValue(index);
}

void CListBox::SetHorizontalExtent(int pixels) {
    extent_ = std::max(0, pixels);
    doItemsLayout();
}

void CListBox::DragAcceptFiles(bool accept) {
    setAcceptDrops(accept);
    viewport()->setAcceptDrops(accept);
}

void CListBox::dragEnterEvent(QDragEnterEvent* event) {
    if (acceptDrops() && !LocalPaths(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CListBox::dragMoveEvent(QDragMoveEvent* event) {
    if (acceptDrops() && !LocalPaths(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CListBox::dropEvent(QDropEvent* event) {
    const QStringList paths = acceptDrops() ? LocalPaths(event->mimeData()) : QStringList();
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit filesDropped(paths);
}
