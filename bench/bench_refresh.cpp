// A group list refresh into the real Group Select dialog (offscreen): a LIST
// of 100,000 groups from the scripted server, every one of them new and
// offered, against sort -f of the same names, the floor the dialog's
// opening is held to as well. The plain client reading the same LIST is
// printed beside it, to show what the network side costs alone.
#include <QApplication>
#include <QEventLoop>
#include <QListWidget>
#include <QTimer>
#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "BenchReport.h"
#include "platform/Profile.h"
#include "support/Helpers.h"
#include "support/ScriptedServer.h"
#include "support/TempDir.h"
#include "ui/GroupSelectDlg.h"

namespace {

double PlainList(unsigned port)
{
    auto t0 = std::chrono::steady_clock::now();
    int fd = ConnectLoopback(port);
    (void)!::send(fd, "LIST\r\n", 6, 0);
    std::string pending;
    char buf[65536];
    for (bool done = false; !done;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        pending.append(buf, std::size_t(n));
        std::size_t start = 0, nl;
        while ((nl = pending.find('\n', start)) != std::string::npos) {
            if (pending.compare(start, nl + 1 - start, ".\r\n") == 0) done = true;
            start = nl + 1;
        }
        pending.erase(0, start);
    }
    ::close(fd);
    return SecondsSince(t0);
}

// Refresh pressed in a dialog on screen, until its buttons are back.
double RefreshDialog(long expected)
{
    CGroupSelectDlg dlg;
    dlg.show();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!dlg.IsRefreshing()) loop.quit();
    });
    auto t0 = std::chrono::steady_clock::now();
    dlg.OnRefresh();
    poll.start(1);
    loop.exec();
    double s = SecondsSince(t0);
    if (dlg.AllGroups()->count() != expected) {
        std::fprintf(stderr, "refresh offered %d groups\n", dlg.AllGroups()->count());
        std::exit(1);
    }
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    long groups = argc > 1 ? std::atol(argv[1]) : 100000;
    CWorkDir dir;
    std::vector<std::string> lines;
    std::string names;
    for (long i = 0; i < groups; ++i) {
        std::string name = "alt.binaries.pictures." + std::to_string((i * 7919) % 1000003) + ".g" + std::to_string(i);
        lines.push_back(name + " 0000012345 0000000001 y");
        names += name + "\n";
    }
    WriteFileBytes("names.txt", names);
    CScriptedServer server;
    server.SetListLines(lines);
    PointProfileAt(server);
    WriteProfileString("Quillmoor", "GroupIncl", "pictures");

    double best = 1e9, bestSort = 1e9, bestPlain = 1e9;
    for (int round = 0; round < 3; ++round) {
        best = std::min(best, RefreshDialog(groups));
        auto t0 = std::chrono::steady_clock::now();
        if (std::system("sort -f names.txt > sorted.txt") != 0) return 2;
        bestSort = std::min(bestSort, SecondsSince(t0));
        bestPlain = std::min(bestPlain, PlainList(server.Port()));
    }
    ReportRatio("refresh_dialog_" + std::to_string(groups) + "_groups", best, bestSort, 3.0);
    ReportFigure("refresh_plain_list_" + std::to_string(groups) + "_groups_ms", bestPlain * 1000, "ms");
    return 0;
}
