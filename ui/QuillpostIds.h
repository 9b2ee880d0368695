#pragma once

// Ids of the window's templates, strings and controls.

constexpr int IDD_ABOUTBOX = 100;
constexpr int IDS_ABOUTBOX = 101;
constexpr int IDD_QUILLPOST_DIALOG = 102;

// System-menu command of the About entry; the low four bits are free for the
// framework, so 16 to 31 all mean About.
constexpr unsigned IDM_ABOUTBOX = 0x0010;
// The discovery entries of the window menu, well clear of the About range (16 to 31).
constexpr unsigned IDM_FINDRECEIVERS = 0x0100;
constexpr unsigned IDM_ANNOUNCE = 0x0110;
// The secure-transfer entries, clear of both.
constexpr unsigned IDM_SECURETRANSFERS = 0x0200;
constexpr unsigned IDM_TRUSTEDDEVICES = 0x0210;

// Main dialog.
constexpr int IDC_DESTINATION_ADDRESS = 1000;
constexpr int IDC_LISTEN_ADDRESS = 1001;
constexpr int IDC_DESTINATION_PORT = 1002;
constexpr int IDC_LISTEN_PORT = 1003;
constexpr int IDC_RECEPTION_LIST = 1007;
constexpr int IDC_SENDING_LIST = 1008;
constexpr int IDC_SEND_FILES = 1009;
constexpr int IDC_SELECT_FILES = 1010;
constexpr int IDC_START_LISTENING = 1011;
constexpr int IDC_SEND_ACTIVE = 1012;
constexpr int IDC_RECEIVE_ACTIVE = 1013;
constexpr int IDC_RECEIVE_COMPLETED = 1014;
constexpr int IDC_CLEAR_FILES = 1015;
constexpr int IDC_SEND_MEAN_ACTIVE = 1016;
constexpr int IDC_SEND_MEAN_COMPLETED = 1017;
constexpr int IDC_SEND_COMPLETED = 1018;
constexpr int IDC_RECEIVE_MEAN_ACTIVE = 1019;
constexpr int IDC_RECEIVE_MEAN_COMPLETED = 1020;
constexpr int IDC_HOST_NAME = 1021;
constexpr int IDC_NAME_TO_IP = 1022;
constexpr int IDC_IP_TO_NAME = 1023;
constexpr int IDC_INTERFACE_TREE = 1025;
constexpr int IDC_BLOCK_SIZE = 1031;
constexpr int IDC_REFRESH_INTERVAL = 1032;

// About box.
constexpr int IDC_EULA_TEXT = 1030;
