/*
 * Turns RTF bytes into formatted text at a QTextCursor in one forward pass. Read checks the
 * signature and starts Parser, whose Run splits the input into braces, control words and plain
 * characters. Words change state_, which braces save and restore; characters gather in text_ under
 * the format held in run_, and Flush writes them out. A character property must therefore be
 * flushed before it changes, while paragraph properties are applied when a paragraph ends. Unknown
 * words are ignored, and text after them still shows unless its group is hidden.
 */
#include "framework/RtfReader.h"

#include <cstdint>
#include <string>
#include <vector>

#include <QMap>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>

#include "framework/DialogUnits.h"

namespace {

// 0x80..0x9F of code page 1252; the rest of the page matches Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

// Twips (1/1440 inch) to pixels at 96 dots per inch.
double TwipsToPixels(int twips) {
    // 1440 / 96 gives 15 twips to a pixel, so an indent of 720 becomes 48 pixels.
    return twips / 15.0;
}

// An opening brace pushes a copy and carries on with the same values, so nested groups inherit
// everything, skip and font_table included; the closing brace brings the saved values back.
struct GroupState {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    // Counted in half points: 24 is 12-point text.
    int half_points = 24;
    // -1 means that no \f is in force and default_font_ decides.
    int font = -1;
    Qt::Alignment align = Qt::AlignLeft;
    int left_indent = 0;
    // Relative to left_indent; negative for a hanging indent.
    int first_indent = 0;
    int space_before = 0;
    int space_after = 0;
    int unicode_skip = 1;
    bool skip = false;       // inside a destination that is not shown
    bool font_table = false; // inside \fonttbl
};

// Destinations that hold no visible text.
struct SkippedWord {
    const char* word;
};
// A field's instruction is listed but its result is not, so the result reads as ordinary text.
constexpr SkippedWord kSkipped[] = {
    {"colortbl"},
    {"stylesheet"},
    {"info"},
    {"pict"},
    {"object"},
    {"header"},
    {"footer"},
    {"headerl"},
    {"headerr"},
    {"headerf"},
    {"footerl"},
    {"footerr"},
    {"footerf"},
    {"footnote"},
    {"fldinst"},
    {"listtable"},
    {"listoverridetable"},
    {"rsidtbl"},
    {"generator"},
    {"xmlnstbl"},
    {"themedata"},
    {"colorschememapping"},
    {"latentstyles"},
    {"datastore"},
    {"filetbl"},
    {"revtbl"},
    {"pn"},
    {"pgdsctbl"},
    {"operator"},
    {"author"},
    {"title"},
    {"subject"},
    {"comment"},
};

// Words that stand for one character.
struct CharacterWord {
    const char* word;
    char16_t ch;
};
constexpr CharacterWord kCharacters[] = {
    {"tab", u'\t'},     {"line", 0x2028},      {"bullet", 0x2022},
    {"endash", 0x2013}, {"emdash", 0x2014},    {"lquote", 0x2018},
    {"rquote", 0x2019}, {"ldblquote", 0x201C}, {"rdblquote", 0x201D},
};

// Character properties switched on, or off with a parameter of 0.
struct ToggleWord {
    const char* word;
    bool GroupState::*field;
};
constexpr ToggleWord kToggles[] = {
    {"b", &GroupState::bold},
    {"i", &GroupState::italic},
    {"ul", &GroupState::underline},
};

// Paragraph alignments.
struct AlignmentWord {
    const char* word;
    Qt::AlignmentFlag align;
};
constexpr AlignmentWord kAlignments[] = {
    {"qc", Qt::AlignHCenter},
    {"ql", Qt::AlignLeft},
    {"qr", Qt::AlignRight},
    {"qj", Qt::AlignJustify},
};

// Paragraph measures in twips, taken only with a parameter.
struct MeasureWord {
    const char* word;
    int GroupState::*field;
};
constexpr MeasureWord kMeasures[] = {
    {"li", &GroupState::left_indent},
    {"fi", &GroupState::first_indent},
    {"sb", &GroupState::space_before},
    {"sa", &GroupState::space_after},
};

// The row of table whose word is w, or null.
template <class Row, std::size_t N> const Row* Find(const Row (&table)[N], const std::string& w) {
    for (const Row& row : table)
        if (w == row.word)
            return &row;
    return nullptr;
}

class Parser {
public:
    Parser(const QByteArray& in, QTextCursor& cursor) : in_(in), cursor_(cursor) {}

