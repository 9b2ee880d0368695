/*
 * Passes RTF source to RtfReader, which writes through a cursor into a QTextDocument, and then
 * inspects that document. The table of cases compares raw text, while other tests look up a
 * fragment for character formats or a block for alignment. A seeded random run looks for crashes
 * and for control words leaking into the text. The last test goes through CRichEditCtrl to check
 * that a second load replaces the first.
 */
#include <random>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include <gtest/gtest.h>

#include "framework/CRichEditCtrl.h"
#include "framework/RtfReader.h"
#include "tests/support/TestSupport.h"

namespace {

// A refused input fails the test here but does not stop it, so the caller still compares whatever
// text was read.
QString PlainText(const char* rtf) {
    QTextDocument doc;
    QTextCursor cursor(&doc);
    EXPECT_TRUE(RtfReader::Read(QByteArray(rtf), cursor));
    // Raw text keeps line breaks and no-break spaces as they were read.
    return doc.toRawText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
}

// The character format of the first fragment whose text contains needle.
QTextCharFormat FormatOf(const QTextDocument& doc, const QString& needle) {
    // Searches inside single fragments, so a needle must not span a format change, and it should
    // occur nowhere earlier in the text. If nothing matches, the test is marked failed and a
    // default format is returned.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().text().contains(needle))
                return it.fragment().charFormat();
    ADD_FAILURE() << "no fragment with " << needle.toStdString();
    return {};
}

// The first matching block wins; without a match the test fails and an invalid block comes back.
QTextBlock BlockWith(const QTextDocument& doc, const QString& needle) {
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        if (b.text().contains(needle))
            return b;
    ADD_FAILURE() << "no block with " << needle.toStdString();
    return {};
}

} // namespace

struct TextCase {
    const char* rtf;
    const char16_t* text;
};

class RtfText : public ::testing::TestWithParam<TextCase> {};

TEST_P(RtfText, ShowsTextAndNeverControlWords) {
    EXPECT_EQ(PlainText(GetParam().rtf), QString::fromUtf16(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RtfText,
    ::testing::Values(
        TextCase{R"({\rtf1\ansi Hello\par World})", u"Hello\nWorld"},
        TextCase{R"({\rtf1 a\tab b\line c})", u"a\tb\u2028c"},
        TextCase{R"({\rtf1 caf\'e9 \'80 \'93q\'94})", u"caf\u00e9 \u20ac \u201cq\u201d"},
        TextCase{R"({\rtf1\uc1 x\u8364?y\u-3913?z})", u"x\u20acy\uf0b7z"},
        TextCase{R"({\rtf1\uc0 \u8212 end})", u"\u2014end"},
        TextCase{R"({\rtf1 {\*\unknown skipped {nested} text}shown})", u"shown"},
        TextCase{
            R"({\rtf1{\fonttbl{\f0 Times New Roman;}}{\colortbl;\red1;}{\info{\title T}}body})",
            u"body"},
        TextCase{R"({\rtf1 a\foo7 b\bar c})", u"abc"},
        TextCase{R"({\rtf1 \\ \{ \} x})", u"\\ { } x"},
        TextCase{R"({\rtf1 one
two})",
                 u"onetwo"},
        TextCase{R"({\rtf1 a}} b {)", u"a b "},
        TextCase{R"({\rtf1 \bullet\~\endash\emdash})", u"\u2022\u00a0\u2013\u2014"}),
    testsupport::named_by([](const TextCase& c) { return std::string(c.rtf); }));

TEST(RtfReader, RefusesTextThatIsNotRtf) {
    QTextDocument doc;
    QTextCursor cursor(&doc);
    // A refusal must also leave the document untouched, which the next check confirms.
    EXPECT_FALSE(RtfReader::Read("plain text", cursor));
    EXPECT_TRUE(doc.isEmpty());
}

