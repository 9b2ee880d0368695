#include <cstdio>

#include <QApplication>

#include "framework/AfxResources.h"
#include "platform/ProcessSetup.h"
#include "ui/CQuillpostApp.h"
#include "ui/ProgramInfo.h"

int main(int argc, char** argv) {
    // Answered before the toolkit looks for a display: they work on any terminal.
    if (const auto status = AnswerInfoOption(argc, argv, stdout))
        return *status;
    IgnoreTransferEndingSignals();
    RaiseOpenFileLimit();
    QApplication application(argc, argv);
    // The installed desktop entry's id, so that docks and task bars match the
    // window to its menu entry and icon.
    QGuiApplication::setDesktopFileName("com.ornwick.Quillpost");
    QApplication::setWindowIcon(AfxLoadIcon(128));
    return theApp.Run();
}