    void Run() {
        // One edit block makes the whole insertion a single undo step.
        cursor_.beginEditBlock();
        while (pos_ < in_.size()) {
            const char c = in_[pos_];
            if (c == '{') {
                ++pos_;
                Flush();
                stack_.push_back(state_);
            } else if (c == '}') {
                ++pos_;
                // Must come before the state is restored: in "{\b a}b" the second letter would
                // otherwise join the bold run.
                Flush();
                EndGroup();
            } else if (c == '\\') {
                ++pos_;
                ControlWord();
            } else if (c == '\r' || c == '\n') {
                ++pos_;
            } else {
                ++pos_;
                Char(static_cast<unsigned char>(c));
            }
        }
        Flush();
        // The last paragraph may end without \par. Its format comes from last_, since the closing
        // braces have already reset state_: "{\rtf1\qc Hi}" is still centred.
        ApplyBlockFormat();
        cursor_.endEditBlock();
    }

private:
    void EndGroup() {
        // Picks up a font name that its group ends without a semicolon.
        if (state_.font_table && !font_name_.isEmpty())
            StoreFont();
        if (stack_.empty())
            return; // a stray closing brace: keep going
        state_ = stack_.back();
        stack_.pop_back();
    }

    // Files the collected name under font_number_; a repeated number replaces the earlier entry.
    // It runs at a semicolon, at the next \f and at the end of a group, and clears the name so
    // that none of these stores it twice.
    void StoreFont() {
        QString name = font_name_.trimmed();
        if (name.endsWith(QLatin1Char(';')))
            name.chop(1);
        if (font_number_ >= 0 && !name.isEmpty())
            fonts_[font_number_] = DialogUnits::ResolveFamily(name);
        font_name_.clear();
    }

    // Reads what follows a backslash: one symbol, or letters with an optional signed number and
    // one optional space. "\fs28 Hi" gives the word fs, the value 28 and leaves "Hi" as text.
    void ControlWord() {
        if (pos_ >= in_.size())
            return;
        const char c = in_[pos_];
        if (!IsLetter(c)) {
            ++pos_;
            Symbol(c);
            return;
        }
        std::string word;
        while (pos_ < in_.size() && IsLetter(in_[pos_]) && word.size() < 32)
            word += in_[pos_++];
        while (pos_ < in_.size() && IsLetter(in_[pos_]))
            ++pos_; // an overlong word is dropped whole
        bool has_param = false;
        bool negative = false;
        int64_t param = 0;
        if (pos_ < in_.size() && in_[pos_] == '-') {
            negative = true;
            ++pos_;
        }
        int digits = 0;
        while (pos_ < in_.size() && IsDigit(in_[pos_])) {
            // Ten digits fit easily in 64 bits; further digits are consumed but not counted, and
            // the clamp below brings the value into int range.
            if (digits < 10)
                param = param * 10 + (in_[pos_] - '0');
            ++digits;
            ++pos_;
            has_param = true;
        }
        if (negative)
            param = -param;
        if (pos_ < in_.size() && in_[pos_] == ' ')
            ++pos_; // the delimiting space belongs to the word
        const int value = static_cast<int>(std::clamp<int64_t>(param, INT32_MIN, INT32_MAX));
        Word(word, has_param, value);
    }

    void Symbol(char c) {
        switch (c) {
        case '\\':
        case '{':
        case '}':
            Char(static_cast<unsigned char>(c));
            break;
        case '~':
            Unicode(0x00A0);
            break;
        case '_':
            Unicode(0x2011);
            break;
        case '-':
            break; // optional hyphen
        // Hides the rest of the group, whichever destination the next word names.
        case '*':
            state_.skip = true;
            break;
        case '\'': {
            int v = 0;
            int n = 0;
            // Up to two hex digits: \'e9 gives 14 * 16 + 9 = 233. They are consumed before the
            // skip test, so a dropped fallback leaves no digits behind as text.
            while (n < 2 && pos_ < in_.size() && IsHex(in_[pos_])) {
                v = v * 16 + HexValue(in_[pos_++]);
                ++n;
            }
            if (pending_skip_ > 0) {
                --pending_skip_;
                break;
            }
            if (n > 0)
                Unicode(RtfReader::FromCp1252(static_cast<unsigned char>(v)));
            break;
        }
        // A backslash before a line break counts as \par, unlike a bare line break, which Run
        // ignores.
        case '\r':
        case '\n':
            Paragraph();
            break;
        default:
            break;
        }
    }

