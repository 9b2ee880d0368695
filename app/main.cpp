#include <QApplication>

#include "AfxResources.h"
#include "CQuillpostApp.h"
#include "ProcessSignals.h"

int main(int argc, char** argv) {
    IgnoreTransferEndingSignals();
    QApplication application(argc, argv);
    QApplication::setWindowIcon(AfxLoadIcon(128));
    return theApp.Run();
}
