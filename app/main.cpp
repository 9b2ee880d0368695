#include <QApplication>

#include "AfxResources.h"
#include "CQuillpostApp.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setWindowIcon(AfxLoadIcon(128));
    return theApp.Run();
}
