#pragma once

#include <QByteArray>
#include <QString>
#include <QTextEdit>

// A rich-text view. Text handed to ReplaceSel that starts like an RTF document
// is read by RtfReader and shown formatted; any other text goes in as plain
// text. User-interface thread only.
class CRichEditCtrl : public QTextEdit {
    Q_OBJECT
public:
    explicit CRichEditCtrl(QWidget* parent = nullptr);

    // Character positions; end -1 means the end of the text.
    void SetSel(int start, int end);
    // Replaces the selection; can_undo false leaves nothing to undo.
    void ReplaceSel(const QByteArray& text, bool can_undo = false);

    void SetWindowText(const QString& text);
    QString GetWindowText() const;
};
