// The window's costs against the floors they stand on, under the offscreen
// platform:
// 1. display operations from a worker thread into the real main window,
//    against the same number of bare blocking cross-thread calls;
// 2. opening the Group Select dialog on a 100,000-line AllGroups file,
//    against sort -f of the same file into a file;
// 3. 2,000 saved pictures of about 30 KB announced to the main window as
//    fast as a worker can: the longest the window's thread went without
//    turning its event loop while their thumbnails were made, against the
//    50 ms a user starts to notice;
// 4. the memory the thumbnail of a 1 KB progressive JPEG whose header
//    claims 30000x30000 pixels takes, against a real 3000x2000 one's.
#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QImageWriter>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "BenchReport.h"
#include "ui/GroupSelectDlg.h"
#include "platform/Profile.h"
#include "support/TempDir.h"
#include "ui/MainDlg.h"
#include "ui/PictureStripModel.h"
#include "ui/ThumbnailCache.h"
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

// Resident memory in MB by a line of /proc/self/status: "VmRSS:" now,
// "VmHWM:" at its peak since the last ResetPeakMemory().
double ResidentMB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field)) / 1024;
    return 0;
}

void ResetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// How far resident memory rose while the thumbnail was made.
double ThumbnailPeakMB(const CThumbnailCache& cache, const QString& path)
{
    ResetPeakMemory();
    const double before = ResidentMB("VmRSS:");
    cache.Thumbnail(path);
    return ResidentMB("VmHWM:") - before;
}

QByteArray ProgressiveJpeg(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    if (!writer.write(image)) std::exit(2);
    return bytes;
}

void ThumbnailOfAClaim()
{
    CWorkDir dir;
    const QString real = QString::fromStdString(dir.Path() + "/real.jpg");
    const QString claim = QString::fromStdString(dir.Path() + "/claim.jpg");
    WriteFileBytes(real.toStdString(), ProgressiveJpeg(3000, 2000).toStdString());
    // The first 0xff 0xc2 is the progressive start of frame (the tables
    // before it hold small numbers); height and width follow its length
    // and sample precision.
    QByteArray bytes = ProgressiveJpeg(16, 16);
    const qsizetype sof = bytes.indexOf("\xff\xc2");
    if (sof < 0) std::exit(2);
    for (int i : {5, 7}) {
        bytes[sof + i] = char(30000 >> 8);
        bytes[sof + i + 1] = char(30000 & 255);
    }
    WriteFileBytes(claim.toStdString(), bytes.toStdString());

    const CThumbnailCache cache(QString::fromStdString(dir.Path() + "/cache"));
    const double realMB = ThumbnailPeakMB(cache, real);  // first: the JPEG plugin is loaded by then
    const double claimMB = ThumbnailPeakMB(cache, claim);
    std::fprintf(stderr, "thumbnail peak: %.1f MB for 3000x2000, %.1f MB for a claim of 30000x30000 in %lld bytes\n",
                 realMB, claimMB, static_cast<long long>(bytes.size()));
    ReportRatio("thumbnail_of_a_30000x30000_claim_peak_memory", claimMB, realMB, 1.0, "MB");
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DisplayOperations(argc > 1 ? std::atoi(argv[1]) : 10000);
    OpenGroupSelect(argc > 2 ? std::atoi(argv[2]) : 100000);
    ThumbnailsWhileResponsive(argc > 3 ? std::atoi(argv[3]) : 2000);
    ThumbnailOfAClaim();
    return 0;
}
