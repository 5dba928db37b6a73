// quillmoor: the window.
#include <QApplication>
#include <QIcon>

#include "ui/DownloaderApp.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quillmoor"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quillmoor"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quillmoor/icon.png")));
    QApplication::setDesktopFileName(QStringLiteral("quillmoor"));
    CDownloaderApp theApp;
    return theApp.InitInstance();
}
