/*
 * Holds the main window and the About box as compile-time tables: each dialog is an array of
 * control rows plus a header that points to the array and records its length. The two accessors at
 * the end hand out references to the headers, so nothing here creates a window or changes at run
 * time. Captions, frames and icons share IDC_STATIC, so that id does not single out a control; a
 * control that code must reach needs an id of its own.
 */
#include "ui/DialogTemplates.h"

#include <iterator>

#include "ui/QuillpostIds.h"

namespace {

using K = ControlKind;

// Style sets shared by the rows below. This one, for the fields the user types into, takes part in
// tabbing, as kButton does; kCounter and kList leave out CS_TABSTOP.
constexpr uint32_t kEdit = CS_TABSTOP | CS_AUTOHSCROLL | CS_BORDER;
constexpr uint32_t kButton = CS_TABSTOP | CS_CLIENTEDGE;
// Tabbing passes over these edits, which only show figures. The sending side's rows add CS_CENTER
// to it, the receiving side's do not.
constexpr uint32_t kCounter = CS_READONLY | CS_BORDER;
// CS_NOSEL makes the two transfer lists display-only: their lines cannot be selected.
constexpr uint32_t kList =
    CS_NOSEL | CS_DISABLENOSCROLL | CS_NOINTEGRALHEIGHT | CS_VSCROLL | CS_HSCROLL | CS_BORDER;

// Template order is the tab order.
constexpr DialogControl kMainControls[] = {
    {IDC_DESTINATION_ADDRESS, K::IPAddress, "", 20, 30, 100, 15, CS_TABSTOP},
    {IDC_DESTINATION_PORT, K::Edit, "", 171, 30, 40, 14, kEdit},
    {IDC_HOST_NAME, K::Edit, "", 20, 52, 100, 14, kEdit},
    {IDC_IP_TO_NAME, K::PushButton, "IP->Name", 123, 30, 41, 14, kButton},
    {IDC_NAME_TO_IP, K::PushButton, "Name->IP", 123, 52, 41, 14, kButton},
    {IDC_SELECT_FILES, K::PushButton, "Select Files", 18, 90, 54, 21, kButton},
    {IDC_CLEAR_FILES, K::PushButton, "Clear Files", 89, 90, 54, 21, kButton},
    {IDC_SEND_FILES, K::PushButton, "Send Files", 160, 90, 54, 21, kButton},
    {IDC_LISTEN_ADDRESS, K::IPAddress, "", 262, 30, 100, 15, CS_TABSTOP},
    {IDC_LISTEN_PORT, K::Edit, "", 367, 30, 40, 14, kEdit},
    {IDC_INTERFACE_TREE, K::TreeView, "", 262, 48, 194, 51,
     CS_HASLINES | CS_HASBUTTONS | CS_LINESATROOT | CS_FULLROWSELECT | CS_TRACKSELECT | CS_HSCROLL |
         CS_TABSTOP | CS_BORDER | CS_CLIENTEDGE},
    {IDC_START_LISTENING, K::ToggleButton, "Start Listening", 411, 31, 51, 14,
     CS_TABSTOP | CS_MULTILINE},
    {IDCANCEL, K::PushButton, "Quit", 226, 268, 24, 18, CS_CLIENTEDGE},
    {IDC_STATIC, K::GroupBox, "File Transmission", 7, 7, 218, 279, CS_NONE},
    {IDC_STATIC, K::GroupBox, "File Reception", 251, 7, 217, 279, CS_NONE},
    {IDC_STATIC, K::Label, "Port #", 174, 18, 20, 8, CS_LEFT},
    {IDC_STATIC, K::Label, "Destination IP", 20, 19, 44, 8, CS_LEFT},
    {IDC_STATIC, K::Label, "Port #", 377, 18, 20, 8, CS_LEFT},
    {IDC_RECEPTION_LIST, K::ListBox, "", 262, 102, 196, 129, kList},
    {IDC_SENDING_LIST, K::ListBox, "", 18, 114, 196, 117, kList},
    {IDC_STATIC, K::Label, "Active", 81, 236, 22, 8, CS_LEFT},
    {IDC_SEND_ACTIVE, K::Edit, "", 81, 247, 38, 13, kCounter | CS_CENTER},
    {IDC_RECEIVE_ACTIVE, K::Edit, "", 321, 247, 38, 13, kCounter},
    {IDC_STATIC, K::Label, "Completed", 124, 236, 34, 8, CS_LEFT},
    {IDC_SEND_MEAN_ACTIVE, K::Edit, "", 81, 265, 38, 13, kCounter | CS_CENTER},
    {IDC_SEND_MEAN_COMPLETED, K::Edit, "", 124, 265, 38, 13, kCounter | CS_CENTER},
    {IDC_STATIC, K::Label, "Connections", 34, 249, 40, 8, CS_RIGHT},
    {IDC_STATIC, K::Label, "Geometric mean (Kb/s/thread)", 12, 261, 63, 16, CS_RIGHT},
    {IDC_SEND_COMPLETED, K::Edit, "", 124, 247, 38, 13, kCounter | CS_CENTER},
    {IDC_STATIC, K::Label, "Active", 322, 235, 22, 8, CS_LEFT},
    {IDC_STATIC, K::Label, "Completed", 365, 235, 34, 8, CS_LEFT},
    {IDC_STATIC, K::Label, "Connections", 277, 249, 40, 8, CS_RIGHT},
    {IDC_STATIC, K::Label, "Geometric mean (Kb/s/thread)", 255, 263, 63, 15, CS_RIGHT},
    {IDC_RECEIVE_MEAN_ACTIVE, K::Edit, "", 321, 265, 38, 13, kCounter},
    {IDC_RECEIVE_COMPLETED, K::Edit, "", 366, 247, 38, 13, kCounter},
    {IDC_RECEIVE_MEAN_COMPLETED, K::Edit, "", 366, 266, 38, 13, kCounter},
    {IDC_STATIC, K::Label, "Select Listen Interface", 263, 18, 68, 8, CS_LEFT},
    {IDC_BLOCK_SIZE, K::Edit, "", 80, 72, 40, 14, kEdit},
    {IDC_STATIC, K::Label, "Block Size (bytes)", 20, 74, 56, 8, CS_RIGHT},
    {IDC_REFRESH_INTERVAL, K::Edit, "", 173, 70, 40, 14, kEdit},
};

// The size repeats the margin of 7 that the frames begin with: the reception frame ends at 251 +
// 217 = 468 across and 7 + 279 = 286 down, and 475 by 293 leaves 7 on both sides. Enlarging a
// frame means enlarging these too. The count comes from std::size, so a row added above needs no
// number kept by hand.
constexpr DialogTemplate kMainDialog = {
    IDD_QUILLPOST_DIALOG,
    "Quillpost",
    "Times New Roman",
    10,
    475,
    293,
    DS_CAPTION | DS_SYSMENU | DS_MINIMIZEBOX | DS_APPWINDOW,
    kMainControls,
    std::size(kMainControls),
};

// OK stands before the text box and so comes first in the tab order. The text box has no text in
// the template.
constexpr DialogControl kAboutControls[] = {
    {IDC_STATIC, K::Icon, "128", 66, 147, 20, 20, CS_NONE},
    {IDC_STATIC, K::Label, "File transfer over plain TCP, one connection per file", 87, 158, 170, 8,
     CS_CENTER | CS_GROUP},
    {IDOK, K::PushButton, "OK", 147, 171, 50, 14, CS_DEFPUSHBUTTON | CS_GROUP | CS_TABSTOP},
    {IDC_EULA_TEXT, K::RichEdit, "", 7, 7, 331, 137,
     CS_MULTILINE | CS_AUTOVSCROLL | CS_READONLY | CS_VSCROLL | CS_BORDER | CS_TABSTOP},
    {IDC_STATIC, K::Icon, "128", 257, 147, 20, 20, CS_NONE},
    {IDC_STATIC, K::Label, "Quillpost V1.3", 140, 148, 65, 8, CS_LEFT | CS_GROUP},
};

// The same margin of 7 holds here: the text box ends at 7 + 331 = 338 of 345 across, the OK button
// at 171 + 14 = 185 of 192 down.
constexpr DialogTemplate kAboutDialog = {
    IDD_ABOUTBOX,
    "About Quillpost",
    "MS Sans Serif",
    8,
    345,
    192,
    DS_CAPTION | DS_SYSMENU | DS_MODALFRAME,
    kAboutControls,
    std::size(kAboutControls),
};

} // namespace

const DialogTemplate& MainDialogTemplate() {
    return kMainDialog;
}

const DialogTemplate& AboutDialogTemplate() {
    return kAboutDialog;
}