    void Word(const std::string& w, bool has_param, int p) {
        // DocumentWord goes first because it must see the words inside the font table; after it, a
        // hidden group lets no word change the format.
        if (DocumentWord(w, has_param, p) || state_.skip)
            return;
        if (const auto* k = Find(kCharacters, w)) {
            Unicode(k->ch);
        } else if (const auto* k = Find(kToggles, w)) {
            SetChar(state_.*(k->field), !has_param || p != 0);
        } else if (const auto* k = Find(kAlignments, w)) {
            // Alignment and measures need no Flush: they belong to the paragraph, not to the run
            // being collected.
            state_.align = k->align;
        } else if (const auto* k = Find(kMeasures, w)) {
            if (has_param)
                state_.*(k->field) = p;
        } else {
            FormatWord(w, has_param, p);
        }
    }

    // The words that shape the document rather than its text: the default
    // font, the font table and the destinations that are not shown. True when
    // the word was one of them or falls inside the font table.
    bool DocumentWord(const std::string& w, bool has_param, int p) {
        if (w == "deff" && has_param) {
            default_font_ = p;
            return true;
        }
        if (w == "fonttbl") {
            state_.font_table = true;
            return true;
        }
        if (Find(kSkipped, w)) {
            state_.skip = true;
            return true;
        }
        if (!state_.font_table)
            return false;
        // Inside the font table \f names the entry being defined; elsewhere it selects a font. The
        // name collected so far belongs to the previous number, so it is stored before the number
        // changes.
        if (w == "f" && has_param) {
            if (!font_name_.isEmpty())
                StoreFont();
            font_number_ = p;
        }
        return true;
    }

    // The words whose effect is more than setting one field.
    void FormatWord(const std::string& w, bool has_param, int p) {
        if (w == "par") {
            Paragraph();
        } else if (w == "pard") {
            Flush();
            state_.align = Qt::AlignLeft;
            state_.left_indent = state_.first_indent = 0;
            state_.space_before = state_.space_after = 0;
        } else if (w == "plain") {
            Flush();
            // Defaults are copied field by field because \plain resets characters alone; assigning
            // the whole state would also lose the alignment and the skip and font_table flags.
            const GroupState base;
            state_.bold = base.bold;
            state_.italic = base.italic;
            state_.underline = base.underline;
            state_.half_points = base.half_points;
            state_.font = base.font;
        } else if (w == "ulnone") {
            SetChar(state_.underline, false);
        } else if (w == "fs" && has_param && p > 0) {
            Flush();
            // Capped at 819 points.
            state_.half_points = std::min(p, 1638);
        } else if (w == "f" && has_param) {
            Flush();
            state_.font = p;
        } else if (w == "uc" && has_param) {
            state_.unicode_skip = std::clamp(p, 0, 16);
        } else if (w == "u" && has_param) {
            // The parameter is a signed 16-bit number, so upper code units arrive negative: -3913
            // + 65536 = 61623. A character beyond 0xFFFF comes as two such words, one for each
            // surrogate.
            const int code = p < 0 ? p + 65536 : p;
            Unicode(static_cast<char16_t>(std::clamp(code, 0, 0xFFFF)));
            pending_skip_ = state_.unicode_skip;
        }
    }

    // field is a member of state_. Without the Flush, the characters that follow would join the
    // pending run and take its old format.
    void SetChar(bool& field, bool value) {
        Flush();
        field = value;
    }

