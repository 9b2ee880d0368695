#pragma once

#include <string>
#include <vector>

#include <QString>

class QMessageBox;
class QWidget;

// What the file-open dialog is asked for.
struct FileOpenRequest {
    std::string title;
    // Qt filter strings, first one selected, e.g. "All Files (*)".
    std::vector<std::string> filters;
    std::string initial_folder;
    bool multi_select = true;
    bool existing_only = true;
};

// What it answered. ok is false when the user cancelled.
struct FileOpenResult {
    bool ok = false;
    std::string folder;             // without a trailing '/'
    std::vector<std::string> names; // plain names inside folder, in the order chosen
};

// The seam in front of every window the framework shows on a dialog's behalf
// and cannot lay out itself: message boxes and the file-open dialog. The
// default shows Qt's own windows; tests install one that answers by script.
// Used on the user-interface thread only.
class DialogService {
public:
    virtual ~DialogService();

    // type combines one MB_ button set and one MB_ icon; returns IDOK, IDCANCEL, ...
    virtual int MessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                           unsigned type) = 0;
    virtual FileOpenResult GetOpenFileNames(QWidget* owner, const FileOpenRequest& request) = 0;

    // The service in use; never null. Not owned by the caller.
    static DialogService& Current();
    // Installs service (not owned; must outlive its use) or, with nullptr, the default.
    static void Install(DialogService* service);

    // The calls dialogs make: through Current(), counted as open while they run.
    static int ShowMessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                              unsigned type);
    static FileOpenResult ShowOpenFileNames(QWidget* owner, const FileOpenRequest& request);

    // True while a window of this service is open; the idle pass waits for it.
    static bool AnyOpen();

    // Marks a service window as open for its lifetime.
    class OpenScope {
    public:
        OpenScope();
        ~OpenScope();
        OpenScope(const OpenScope&) = delete;
        OpenScope& operator=(const OpenScope&) = delete;
    };
};

// Widens the box so that the window manager's title bar has room for the whole
// caption beside its own buttons; a message box otherwise takes the width of
// its text alone, and a short text cuts a long caption.
void FitMessageBoxToCaption(QMessageBox& box);
// The least width that FitMessageBoxToCaption gives a box with this caption.
int MessageBoxWidthForCaption(const QString& caption);
