// quillmoor: the window.
#include <QApplication>
#include <QIcon>

#include "ui/DownloaderApp.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quillmoor"));
    // No display name: on X11 Qt would append it to every caption, and each
    // window's caption is exactly the text it sets.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quillmoor/icon.png")));
    QApplication::setDesktopFileName(QStringLiteral("org.quillmoor.Quillmoor"));  // the menu entry's id
    CDownloaderApp theApp;
    return theApp.InitInstance();
}
