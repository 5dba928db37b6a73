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
//    claims 30000x30000 pixels takes, against a real 3000x2000 one's;
// 5. thumbnails of 1,000 JPEG photographs of 2 megapixels into an empty
//    cache, against vipsthumbnail (libvips-tools) at the same size on as
//    many processes as we have threads, and the time the window's thread
//    spent on them;
// 6. the gallery opened on 100,000 pictures with their thumbnails in the
//    cache: the time to the first screen of thumbnails, against 1 s, and
//    the longest the window's thread went without turning its event loop
//    while the gallery scrolled through them, against 50 ms.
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
#include "ui/GalleryView.h"
#include "ui/MainDlg.h"
#include "ui/PictureStripModel.h"
#include "ui/ThumbnailCache.h"
#include "ui/ThumbnailLoader.h"
#include <QScrollBar>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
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


double ThreadCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Photographs of 2 megapixels, made on every core: smooth light, shapes
// and noise, about what a camera's JPEG holds.
void WritePhotos(const std::string& dir, int count)
{
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
        workers.emplace_back([&, t] {
            std::mt19937 rng(100 + t);
            for (int i; (i = next.fetch_add(1)) < count;) {
                QImage image(1732, 1155, QImage::Format_RGB32);
                const int hue = int(rng() % 360);
                for (int y = 0; y < image.height(); ++y) {
                    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                    for (int x = 0; x < image.width(); ++x) {
                        const int n = int(rng() % 24);
                        line[x] = QColor::fromHsv((hue + x / 16) % 360, 120 + (y * 100) / image.height(), 100 + n * 4)
                                      .rgb();
                    }
                }
                image.save(QString::fromStdString(dir + "/photo" + std::to_string(i) + ".jpg"), "JPEG", 88);
            }
        });
    }
    for (std::thread& w : workers) w.join();
}

void ThumbnailsAgainstVips(int count)
{
    CWorkDir dir;
    const std::string photos = dir.Path() + "/photos";
    std::filesystem::create_directories(photos);
    WritePhotos(photos, count);
    const int threads = std::max(1, QThread::idealThreadCount());

    double best = 1e9, bestVips = 1e9, uiCpu = 0;
    for (int round = 0; round < 3; ++round) {
        const QString cache = QString::fromStdString(dir.Path() + "/cache" + std::to_string(round));
        CThumbnailLoader loader{CThumbnailCache(cache)};
        int done = 0, asked = 0;
        QEventLoop loop;
        // Asked for a few ahead of the pool, as a view asks for what it shows.
        auto ask = [&] {
            while (asked < count && asked - done < 2 * threads) {
                loader.Request(quint64(asked), QString::fromStdString(photos + "/photo" + std::to_string(asked) + ".jpg"));
                ++asked;
            }
        };
        QObject::connect(&loader, &CThumbnailLoader::ready, &loader, [&](quint64, const QImage& image) {
            // What the gallery does on the window's thread with each.
            QIcon icon(QPixmap::fromImage(image));
            (void)icon;
            if (++done == count) loop.quit();
            ask();
        });
        const double cpu0 = ThreadCpuSeconds();
        auto t0 = std::chrono::steady_clock::now();
        ask();
        loop.exec();
        const double s = SecondsSince(t0);
        if (s < best) {
            best = s;
            uiCpu = ThreadCpuSeconds() - cpu0;
        }

        const std::string out = dir.Path() + "/vips" + std::to_string(round);
        std::filesystem::create_directories(out);
        const std::string cmd = "cd " + photos + " && ls | VIPS_CONCURRENCY=1 xargs -P " + std::to_string(threads) +
                                " -n 20 vipsthumbnail --size 128x128 -o " + out + "/%s.png";
        t0 = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "vipsthumbnail failed (scripts/setup --bench installs libvips-tools)\n");
            return;
        }
        bestVips = std::min(bestVips, SecondsSince(t0));
    }
    std::fprintf(stderr, "%d thumbnails on %d threads: %.2f s, vipsthumbnail %.2f s; window's thread %.3f s\n", count,
                 threads, best, bestVips, uiCpu);
    ReportRatio("thumbnails_" + std::to_string(count) + "_2mp_jpegs_vs_vipsthumbnail", best, bestVips, 1.0);
    ReportFigure("thumbnails_" + std::to_string(count) + "_2mp_jpegs_window_thread", uiCpu * 1000, "ms");
}

// The longest the window's thread went between two turns of its loop.
struct CGapMeter {
    QTimer timer;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    double longest = 0;
    CGapMeter()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const auto now = std::chrono::steady_clock::now();
            longest = std::max(longest, std::chrono::duration<double>(now - last).count());
            last = now;
        });
        timer.start(0);
    }
};

// Every picture of the first screen (the view at its top) has its
// thumbnail.
bool FirstScreenShown(CMainDlg& window)
{
    CGalleryView* view = window.StripView();
    const int rows = std::max(1, view->viewport()->height() / view->gridSize().height());
    const int shown = std::min(window.Strip()->rowCount(), view->Columns() * rows);
    if (shown == 0) return false;
    for (int r = 0; r < shown; ++r)
        if (!window.Strip()->HasThumbnail(r)) return false;
    return true;
}

void RunUntil(const std::function<bool()>& done)
{
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void GalleryOnManyPictures(int count)
{
    CWorkDir dir;
    const std::string pictures = dir.Path() + "/pictures/";
    std::filesystem::create_directories(pictures);
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(dir.Path() + "/cache"));
    QImage tiny(8, 6, QImage::Format_RGB32);
    tiny.fill(QColor(90, 140, 200));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    tiny.save(&buffer, "PNG");
    for (int i = 0; i < count; ++i) {
        const int fd = ::open((pictures + "p" + std::to_string(i) + ".png").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, png.constData(), size_t(png.size())) != png.size()) std::exit(2);
        ::close(fd);
    }
    WriteProfileString("Quillmoor", "DownloadDirectory", pictures);
    {
        // Warms the cache for the first screen.
        CMainDlg window;
        window.resize(1400, 1000);
        window.show();
        RunUntil([&] { return FirstScreenShown(window); });
    }
    auto t0 = std::chrono::steady_clock::now();
    CMainDlg window;
    window.resize(1400, 1000);
    window.show();
    RunUntil([&] { return FirstScreenShown(window); });
    const double first = SecondsSince(t0);
    RunUntil([&] { return !window.Strip()->IsListing(); });
    std::fprintf(stderr, "%d pictures: first screen %.3f s, listed in %.2f s\n", count, first, SecondsSince(t0));
    ReportRatio("gallery_" + std::to_string(count) + "_first_screen_warm_cache", first, 1.0, 1.0);

    CGapMeter gaps;
    QScrollBar* bar = window.StripView()->verticalScrollBar();
    for (int step = 1; step <= 200; ++step) {
        bar->setValue(int(qint64(bar->maximum()) * step / 200));
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
        while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    ReportRatio("gallery_" + std::to_string(count) + "_longest_stall_scrolling", gaps.longest, 0.050, 1.0);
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
    ThumbnailOfAClaim();
    ThumbnailsAgainstVips(argc > 4 ? std::atoi(argv[4]) : 1000);
    GalleryOnManyPictures(argc > 5 ? std::atoi(argv[5]) : 100000);
    return 0;
}
