/*
 * Moves values between a dialog's members and its controls, one exchange at a time. The numeric
 * DDX functions hand their value to NumberText or TextInRange, which write it out through AsText
 * or read it back through a reader; a reader joins a control's text to one of the static parsers.
 * A refused text or value goes to Fail, which sets failed_, and the DDX functions called after
 * that return at once. The member is assigned as the last step, so a refusal leaves its old value
 * in place.
 */
#include "framework/CDataExchange.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <QAbstractButton>
#include <QLineEdit>

#include "framework/CWinApp.h"
#include "framework/DialogService.h"

namespace {

// Characters outside Latin-1 are lost here. The parsers look for ASCII digits, signs and points,
// so digits of other scripts are not accepted as numbers.
std::string Latin(const QString& text) {
    return text.toLatin1().toStdString();
}

// Stops at the terminating null as well, so an empty or blank text reaches the parsers' digit test
// and fails there.
const char* SkipSpace(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\f' || *p == '\v')
        ++p;
    return p;
}

// A missing control gives false without a call to Fail: the exchange goes on and the member keeps
// its value.
bool ReadText(CDataExchange* pDX, int id, QString& text) {
    QWidget* control = pDX->m_pDlgWnd->GetDlgItem(id);
    if (!control)
        return false;
    text = CDialog::WindowText(control);
    return true;
}

void WriteText(CDataExchange* pDX, int id, const QString& text) {
    if (QWidget* control = pDX->m_pDlgWnd->GetDlgItem(id))
        CDialog::SetWindowText(control, text);
}

} // namespace

CDataExchange::CDataExchange(CDialog* dlg, bool save_and_validate)
    : m_bSaveAndValidate(save_and_validate), m_pDlgWnd(dlg) {}

void CDataExchange::Fail(int id, const std::string& message) {
    failed_ = true;
    DialogService::ShowMessageBox(m_pDlgWnd, message, AfxGetAppName(), MB_OK | MB_ICONEXCLAMATION);
    QWidget* control = m_pDlgWnd->GetDlgItem(id);
    // Without the control the message has still been shown and the exchange still counts as
    // failed; just the focus step is left out.
    if (!control)
        return;
    control->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->selectAll();
}