    void Char(unsigned char c) {
        // Tested first, so that font names are collected instead of shown.
        if (state_.font_table) {
            font_name_ += QChar(RtfReader::FromCp1252(c));
            if (c == ';')
                StoreFont();
            return;
        }
        // Counted before the skip test, so fallback characters are used up in hidden groups too.
        if (pending_skip_ > 0) {
            --pending_skip_;
            return;
        }
        if (state_.skip)
            return;
        Unicode(RtfReader::FromCp1252(c));
    }

    // The gate for all visible text. The first character of a run fixes its format in run_; each
    // one updates last_ for the paragraph.
    void Unicode(char16_t ch) {
        if (state_.skip || state_.font_table)
            return;
        if (text_.isEmpty())
            run_ = state_;
        text_ += QChar(ch);
        last_ = state_;
    }

    void Paragraph() {
        if (state_.skip || state_.font_table)
            return;
        // Pending text must be in the block before it is formatted, and the block formatted before
        // insertBlock moves the cursor on.
        Flush();
        // The properties in force at \par win over those at the last character.
        last_ = state_;
        ApplyBlockFormat();
        cursor_.insertBlock();
    }

    void ApplyBlockFormat() {
        QTextBlockFormat block;
        block.setAlignment(last_.align);
        block.setLeftMargin(TwipsToPixels(last_.left_indent));
        // With \li720\fi-360 the margin is 48 pixels, the first line starts 24 to its left, and
        // the tab stop below is at 48.
        block.setTextIndent(TwipsToPixels(last_.first_indent));
        block.setTopMargin(TwipsToPixels(last_.space_before));
        block.setBottomMargin(TwipsToPixels(last_.space_after));
        // A hanging indent's tab lands on the indent, as word processors place it.
        if (last_.first_indent < 0 && last_.left_indent > 0)
            block.setTabPositions(
                {QTextOption::Tab(TwipsToPixels(last_.left_indent), QTextOption::LeftTab)});
        // Replaces the format that insertBlock carried over from the previous paragraph.
        cursor_.setBlockFormat(block);
    }

    void Flush() {
        if (text_.isEmpty())
            return;
        QTextCharFormat format;
        format.setFontWeight(run_.bold ? QFont::Bold : QFont::Normal);
        format.setFontItalic(run_.italic);
        format.setFontUnderline(run_.underline);
        format.setFontPointSize(run_.half_points / 2.0);
        // Looked up when the text is written, so \deff may precede the font table. An unlisted
        // number leaves the family unset.
        const auto font = fonts_.find(run_.font >= 0 ? run_.font : default_font_);
        if (font != fonts_.end())
            format.setFontFamilies(QStringList(font.value()));
        cursor_.insertText(text_, format);
        text_.clear();
    }

    static bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    static bool IsHex(char c) {
        return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    static int HexValue(char c) {
        if (IsDigit(c))
            return c - '0';
        // Setting bit 0x20 lowers the letter, so 'E' and 'e' both give 14.
        return (c | 0x20) - 'a' + 10;
    }

    // Both references must outlive the parser.
    const QByteArray& in_;
    QTextCursor& cursor_;
    qsizetype pos_ = 0;
    GroupState state_;
    GroupState run_;  // format of the text collected so far
    GroupState last_; // paragraph properties in effect at the latest text
    std::vector<GroupState> stack_;
    QString text_;
    QMap<int, QString> fonts_;
    QString font_name_;
    int font_number_ = -1;
    int pending_skip_ = 0;
    int default_font_ = -1;
};

} // namespace

// The signature must be the very first bytes; leading white space fails the test.
bool RtfReader::LooksLikeRtf(const QByteArray& text) {
    return text.startsWith("{\\rtf");
}

char16_t RtfReader::FromCp1252(unsigned char b) {
    // Outside this range a byte is its own code point; inside it, b - 0x80 stays within the
    // table's 32 entries.
    if (b >= 0x80 && b <= 0x9F)
        return kCp1252High[b - 0x80];
    return b;
}

// Returns false with the cursor untouched when the signature is missing. After that it returns
// true even for unbalanced braces or input that breaks off, keeping what could be read.
bool RtfReader::Read(const QByteArray& rtf, QTextCursor& cursor) {
    if (!LooksLikeRtf(rtf))
        return false;
    Parser parser(rtf, cursor);
    parser.Run();
    return true;
}
