#pragma once

#include <QListWidget>
#include <QString>
#include <QStringList>

// A list box of text lines kept in insertion order. Indices are 0-based; an
// insertion past the end (or at -1) appends. The horizontal extent is the width
// in pixels that the horizontal scroll bar lets the user reach. With
// DragAcceptFiles, files dropped on the list from a file manager are handed to
// filesDropped() as local paths; the list itself does not change.
// User-interface thread only.
class CListBox : public QListWidget {
    Q_OBJECT
public:
    explicit CListBox(QWidget* parent = nullptr);

    int GetCount() const;
    // Returns the index of the new line.
    int AddString(const QString& text);
    int InsertString(int index, const QString& text);
    // Returns the remaining count, or -1 when index names no line.
    int DeleteString(int index);
    void ResetContent();
    QString GetText(int index) const;

    int GetTopIndex() const;
    void SetTopIndex(int index);

    void SetHorizontalExtent(int pixels);
    int GetHorizontalExtent() const { return extent_; }

    void DragAcceptFiles(bool accept = true);

signals:
    // The local paths of the dropped files, in the order the drag carried them.
    void filesDropped(const QStringList& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    int extent_ = 0;
};
