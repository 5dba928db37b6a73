// Similar pictures: 200 pictures, each with three copies (resized, saved
// again at another JPEG quality, cut by a few pixels at its border), among
// 2,000 other pictures. Reports how many copies were grouped with their
// picture, how many pictures were grouped with one not theirs, and the time
// the hashing took against decoding every picture whole on one thread.
//   bench_similar [pictures] [others]
#include <QDir>
#include <QGuiApplication>
#include <QImageReader>
#include <cstdio>
#include <map>
#include <string>

#include "BenchReport.h"
#include "gui/GeneratedPictures.h"
#include "similar/PictureScan.h"
#include "support/TempDir.h"
#include "ui/SimilarDlg.h"

namespace {

// The family of a file: its picture's stem, "p17" for "p17-resized.jpg".
std::string Family(const std::string& path)
{
    std::string name = path.substr(path.rfind('/') + 1);
    name = name.substr(0, name.find_first_of("-."));
    return name;
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const int pictures = argc > 1 ? std::atoi(argv[1]) : 200;
    const int others = argc > 2 ? std::atoi(argv[2]) : 2000;
    CTempDir dir, cache;
    for (int i = 0; i < pictures; ++i)
        if (!generated::Write(QString::fromStdString(dir.File("p" + std::to_string(i))), unsigned(i), true)) return 2;
    for (int i = 0; i < others; ++i)
        if (!generated::Write(QString::fromStdString(dir.File("q" + std::to_string(i))), unsigned(100000 + i), false))
            return 2;

    auto t0 = std::chrono::steady_clock::now();
    similar::CPictureScan scan(dir.Path(), &CSimilarDlg::ReducePicture, cache.File("hashes"));
    scan.Run();
    const double hashing = SecondsSince(t0);
    const auto groups = scan.Groups();
    const double grouping = SecondsSince(t0) - hashing;

    t0 = std::chrono::steady_clock::now();
    similar::CPictureScan again(dir.Path(), &CSimilarDlg::ReducePicture, cache.File("hashes"));
    again.Run();
    const double cached = SecondsSince(t0);

    t0 = std::chrono::steady_clock::now();
    for (const QString& name : QDir(QString::fromStdString(dir.Path())).entryList(QDir::Files))
        if (QImageReader(QString::fromStdString(dir.Path()) + '/' + name).read().isNull()) return 2;
    const double wholeDecodes = SecondsSince(t0);

    // A copy is found when it shares a group with its picture; a picture
    // is grouped falsely when its group holds one of another family.
    int found = 0, falsely = 0;
    std::map<std::string, std::size_t> groupOf;
    for (std::size_t g = 0; g < groups.size(); ++g)
        for (std::size_t i : groups[g]) groupOf[scan.Pictures()[i].strPath] = g;
    for (int i = 0; i < pictures; ++i) {
        const std::string stem = dir.File("p" + std::to_string(i));
        auto original = groupOf.find(stem + ".jpg");
        for (const char* copy : {"-resized.jpg", "-recompressed.jpg", "-cropped.jpg"}) {
            auto it = groupOf.find(stem + copy);
            if (original != groupOf.end() && it != groupOf.end() && it->second == original->second) ++found;
        }
    }
    for (const auto& group : groups) {
        std::map<std::string, int> families;
        for (std::size_t i : group) ++families[Family(scan.Pictures()[i].strPath)];
        if (families.size() > 1)
            for (const auto& [family, n] : families) falsely += n;
    }
    const int copies = 3 * pictures;
    std::printf("%d copies of %d pictures among %d others: %d found, %d pictures grouped falsely, %zu groups\n",
                copies, pictures, others, found, falsely, groups.size());
    ReportFigure("similar_copies_found_percent", 100.0 * found / copies, "%");
    ReportFigure("similar_grouped_falsely", falsely, "pictures", 0);
    ReportFigure("similar_grouping_ms", grouping * 1000, "ms");
    ReportRatio("similar_hashing_vs_whole_decodes", hashing, wholeDecodes, 0.5);
    ReportRatio("similar_cached_vs_hashing", cached, hashing, 0.05);
    return 0;
}
