#include <QApplication>

#include "framework/AfxResources.h"
#include "platform/ProcessSetup.h"
#include "ui/CQuillpostApp.h"

int main(int argc, char** argv) {
    IgnoreTransferEndingSignals();
    RaiseOpenFileLimit();
    QApplication application(argc, argv);
    // The installed desktop entry's id, so that docks and task bars match the
    // window to its menu entry and icon.
    QGuiApplication::setDesktopFileName("com.ornwick.Quillpost");
    QApplication::setWindowIcon(AfxLoadIcon(128));
    return theApp.Run();
}
