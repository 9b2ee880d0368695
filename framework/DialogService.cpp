#include "framework/DialogService.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include "framework/DialogTypes.h"
#include "framework/QtChild.h"

namespace {

int g_open_windows = 0;

class QtDialogService final : public DialogService {
public:
    int MessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                   unsigned type) override {
        QMessageBox box(owner);
        box.setWindowTitle(QString::fromStdString(caption));
        box.setText(QString::fromStdString(text));
        switch (type & MB_ICONMASK) {
        case MB_ICONHAND:
            box.setIcon(QMessageBox::Critical);
            break;
        case MB_ICONQUESTION:
            box.setIcon(QMessageBox::Question);
            break;
        case MB_ICONEXCLAMATION:
            box.setIcon(QMessageBox::Warning);
            break;
        case MB_ICONASTERISK:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            break;
        }
        QAbstractButton* ok = box.addButton(QMessageBox::Ok);
        QAbstractButton* cancel = nullptr;
        if ((type & MB_TYPEMASK) == MB_OKCANCEL) {
            cancel = box.addButton(QMessageBox::Cancel);
            box.setEscapeButton(cancel);
        } else {
            box.setEscapeButton(ok);
        }
        box.setDefaultButton(qobject_cast<QPushButton*>(ok));
        FitMessageBoxToCaption(box);
        box.exec();
        if (cancel && box.clickedButton() == cancel)
            return IDCANCEL;
        return IDOK;
    }

    FileOpenResult GetOpenFileNames(QWidget* owner, const FileOpenRequest& request) override {
        QFileDialog dialog(owner, QString::fromStdString(request.title),
                           QString::fromStdString(request.initial_folder));
        dialog.setFileMode(request.multi_select ? QFileDialog::ExistingFiles
                                                : QFileDialog::ExistingFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        QStringList filters;
        for (const auto& f : request.filters)
            filters << QString::fromStdString(f);
        dialog.setNameFilters(filters);
        if (!filters.isEmpty())
            dialog.selectNameFilter(filters.front());
        FileOpenResult result;
        if (dialog.exec() != QDialog::Accepted)
            return result;
        const QStringList files = dialog.selectedFiles();
        if (files.isEmpty())
            return result;
        result.ok = true;
        result.folder = QFileInfo(files.front()).absolutePath().toStdString();
        for (const auto& f : files)
            result.names.push_back(QFileInfo(f).fileName().toStdString());
        return result;
    }
};

} // namespace

int MessageBoxWidthForCaption(const QString& caption) {
    // Title bars draw a bold, somewhat larger face than the dialog's, with the
    // window icon on one side and up to three buttons on the other.
    QFont font = QApplication::font();
    font.setBold(true);
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 1.2);
    const QFontMetrics metrics(font);
    return metrics.horizontalAdvance(caption) + 6 * metrics.height();
}

void FitMessageBoxToCaption(QMessageBox& box) {
    // QMessageBox sizes itself when shown and ignores a minimum width; a
    // spacer across its grid is the width it cannot go below.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    grid->addItem(MakeQtChild<QSpacerItem>(MessageBoxWidthForCaption(box.windowTitle()), 0,
                                           QSizePolicy::Fixed, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

namespace {

QtDialogService& DefaultService() {
    static QtDialogService service;
    return service;
}

DialogService* g_service = nullptr;

} // namespace

DialogService::~DialogService() = default;

DialogService& DialogService::Current() {
    return g_service ? *g_service : DefaultService();
}

void DialogService::Install(DialogService* service) {
    g_service = service;
}

namespace {

// A box that opens while a press on a button is being delivered (the press
// moved the focus, and the focus loss ran a validating exchange) takes the
// mouse release for itself, and the button, pressed after the box closed,
// would stay drawn down until the next click. Once the box is gone such a
// button is let go; letting go of a button is no click.
void ReleaseInterruptedButtons(QWidget* owner) {
    if (!owner)
        return;
    QWidget* window = owner->window();
    QTimer::singleShot(0, window, [window] {
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
            if (button->isDown())
                button->setDown(false);
    });
}

} // namespace

int DialogService::ShowMessageBox(QWidget* owner, const std::string& text,
                                  const std::string& caption, unsigned type) {
    int answer = 0;
    {
        OpenScope open;
        answer = Current().MessageBox(owner, text, caption, type);
    }
    ReleaseInterruptedButtons(owner);
    return answer;
}

FileOpenResult DialogService::ShowOpenFileNames(QWidget* owner, const FileOpenRequest& request) {
    OpenScope open;
    return Current().GetOpenFileNames(owner, request);
}

bool DialogService::AnyOpen() {
    return g_open_windows > 0;
}

DialogService::OpenScope::OpenScope() {
    ++g_open_windows;
}

DialogService::OpenScope::~OpenScope() {
    --g_open_windows;
}
