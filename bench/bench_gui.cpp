// The window's costs against the floors they stand on, under the offscreen
// platform:
// 1. display operations from a worker thread into the real main window,
//    against the same number of bare blocking cross-thread calls;
// 2. opening the Group Select dialog on a 100,000-line AllGroups file,
//    against sort -f of the same file into a file;
// 3. 2,000 saved pictures of about 30 KB announced to the main window as
//    fast as a worker can: the longest the window's thread went without
//    turning its event loop while their thumbnails were made, against the
//    50 ms a user starts to notice.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "BenchReport.h"
#include "ui/GroupSelectDlg.h"
#include "platform/Profile.h"
#include "support/TempDir.h"
#include "ui/MainDlg.h"
#include "ui/PictureStripModel.h"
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

// Pictures that compress to about 30 KB each as JPEG: a smooth picture
// with noise over it.
void WritePictures(const std::string& dir, int count)
{
    std::mt19937 rng(11);
    for (int i = 0; i < count; ++i) {
        QImage image(320, 240, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                int n = int(rng() % 48);
                line[x] = qRgb((x + i * 7 + n) & 255, (y + n) & 255, (x + y + i + n) & 255);
            }
        }
        image.save(QString::fromStdString(dir + "/p" + std::to_string(i) + ".jpg"), "JPEG", 80);
    }
}

void ThumbnailsWhileResponsive(int count)
{
    CWorkDir dir;
    const std::string pictures = dir.Path() + "/pictures";
    std::filesystem::create_directories(pictures);
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(dir.Path() + "/cache"));
    WritePictures(pictures, count);
    std::uintmax_t bytes = 0;
    for (const auto& f : std::filesystem::directory_iterator(pictures)) bytes += f.file_size();
    std::fprintf(stderr, "%d pictures, %ju bytes each on average\n", count, bytes / std::uintmax_t(count));
    WriteProfileString("Quillmoor", "DownloadDirectory", dir.Path() + "/empty/");

    CMainDlg window;
    window.show();
    CPictureStripModel* strip = window.Strip();
    double longest = 0;
    auto last = std::chrono::steady_clock::now();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        auto now = std::chrono::steady_clock::now();
        longest = std::max(longest, std::chrono::duration<double>(now - last).count());
        last = now;
    });
    tick.start(2);
    std::atomic<bool> posted{false};
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (posted && strip->PendingWork() == 0) loop.quit();
    });
    poll.start(5);
    auto t0 = std::chrono::steady_clock::now();
    last = t0;
    std::thread job([&] {
        for (int i = 0; i < count; ++i)
            window.WindowCalls()->PostText(WM_PICTURE_SAVED, pictures + "/p" + std::to_string(i) + ".jpg");
        posted = true;
    });
    loop.exec();
    job.join();
    std::fprintf(stderr, "thumbnails of %d pictures in %.2f s\n", count, SecondsSince(t0));
    ReportRatio("thumbnails_" + std::to_string(count) + "_longest_stall", longest, 0.050, 1.0);
    qunsetenv("XDG_CACHE_HOME");
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DisplayOperations(argc > 1 ? std::atoi(argv[1]) : 10000);
    OpenGroupSelect(argc > 2 ? std::atoi(argv[2]) : 100000);
    ThumbnailsWhileResponsive(argc > 3 ? std::atoi(argv[3]) : 2000);
    return 0;
}
