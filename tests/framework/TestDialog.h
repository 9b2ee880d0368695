#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/CDataExchange.h"
#include "framework/CDialog.h"

// A small dialog with one control of each kind and members of each exchanged
// type, recording which of its virtual operations ran.
class TestDialog : public CDialog {
    Q_OBJECT
public:
    enum Id {
        kIp = 100,
        kUnsigned = 101,
        kSigned = 102,
        kFloat = 103,
        kText = 104,
        kToggle = 105,
        kButton = 106,
        kList = 107,
        kTree = 108,
        kRich = 109,
        kReadOnly = 110,
        kDisabled = 111,
    };

    explicit TestDialog(bool with_default_button = false);

    static const DialogTemplate& Template(bool with_default_button);

    uint32_t port = 20000;
    int32_t block = 1024;
    float interval = 1.0f;
    std::string text = "start";
    int32_t toggle = 0;

    bool end_on_ok = true;
    int ok_calls = 0;
    int cancel_calls = 0;
    std::vector<uint32_t> sys_commands;
    std::vector<std::pair<int, int>> notes;
    long idle_passes = 0;
    std::function<bool(long)> idle; // replaces the idle pass when set

    using CDialog::OnNotify;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;
    void OnCancel() override;
    void OnSysCommand(uint32_t command, intptr_t param) override;
    bool OnKickIdle(long count) override;
};
