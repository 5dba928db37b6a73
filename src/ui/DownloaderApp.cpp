/*
 * Opens and closes one unused IPv4 socket before building the window; failure gives a message box
 * and status 1.
 */
#include "ui/DownloaderApp.h"

#include <QApplication>
#include <sys/socket.h>
#include <unistd.h>

#include "display/ResourceIds.h"
#include "resources/Templates.h"
#include "ui/MainDlg.h"
#include "ui/MessageBox.h"

bool CDownloaderApp::SocketLayerStarts()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

int CDownloaderApp::InitInstance()
{
    if (!SocketLayerStarts()) {
        ShowMessageBox(nullptr, QString::fromUtf8(res::LoadString(res::IDP_SOCKETS_INIT_FAILED)));
        return 1;
    }
    CMainDlg dlg;
    // The dialog's result is dropped, so closing it any way gives status 0.
    dlg.exec();
    return 0;
}
