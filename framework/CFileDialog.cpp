/*
 * Packs one file-open request at construction and trades it, through DialogService, for a result
 * that counts only if it names a file.
 */
#include "framework/CFileDialog.h"

#include <QDir>

#include "framework/DialogTypes.h"

CFileDialog::CFileDialog(std::string title, std::vector<std::string> filters, QWidget* owner)
    : owner_(owner) {
    request_.title = std::move(title);
    request_.filters =
        filters.empty() ? std::vector<std::string>{"All Files (*)", "C/C++ Files (*.c *.cpp *.h)"}
                        : std::move(filters);
    request_.initial_folder = QDir::currentPath().toStdString();
    request_.multi_select = true;
    request_.existing_only = true;
}

int CFileDialog::DoModal() {
    result_ = DialogService::ShowOpenFileNames(owner_, request_);
    if (!result_.ok || result_.names.empty()) {
        // Clears the folder too, so nothing from a cancelled run can be read afterwards.
        result_ = FileOpenResult{};
        return IDCANCEL;
    }
    return IDOK;
}
