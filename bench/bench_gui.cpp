// The window's costs against the floors they stand on, under the offscreen
// platform:
// 1. display operations from a worker thread into the real main window,
//    against the same number of bare blocking cross-thread calls;
// 2. opening the Group Select dialog on a 100,000-line AllGroups file,
//    against sort -f of the same file into a file.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>

#include "BenchReport.h"
#include "ui/GroupSelectDlg.h"
#include "platform/Profile.h"
#include "support/TempDir.h"
#include "ui/MainDlg.h"
#include "display/ProgressDisplay.h"

namespace {

// Runs work on a worker while the window's thread serves it; seconds taken.
double ServeWorker(const std::function<void()>& work)
{
    std::atomic<bool> done{false};
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done) loop.quit();
    });
    poll.start(1);
    auto t0 = std::chrono::steady_clock::now();
    std::thread worker([&] {
        work();
        done = true;
    });
    loop.exec();
    double s = SecondsSince(t0);
    worker.join();
    return s;
}

void DisplayOperations(int count)
{
    CMainDlg window;
    window.show();
    CProgressDisplay display(window.WindowCalls());
    QObject target;
    double best = 1e9, bestBare = 1e9;
    for (int round = 0; round < 3; ++round) {
        best = std::min(best, ServeWorker([&] {
            for (int i = 0; i < count; ++i) {
                switch (i % 5) {
                case 0: display.SetArticlesScanned(i); break;
                case 1: display.SetProgress(1, i, count, false); break;
                case 2: display.SetStatusText("Scanning headers"); break;
                case 3: display.SetBytesTransferred(std::int64_t(i) * 1000); break;
                default: display.SetFromText("someone@example.invalid"); break;
                }
            }
        }));
        bestBare = std::min(bestBare, ServeWorker([&] {
            for (int i = 0; i < count; ++i)
                QMetaObject::invokeMethod(&target, [] {}, Qt::BlockingQueuedConnection);
        }));
    }
    ReportRatio("display_ops_" + std::to_string(count), best, bestBare, 1.5);
}

void OpenGroupSelect(int lines)
{
    CWorkDir dir;
    WriteProfileString("Quillmoor", "NNTPHost", "bench.host");
    std::mt19937 rng(7);
    std::string file;
    const char* parts[] = {"alt", "comp", "rec", "Sci", "misc", "binaries", "pictures", "Talk"};
    for (int i = 0; i < lines; ++i) {
        file += std::string(parts[rng() % 8]) + "." + parts[rng() % 8] + "." + std::to_string(rng() % 1000000) + "\r\n";
    }
    WriteFileBytes("AllGroups.bench.host", file);
    double best = 1e9, bestSort = 1e9;
    for (int round = 0; round < 3; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        {
            CGroupSelectDlg dlg;
            best = std::min(best, SecondsSince(t0));
        }
        t0 = std::chrono::steady_clock::now();
        if (std::system("sort -f AllGroups.bench.host > sorted.txt") != 0) std::exit(2);
        bestSort = std::min(bestSort, SecondsSince(t0));
    }
    ReportRatio("open_group_select_" + std::to_string(lines) + "_lines", best, bestSort, 3.0);
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DisplayOperations(argc > 1 ? std::atoi(argv[1]) : 10000);
    OpenGroupSelect(argc > 2 ? std::atoi(argv[2]) : 100000);
    return 0;
}