TEST(RtfReader, CharacterFormatsFollowGroupsAndToggles) {
    QTextDocument doc;
    QTextCursor cursor(&doc);
    // \fs counts half points, so 24 reads as 12 and 40 as 20. \plain drops the 20 points and
    // returns to the RTF default of 24 half points, hence 12 for the last word.
    RtfReader::Read(R"({\rtf1{\fonttbl{\f0\froman Times New Roman;}{\f1\fswiss Arial;}})"
                    R"(\f0\fs24 plain {\b bold {\i both}} \ul under\ulnone  \i1 it\i0  )"
                    R"(\f1\fs40 big\plain  reset})",
                    cursor);
    EXPECT_EQ(FormatOf(doc, "plain").fontWeight(), QFont::Normal);
    EXPECT_DOUBLE_EQ(FormatOf(doc, "plain").fontPointSize(), 12.0);
    EXPECT_EQ(FormatOf(doc, "bold").fontWeight(), QFont::Bold);
    EXPECT_EQ(FormatOf(doc, "both").fontWeight(), QFont::Bold);
    EXPECT_TRUE(FormatOf(doc, "both").fontItalic());
    EXPECT_FALSE(FormatOf(doc, "under").fontItalic()); // the group ended
    EXPECT_EQ(FormatOf(doc, "under").fontWeight(), QFont::Normal);
    EXPECT_TRUE(FormatOf(doc, "under").fontUnderline());
    EXPECT_TRUE(FormatOf(doc, "it").fontItalic());
    EXPECT_FALSE(FormatOf(doc, "it").fontUnderline());
    EXPECT_DOUBLE_EQ(FormatOf(doc, "big").fontPointSize(), 20.0);
    const QStringList families = FormatOf(doc, "big").fontFamilies().toStringList();
    ASSERT_FALSE(families.isEmpty());
    // Checks just that \f1 moved away from the first font, without fixing the name of the new one.
    EXPECT_NE(families.front(), "Times New Roman");
    EXPECT_DOUBLE_EQ(FormatOf(doc, "reset").fontPointSize(), 12.0);
}

TEST(RtfReader, ParagraphAlignmentAndPardReset) {
    QTextDocument doc;
    QTextCursor cursor(&doc);
    RtfReader::Read(R"({\rtf1\pard\qc Title\par Still centred\par\pard Left\par\qr Right\par})",
                    cursor);
    // Alignment carries over \par until \pard resets it, so the second paragraph stays centred.
    // The mask removes vertical flags, which would upset the comparison.
    EXPECT_EQ(BlockWith(doc, "Title").blockFormat().alignment() & Qt::AlignHorizontal_Mask,
              Qt::AlignHCenter);
    EXPECT_EQ(BlockWith(doc, "Still").blockFormat().alignment() & Qt::AlignHorizontal_Mask,
              Qt::AlignHCenter);
    EXPECT_EQ(BlockWith(doc, "Left").blockFormat().alignment() & Qt::AlignHorizontal_Mask,
              Qt::AlignLeft);
    EXPECT_EQ(BlockWith(doc, "Right").blockFormat().alignment() & Qt::AlignHorizontal_Mask,
              Qt::AlignRight);
}

TEST(RtfReader, GarbageNeverCrashesAndNeverShowsABackslashWord) {
    // The fixed seed gives the same 300 inputs on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    // The backslash appears three times among 27 characters to make control words frequent, and
    // the letters can spell real ones such as par, pard and qc. The modulus below leaves out the
    // terminating zero.
    const char alphabet[] = "{}\\\\\\abcpqrd*'0123456789- \n";
    for (int round = 0; round < 300; ++round) {
        QByteArray rtf("{\\rtf1 ");
        for (int i = 0; i < 200; ++i)
            rtf += alphabet[rng() % (sizeof alphabet - 1)];
        QTextDocument doc;
        QTextCursor cursor(&doc);
        // The result is ignored, since random input may be accepted or refused.
        RtfReader::Read(rtf, cursor);
        // A backslash shows only when the input escaped one.
        if (!rtf.contains("\\\\")) {
            EXPECT_FALSE(doc.toPlainText().contains('\\')) << rtf.toStdString();
        }
    }
}

TEST(RichEditCtrl, ReplacingTheWholeSelectionShowsTheDocumentOnce) {
    CRichEditCtrl view;
    view.setReadOnly(true);
    const QByteArray rtf(R"({\rtf1\qc {\b Title}\par body\par})");
    // The second round must replace what the first one wrote: an append would count Title twice.
    // Passing false asks for no undo step, and the centring of the first block must survive the
    // replacement.
    for (int i = 0; i < 2; ++i) {
        view.SetSel(0, -1);
        view.ReplaceSel(rtf, false);
    }
    EXPECT_EQ(view.GetWindowText().count("Title"), 1);
    EXPECT_FALSE(view.document()->isUndoAvailable());
    EXPECT_EQ(view.document()->begin().blockFormat().alignment() & Qt::AlignHorizontal_Mask,
              Qt::AlignHCenter);
}
