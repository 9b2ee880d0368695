#pragma once

#include <QByteArray>

class QTextCursor;

// Reads an RTF document and writes it, formatted, at a text cursor. Covers the
// subset simple documents use: groups, \par, \pard, \plain, \b, \i, \ul, \ulnone,
// \fs, \f with its font table, \qc, \ql, \qr, \qj, \li, \fi, \sb, \sa, \tab,
// \line, \bullet, quotes and dashes, \'hh in code page 1252, \uN with \ucN.
// Destinations it does not show (font and colour tables, style sheets, document
// information, pictures, and any {\* ...} group) are skipped; control words it
// does not know are dropped, so no control word ever appears as text.
// Stateless between calls; any thread that owns the cursor's document.
class RtfReader {
public:
    // Returns false when the text does not start like an RTF document; nothing
    // is written then.
    static bool Read(const QByteArray& rtf, QTextCursor& cursor);
    static bool LooksLikeRtf(const QByteArray& text);
    // The character code page 1252 gives byte b.
    static char16_t FromCp1252(unsigned char b);
};
