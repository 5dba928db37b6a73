// A group list refresh over a LIST of 100,000 groups, 10,000 of them
// offered, through the worker and the test dialog model, against a plain
// client that reads the same LIST.
#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "BenchReport.h"
#include "groups/Refresh.h"
#include "filter/WordList.h"
#include "platform/Profile.h"
#include "support/Helpers.h"
#include "support/ScriptedServer.h"
#include "support/TempDir.h"
#include "support/TestGroupsDialog.h"

namespace {

double PlainList(unsigned port)
{
    auto t0 = std::chrono::steady_clock::now();
    int fd = ConnectLoopback(port);
    (void)!::send(fd, "LIST\r\n", 6, 0);
    std::string pending;
    char buf[65536];
    long lines = 0;
    for (bool done = false; !done;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        pending.append(buf, std::size_t(n));
        std::size_t start = 0, nl;
        while ((nl = pending.find('\n', start)) != std::string::npos) {
            std::string line = pending.substr(start, nl + 1 - start);
            start = nl + 1;
            ++lines;
            if (line == ".\r\n") done = true;
        }
        pending.erase(0, start);
    }
    ::close(fd);
    return SecondsSince(t0);
}

}  // namespace

int main(int argc, char** argv)
{
    long groups = argc > 1 ? std::atol(argv[1]) : 100000;
    CWorkDir dir;
    std::vector<std::string> lines;
    for (long i = 0; i < groups; ++i)
        lines.push_back((i % 10 == 0 ? "alt.binaries.pictures.g" : "comp.misc.g") + std::to_string(i) +
                        " 0000012345 0000000001 y");
    CScriptedServer server;
    server.SetListLines(lines);
    server.Start();
    WriteProfileString("Quillmoor", "NNTPHost", "127.0.0.1");
    WriteProfileString("Quillmoor", "NNTPPort", std::to_string(server.Port()));
    ReplaceWordList("pictures", ':', g_listGroupIncl);

    double best = 1e9, bestPlain = 1e9;
    for (int round = 0; round < 3; ++round) {
        CTestGroupsDialog dialog;
        auto t0 = std::chrono::steady_clock::now();
        dialog.Refresh();
        dialog.WaitDone();
        best = std::min(best, SecondsSince(t0));
        if (dialog.Entries().size() != std::size_t(groups / 10 + 1)) {
            std::fprintf(stderr, "refresh offered %zu groups\n", dialog.Entries().size());
            return 1;
        }
        bestPlain = std::min(bestPlain, PlainList(server.Port()));
    }
    ReportRatio("refresh_" + std::to_string(groups) + "_groups", best, bestPlain, 2.0);
    return 0;
}
