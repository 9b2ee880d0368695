#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "framework/DialogService.h"

// Answers message boxes and file dialogs from a script and records what was
// asked. Installed for its lifetime. While a call "is open", while_open runs,
// so a test can act as the user would with the window up.
class ScriptedDialogService : public DialogService {
public:
    struct Box {
        std::string text;
        std::string caption;
        unsigned type;
    };

    ScriptedDialogService() { DialogService::Install(this); }
    ~ScriptedDialogService() override { DialogService::Install(nullptr); }

    int MessageBox(QWidget*, const std::string& text, const std::string& caption,
                   unsigned type) override {
        boxes.push_back({text, caption, type});
        if (while_open)
            while_open();
        if (answers.empty())
            return 1; // IDOK
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }

    FileOpenResult GetOpenFileNames(QWidget*, const FileOpenRequest& request) override {
        requests.push_back(request);
        if (while_open)
            while_open();
        if (files.empty())
            return FileOpenResult{};
        FileOpenResult r = files.front();
        files.pop_front();
        return r;
    }

    std::vector<Box> boxes;
    std::deque<int> answers;
    std::vector<FileOpenRequest> requests;
    std::deque<FileOpenResult> files;
    std::function<void()> while_open;
};
