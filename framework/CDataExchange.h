#pragma once

#include <cstdint>
#include <string>

#include <QString>

#include "framework/CDialog.h"

// One data exchange between a dialog's members and its controls. With
// m_bSaveAndValidate the helpers below read the controls, convert and check;
// the first failure shows its message, puts the focus on the failing control
// with its whole text selected, and turns every later helper of the same
// exchange into a no-op, so the members before it keep their new values and
// it and the ones after it keep their old ones. A value that fails its range
// check is never stored. User-interface thread only.
class CDataExchange {
public:
    CDataExchange(CDialog* dlg, bool save_and_validate);

    const bool m_bSaveAndValidate;
    CDialog* const m_pDlgWnd;

    bool Failed() const { return failed_; }
    // Shows message (OK button, exclamation icon, the application's name as
    // caption), then focuses control id and selects its text.
    void Fail(int id, const std::string& message);

    // Conversions as the helpers apply them: leading white space is skipped,
    // the leading number is taken and anything after it ignored ("123abc" is
    // 123); no leading number, or one out of the type's range, fails.
    // An unsigned value takes no minus sign.
    static bool ParseUnsigned(const QString& text, uint32_t& value);
    static bool ParseSigned(const QString& text, int32_t& value);
    static bool ParseFloat(const QString& text, float& value);
    // At most 6 significant digits: 1.0 is "1", 0.001 is "0.001".
    static QString FormatFloat(double value);

private:
    bool failed_ = false;
};

// Binds control to the dialog's control id on the first exchange; later
// exchanges leave it as it is. T is the control's framework class.
template <class T> void DDX_Control(CDataExchange* pDX, int id, T*& control) {
    if (!control)
        control = qobject_cast<T*>(pDX->m_pDlgWnd->GetDlgItem(id));
}

// Message "Enter a positive integer."
void DDX_Text(CDataExchange* pDX, int id, uint32_t& value);
// Message "Enter an integer."
void DDX_Text(CDataExchange* pDX, int id, int32_t& value);
// Message "Enter a number."
void DDX_Text(CDataExchange* pDX, int id, float& value);
// The whole text, no check.
void DDX_Text(CDataExchange* pDX, int id, std::string& value);
// Toggle or check box: pressed in is 1, out is 0.
void DDX_Check(CDataExchange* pDX, int id, int32_t& value);

// As DDX_Text, then the range: "Enter an integer between %1 and %2." /
// "Enter a number between %1 and %2."
void DDX_TextInRange(CDataExchange* pDX, int id, int32_t& value, int32_t min, int32_t max);
// As the unsigned DDX_Text ("Enter a positive integer."), then the range with
// the integer message.
void DDX_TextInRange(CDataExchange* pDX, int id, uint32_t& value, uint32_t min, uint32_t max);
void DDX_TextInRange(CDataExchange* pDX, int id, float& value, float min, float max);
