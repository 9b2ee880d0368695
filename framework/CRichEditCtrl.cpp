/*
 * Sets the contents of a text view from raw bytes, choosing between RTF and plain text by how the
 * bytes begin. The selection decides where they go, so a caller replacing everything selects it
 * first with SetSel(0, -1).
 */
#include "framework/CRichEditCtrl.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include "framework/RtfReader.h"

CRichEditCtrl::CRichEditCtrl(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
    setTabChangesFocus(true);
}

void CRichEditCtrl::SetSel(int start, int end) {
    QTextCursor cursor(document());
    // characterCount() includes the final paragraph mark: "abc" counts 4, so the last position is
    // 3, and an empty document gives 0.
    const int last = std::max(0, document()->characterCount() - 1);
    const int from = std::clamp(start, 0, last);
    const int to = end < 0 ? last : std::clamp(end, 0, last);
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

void CRichEditCtrl::ReplaceSel(const QByteArray& text, bool can_undo) {
    const bool undo = document()->isUndoRedoEnabled();
    // Turning undo off also empties the undo stack, so earlier edits can no longer be undone
    // either.
    if (!can_undo)
        document()->setUndoRedoEnabled(false);
    QTextCursor cursor = textCursor();
    const bool whole =
        cursor.selectionStart() == 0 && cursor.selectionEnd() >= document()->characterCount() - 1;
    if (RtfReader::LooksLikeRtf(text) && whole) {
        // Reading straight into the emptied document keeps every paragraph's format.
        document()->clear();
        QTextCursor out(document());
        RtfReader::Read(text, out);
        cursor = out;
    } else if (RtfReader::LooksLikeRtf(text)) {
        // A partial replacement is parsed in a scratch document and inserted as a fragment,
        // leaving the text around the selection in place.
        QTextDocument parsed;
        parsed.setDefaultFont(font());
        QTextCursor out(&parsed);
        RtfReader::Read(text, out);
        cursor.insertFragment(QTextDocumentFragment(&parsed));
    } else {
        // Each byte becomes one character, so UTF-8 text beyond ASCII would not come through
        // intact.
        cursor.insertText(QString::fromLatin1(text));
    }
    setTextCursor(cursor);
    if (!can_undo)
        document()->setUndoRedoEnabled(undo);
    moveCursor(QTextCursor::Start);
    ensureCursorVisible();
}

void CRichEditCtrl::SetWindowText(const QString& text) {
    setPlainText(text);
}

QString CRichEditCtrl::GetWindowText() const {
    return toPlainText();
}
