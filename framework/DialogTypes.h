#pragma once

#include <cstddef>
#include <cstdint>

// The records and constants shared by the dialog framework and the dialogs built
// on it. Values keep the numbers callers already know (command ids, message-box
// flags, system-command values), so handlers read as they would anywhere else.

// Command ids of the two standard buttons.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
// A control without an id of its own (labels, group boxes, icons).
constexpr int IDC_STATIC = -1;

// Notification codes delivered to the handlers a dialog binds with OnNotify.
enum Notification : int {
    BN_CLICKED = 0,
    EN_KILLFOCUS = 0x0200,
    IPN_FIELDCHANGED = -860,
    NM_DBLCLK = -3,
};

// System-command values of the window menu.
constexpr uint32_t SC_MINIMIZE = 0xF020;
constexpr uint32_t SC_CLOSE = 0xF060;

// Message-box buttons, icons and answers.
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_ICONHAND = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONEXCLAMATION = 0x30;
constexpr unsigned MB_ICONASTERISK = 0x40;
constexpr unsigned MB_TYPEMASK = 0xF;
constexpr unsigned MB_ICONMASK = 0xF0;

enum class ControlKind {
    Label,
    GroupBox,
    PushButton,
    ToggleButton, // a check box drawn as a push button
    Edit,
    ListBox,
    TreeView,
    IPAddress,
    RichEdit,
    Icon, // text holds the icon's resource id in decimal
};

// Control styles; the framework applies those that mean something for a kind.
enum ControlStyle : uint32_t {
    CS_NONE = 0,
    CS_TABSTOP = 1u << 0,
    CS_GROUP = 1u << 1,
    CS_DISABLED = 1u << 2,
    CS_LEFT = 1u << 3,
    CS_CENTER = 1u << 4,
    CS_RIGHT = 1u << 5,
    CS_READONLY = 1u << 6,
    CS_MULTILINE = 1u << 7,
    CS_AUTOHSCROLL = 1u << 8,
    CS_AUTOVSCROLL = 1u << 9,
    CS_BORDER = 1u << 10,
    CS_CLIENTEDGE = 1u << 11, // sunken client edge
    CS_DEFPUSHBUTTON = 1u << 12,
    CS_HSCROLL = 1u << 13,
    CS_VSCROLL = 1u << 14,
    CS_NOSEL = 1u << 15,           // list box: lines cannot be selected
    CS_DISABLENOSCROLL = 1u << 16, // list box: vertical bar shown disabled when idle
    CS_NOINTEGRALHEIGHT = 1u << 17,
    CS_HASLINES = 1u << 18,
    CS_HASBUTTONS = 1u << 19,
    CS_LINESATROOT = 1u << 20,
    CS_FULLROWSELECT = 1u << 21,
    CS_TRACKSELECT = 1u << 22, // hot tracking
};

// Window styles of a dialog template.
enum DialogStyle : uint32_t {
    DS_NONE = 0,
    DS_CAPTION = 1u << 0,
    DS_SYSMENU = 1u << 1,
    DS_MINIMIZEBOX = 1u << 2,
    DS_MAXIMIZEBOX = 1u << 3,
    DS_MODALFRAME = 1u << 4,
    DS_APPWINDOW = 1u << 5, // listed on the task bar
};

// One control of a template. Rectangles are in dialog units.
struct DialogControl {
    int id;
    ControlKind kind;
    const char* text;
    int x, y, cx, cy;
    uint32_t styles;
};

// A dialog layout: the controls in template (and tab) order.
struct DialogTemplate {
    int id;
    const char* caption;
    const char* font_family;
    int font_points;
    int cx, cy; // dialog units
    uint32_t styles;
    const DialogControl* controls;
    std::size_t control_count;
};
