/*
 * Builds the dialog that the framework tests drive. Constant tables describe its controls and
 * window, and the constructor picks one of two templates and then subscribes recording handlers.
 * The overrides count or store a call first and then pass it to CDialog, so tests see both the
 * record and the normal effect; OnOK can hold back the second part, and OnKickIdle uses a test's
 * handler instead.
 */
#include "tests/framework/TestDialog.h"

#include <iterator>

namespace {

using K = ControlKind;

// A row gives id, kind, text, x, y, width, height and style. IDC_STATIC occurs twice, so the label
// and the group box cannot be told apart by id.
constexpr DialogControl kControls[] = {
    {TestDialog::kIp, K::IPAddress, "", 10, 10, 100, 15, CS_TABSTOP},
    {TestDialog::kUnsigned, K::Edit, "", 10, 30, 40, 14, CS_TABSTOP | CS_BORDER},
    {TestDialog::kSigned, K::Edit, "", 60, 30, 40, 14, CS_TABSTOP | CS_BORDER},
    {TestDialog::kFloat, K::Edit, "", 110, 30, 40, 14, CS_TABSTOP | CS_BORDER},
    {TestDialog::kText, K::Edit, "", 160, 30, 40, 14, CS_TABSTOP | CS_BORDER},
    {TestDialog::kToggle, K::ToggleButton, "Toggle", 10, 50, 50, 14, CS_TABSTOP},
    {TestDialog::kButton, K::PushButton, "Press", 70, 50, 50, 14, CS_TABSTOP},
    {IDC_STATIC, K::Label, "Label / text", 130, 50, 40, 8, CS_RIGHT},
    {TestDialog::kList, K::ListBox, "", 10, 70, 100, 60, CS_NOSEL | CS_HSCROLL | CS_BORDER},
    {TestDialog::kTree, K::TreeView, "", 120, 70, 100, 60, CS_TABSTOP | CS_HASBUTTONS},
    {TestDialog::kRich, K::RichEdit, "", 10, 140, 200, 40, CS_READONLY | CS_VSCROLL},
    {TestDialog::kReadOnly, K::Edit, "", 10, 190, 40, 13, CS_READONLY | CS_CENTER},
    {TestDialog::kDisabled, K::Edit, "", 60, 190, 40, 13, CS_TABSTOP | CS_DISABLED},
    {IDC_STATIC, K::GroupBox, "Group", 5, 5, 230, 205, CS_NONE},
    {IDCANCEL, K::PushButton, "Quit", 120, 190, 40, 14, CS_NONE},
};

// Has no cancel button and lacks most of the ids above, although the constructor registers
// handlers for them all the same.
constexpr DialogControl kControlsWithDefault[] = {
    {TestDialog::kUnsigned, K::Edit, "", 10, 30, 40, 14, CS_TABSTOP | CS_BORDER},
    {TestDialog::kButton, K::PushButton, "Press", 70, 50, 50, 14, CS_TABSTOP | CS_DEFPUSHBUTTON},
};

// DS_MINIMIZEBOX matters to the window menu test, which expects minimise as the first entry.
constexpr DialogTemplate kTemplate = {
    900,
    "Test",
    "Times New Roman",
    10,
    240,
    215,
    DS_CAPTION | DS_SYSMENU | DS_MINIMIZEBOX,
    kControls,
    std::size(kControls),
};

constexpr DialogTemplate kTemplateWithDefault = {
    901,
    "Test",
    "MS Sans Serif",
    8,
    240,
    215,
    DS_CAPTION | DS_SYSMENU,
    kControlsWithDefault,
    std::size(kControlsWithDefault),
};

} // namespace

// Static, so the constructor can call it for the base class before the object exists. The
// reference stays valid because both templates have static storage.
const DialogTemplate& TestDialog::Template(bool with_default_button) {
    return with_default_button ? kTemplateWithDefault : kTemplate;
}

TestDialog::TestDialog(bool with_default_button) : CDialog(Template(with_default_button)) {
    // Eight ids times four codes gives 32 handlers, so a control that sends an unexpected code is
    // recorded too. The list, the rich edit and the read-only and disabled edits are left out.
    for (int id : {kIp, kUnsigned, kSigned, kFloat, kText, kButton, kToggle, kTree})
        for (int code : {BN_CLICKED, EN_KILLFOCUS, IPN_FIELDCHANGED, NM_DBLCLK})
            OnNotify(id, code, [this, id, code] { notes.emplace_back(id, code); });
}

void TestDialog::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, kUnsigned, port);
    DDX_Check(pDX, kToggle, toggle);
    DDX_Text(pDX, kText, text);
    // The members start at 1024 and 1.0, which are ends of their ranges.
    DDX_TextInRange(pDX, kSigned, block, 1024, 1048576);
    DDX_TextInRange(pDX, kFloat, interval, 0.001f, 1.0f);
}

void TestDialog::OnOK() {
    ++ok_calls;
    if (end_on_ok)
        CDialog::OnOK();
}

void TestDialog::OnCancel() {
    ++cancel_calls;
    CDialog::OnCancel();
}

void TestDialog::OnSysCommand(uint32_t command, intptr_t param) {
    sys_commands.push_back(command);
    CDialog::OnSysCommand(command, param);
}

// Counts before calling the handler, so the handler sees the current pass included. Without one,
// false tells the loop to wait for an event.
bool TestDialog::OnKickIdle(long count) {
    ++idle_passes;
    return idle ? idle(count) : false;
}
