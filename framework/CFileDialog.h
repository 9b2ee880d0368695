#pragma once

#include <string>
#include <vector>

#include "framework/DialogService.h"

class QWidget;

// The file-open dialog: several existing files from one folder, starting in
// the process's working directory, which it never changes. Shown through
// DialogService, so tests answer it. User-interface thread only.
class CFileDialog {
public:
    // filters are Qt filter strings, the first one selected; empty gives
    // "All Files (*)" and "C/C++ Files (*.c *.cpp *.h)".
    explicit CFileDialog(std::string title, std::vector<std::string> filters = {},
                         QWidget* owner = nullptr);

    // IDOK when files were chosen, IDCANCEL otherwise.
    int DoModal();

    const FileOpenRequest& request() const { return request_; }
    // The chosen folder (no trailing '/') and names, in the order chosen.
    const std::string& folder() const { return result_.folder; }
    const std::vector<std::string>& names() const { return result_.names; }

private:
    FileOpenRequest request_;
    FileOpenResult result_;
    QWidget* owner_;
};