bool CDataExchange::ParseUnsigned(const QString& text, uint32_t& value) {
    const std::string s = Latin(text);
    const char* p = SkipSpace(s.c_str());
    if (*p == '+')
        ++p;
    // A minus sign has to be refused here, because strtoull would accept it and wrap the value
    // round to a huge positive one. The same test refuses an empty text and a second sign.
    if (*p < '0' || *p > '9')
        return false;
    // strtoull reports overflow through errno but does not clear it on success, so an older ERANGE
    // would be taken for this call's.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(p, &end, 10);
    // 4294967296 fits the 64-bit result and is caught by the comparison; ERANGE catches numbers
    // too long even for that type.
    if (errno == ERANGE || v > UINT32_MAX)
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

bool CDataExchange::ParseSigned(const QString& text, int32_t& value) {
    const std::string s = Latin(text);
    const char* p = SkipSpace(s.c_str());
    // The sign is stepped over just for the digit test. strtoll gets it too, so -2147483648 is
    // accepted while 2147483648 is not.
    const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
    if (*digits < '0' || *digits > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(p, &end, 10);
    if (errno == ERANGE || v > INT32_MAX || v < INT32_MIN)
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

bool CDataExchange::ParseFloat(const QString& text, float& value) {
    const std::string s = Latin(text);
    const char* p = SkipSpace(s.c_str());
    // std::from_chars takes a leading minus but no leading plus.
    if (*p == '+')
        ++p;
    const char* q = (*p == '-') ? p + 1 : p;
    // A number starts with a digit or a point followed by one; "inf" and
    // "nan" are not numbers a user types into a field.
    if (!((*q >= '0' && *q <= '9') || (*q == '.' && q[1] >= '0' && q[1] <= '9')))
        return false;
    float v = 0;
    // from_chars uses the point as decimal separator whatever the locale: "2.5e3x" gives 2500 and
    // "1,5" gives 1. A number beyond float, such as 1e50, comes back as an error in ec.
    const auto [ptr, ec] = std::from_chars(p, s.c_str() + s.size(), v, std::chars_format::general);
    if (ec != std::errc() || ptr == p || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

// Larger values lose digits on the way through a control: 1234567 is written as 1.23457e+06, which
// reads back as 1234570.
QString CDataExchange::FormatFloat(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6g", value);
    return QString::fromLatin1(buffer);
}

namespace {

// False means either a missing control, passed over in silence, or a refused text, for which Fail
// has already shown the message. Callers therefore add no message of their own.
bool ReadUnsigned(CDataExchange* pDX, int id, uint32_t& out) {
    QString text;
    if (!ReadText(pDX, id, text))
        return false;
    if (!CDataExchange::ParseUnsigned(text, out)) {
        pDX->Fail(id, "Enter a positive integer.");
        return false;
    }
    return true;
}

bool ReadSigned(CDataExchange* pDX, int id, int32_t& out) {
    QString text;
    if (!ReadText(pDX, id, text))
        return false;
    if (!CDataExchange::ParseSigned(text, out)) {
        pDX->Fail(id, "Enter an integer.");
        return false;
    }
    return true;
}

bool ReadFloat(CDataExchange* pDX, int id, float& out) {
    QString text;
    if (!ReadText(pDX, id, text))
        return false;
    if (!CDataExchange::ParseFloat(text, out)) {
        pDX->Fail(id, "Enter a number.");
        return false;
    }
    return true;
}

// The overloads serve both the controls and the limits in a range message, so a limit is printed
// the way the field would print it.
QString AsText(int32_t value) {
    return QString::number(value);
}

QString AsText(uint32_t value) {
    return QString::number(value);
}

QString AsText(float value) {
    return CDataExchange::FormatFloat(value);
}

// What every numeric DDX_Text does: the value is written as AsText prints it,
// and read back only when read takes the text (read says what is wrong with
// a text it refuses).
template <typename T>
void NumberText(CDataExchange* pDX, int id, T& value, bool (*read)(CDataExchange*, int, T&)) {
    if (pDX->Failed())
        return;
    if (!pDX->m_bSaveAndValidate) {
        WriteText(pDX, id, AsText(value));
        return;
    }
    T v = 0;
    if (read(pDX, id, v))
        value = v;
}

// What every DDX_TextInRange does: the value that read takes from the text
// (read itself says what is wrong with a text it refuses) is kept only
// between min and max; what ("an integer", "a number") names the kind.
template <typename T>
void TextInRange(CDataExchange* pDX, int id, T& value, T min, T max,
                 bool (*read)(CDataExchange*, int, T&), const char* what) {
    if (pDX->Failed())
        return;
    if (!pDX->m_bSaveAndValidate) {
        // Writing applies no range check: a member outside min to max is shown as it stands and
        // refused when it is read back.
        DDX_Text(pDX, id, value);
        return;
    }
    T v = 0;
    if (!read(pDX, id, v))
        return;
    // Both limits belong to the range: with 1 and 10, the value 10 passes and 11 gives "Enter an
    // integer between 1 and 10." A NaN would slip through both comparisons, but ParseFloat has
    // already refused it.
    if (v < min || v > max) {
        pDX->Fail(id, QStringLiteral("Enter %1 between %2 and %3.")
                          .arg(QLatin1String(what), AsText(min), AsText(max))
                          .toStdString());
        return;
    }
    value = v;
}

} // namespace

void DDX_Text(CDataExchange* pDX, int id, uint32_t& value) {
    NumberText(pDX, id, value, ReadUnsigned);
}

void DDX_Text(CDataExchange* pDX, int id, int32_t& value) {
    NumberText(pDX, id, value, ReadSigned);
}

void DDX_Text(CDataExchange* pDX, int id, float& value) {
    NumberText(pDX, id, value, ReadFloat);
}

// The string is UTF-8 in both directions, so it keeps characters that the numeric helpers would
// lose.
void DDX_Text(CDataExchange* pDX, int id, std::string& value) {
    if (pDX->Failed())
        return;
    if (!pDX->m_bSaveAndValidate) {
        WriteText(pDX, id, QString::fromStdString(value));
        return;
    }
    QString text;
    if (ReadText(pDX, id, text))
        value = text.toStdString();
}

// Any nonzero value shows as pressed and is read back as 1, so 5 does not survive a round trip.
// setChecked does not emit clicked, so writing sends no BN_CLICKED.
void DDX_Check(CDataExchange* pDX, int id, int32_t& value) {
    if (pDX->Failed())
        return;
    auto* button = qobject_cast<QAbstractButton*>(pDX->m_pDlgWnd->GetDlgItem(id));
    if (!button)
        return;
    if (pDX->m_bSaveAndValidate)
        value = button->isChecked() ? 1 : 0;
    else
        button->setChecked(value != 0);
}

void DDX_TextInRange(CDataExchange* pDX, int id, int32_t& value, int32_t min, int32_t max) {
    TextInRange(pDX, id, value, min, max, ReadSigned, "an integer");
}

void DDX_TextInRange(CDataExchange* pDX, int id, uint32_t& value, uint32_t min, uint32_t max) {
    TextInRange(pDX, id, value, min, max, ReadUnsigned, "an integer");
}

void DDX_TextInRange(CDataExchange* pDX, int id, float& value, float min, float max) {
    TextInRange(pDX, id, value, min, max, ReadFloat, "a number");
}
