#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <utime.h>

#include "similar/HashCache.h"
#include "similar/PictureHash.h"
#include "similar/PictureScan.h"
#include "similar/SimilarGroups.h"
#include "support/TempDir.h"

using namespace similar;

namespace {

CGreyImage Image(int w, int h, int (*level)(int x, int y, int w, int h))
{
    CGreyImage image{w, h, std::vector<std::uint8_t>(std::size_t(w) * std::size_t(h))};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
            std::uint8_t(std::clamp(level(x, y, w, h), 0, 255));
    return image;
}

// Brighter to the right in the top half, darker in the bottom half.
int Split(int x, int y, int w, int h) { return y < h / 2 ? 255 * x / w : 255 - 255 * x / w; }
int SplitBrighter(int x, int y, int w, int h) { return Split(x, y, w, h) / 2 + 60; }

TEST(DifferenceHash, BitsTellWhereEachRowGetsBrighter)
{
    struct Case {
        const char* name;
        CGreyImage image;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"half and half", Image(90, 80, Split), 0x00000000ffffffffu},
        {"at another size", Image(450, 333, Split), 0x00000000ffffffffu},
        {"dimmer, less contrast", Image(90, 80, SplitBrighter), 0x00000000ffffffffu},
        {"flat", Image(40, 30, [](int, int, int, int) { return 128; }), 0},
        {"brighter to the left everywhere", Image(18, 16, [](int x, int, int w, int) { return 255 - 255 * x / w; }), 0},
        {"smaller than its cells", Image(3, 2, [](int x, int, int, int) { return 100 * x; }), 0x2424242424242424u},
        {"empty", CGreyImage{}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(DifferenceHash(c.image), c.expected) << c.name;
}

// The reduction is the mean of what each cell covers: a 9x8 image is its
// own reduction, and a cell that takes part of a pixel takes that part.
TEST(DifferenceHash, ReductionAveragesWhatEachCellCovers)
{
    const CGreyImage exact = Image(9, 8, [](int x, int y, int, int) { return 10 * x + y; });
    const std::vector<double> cells = Reduce(exact);
    ASSERT_EQ(cells.size(), 72u);
    for (int i = 0; i < 72; ++i) EXPECT_DOUBLE_EQ(cells[std::size_t(i)], exact.pixels[std::size_t(i)]);

    // 12 columns in 9 cells, each 4/3 of a pixel wide: pixel 1 gives a
    // third of itself to cell 0 and two thirds to cell 1.
    const CGreyImage wide = Image(12, 8, [](int x, int, int, int) { return x == 1 ? 90 : 0; });
    const std::vector<double> shared = Reduce(wide);
    EXPECT_DOUBLE_EQ(shared[0], 90.0 / 3 / (4.0 / 3));
    EXPECT_DOUBLE_EQ(shared[1], 90.0 * 2 / 3 / (4.0 / 3));
    EXPECT_DOUBLE_EQ(shared[2], 0);
}

// Multi-index hashing finds exactly the pairs all-pairs would: random
// hashes with copies planted at each distance around the limit, and
// chains joining through their links.
TEST(GroupSimilar, FindsWhatComparingAllPairsFinds)
{
    std::mt19937_64 rng(5);
    std::vector<std::uint64_t> hashes;
    for (int i = 0; i < 3000; ++i) {
        const std::uint64_t h = rng();
        hashes.push_back(h);
        const int flips = (i / 3) % 9;  // 0 to 8 bits away
        std::uint64_t copy = h;
        std::set<int> bits;
        while (int(bits.size()) < flips) bits.insert(int(rng() % 64));
        for (int b : bits) copy ^= std::uint64_t(1) << b;
        if (i % 3 == 0) hashes.push_back(copy);
    }
    // A chain: each link 4 bits from the last, the ends 12 apart.
    hashes.push_back(0);
    hashes.push_back(0xf);
    hashes.push_back(0xff);
    hashes.push_back(0xfff);

    std::vector<std::size_t> parent(hashes.size());
    for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
    auto find = [&](std::size_t x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    };
    for (std::size_t i = 0; i < hashes.size(); ++i)
        for (std::size_t j = i + 1; j < hashes.size(); ++j)
            if (HashDistance(hashes[i], hashes[j]) <= kSimilarBits) parent[find(i)] = find(j);
    std::map<std::size_t, std::vector<std::size_t>> byRoot;
    for (std::size_t i = 0; i < hashes.size(); ++i) byRoot[find(i)].push_back(i);
    std::set<std::vector<std::size_t>> expected;
    for (auto& [root, members] : byRoot)
        if (members.size() > 1) expected.insert(members);

    const std::vector<std::vector<std::size_t>> groups = GroupSimilar(hashes);
    EXPECT_EQ(std::set<std::vector<std::size_t>>(groups.begin(), groups.end()), expected);
    EXPECT_TRUE(expected.count({hashes.size() - 4, hashes.size() - 3, hashes.size() - 2, hashes.size() - 1}));
    for (std::size_t i = 1; i < groups.size(); ++i) {
        EXPECT_TRUE(groups[i - 1].size() > groups[i].size() ||
                    (groups[i - 1].size() == groups[i].size() && groups[i - 1].front() < groups[i].front()));
    }
}

TEST(GroupSimilar, TheLimitAndEqualHashes)
{
    struct Case {
        const char* name;
        std::vector<std::uint64_t> hashes;
        std::vector<std::vector<std::size_t>> expected;
    };
    const Case cases[] = {
        {"five bits apart", {0x1f, 0}, {{0, 1}}},
        {"six bits apart", {0x3f, 0}, {}},
        {"equal, three of them, one far", {7, ~0ull, 7, 7}, {{0, 2, 3}}},
        {"larger group first", {~0ull, 0, 1, 3, ~1ull}, {{1, 2, 3}, {0, 4}}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(GroupSimilar(c.hashes), c.expected) << c.name;
}

class HashCacheTest : public ::testing::Test {
protected:
    CString Path() const { return m_dir.File("cache/quillmoor/picture-hashes"); }
    CTempDir m_dir;
};

// Saved and loaded back whole; an entry counts only while its file's size
// and time are those it was made with; a damaged file counts as none.
TEST_F(HashCacheTest, KeepsEntriesByPathSizeAndTime)
{
    CHashCache cache(Path());
    EXPECT_FALSE(cache.Load());
    cache.Put("/pics/a.jpg", {1000, 1700000000123456789, 0x0123456789abcdefu, true});
    cache.Put("/pics/odd\nname\xff.jpg", {5, -1, 0, false});
    ASSERT_TRUE(cache.Save());
    EXPECT_EQ(DirectoryNames(m_dir.File("cache/quillmoor")), std::vector<std::string>{"picture-hashes"});

    CHashCache again(Path());
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.Count(), 2u);
    const CHashEntry* a = again.Find("/pics/a.jpg", 1000, 1700000000123456789);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->nHash, 0x0123456789abcdefu);
    EXPECT_TRUE(a->bPicture);
    EXPECT_EQ(again.Find("/pics/a.jpg", 1001, 1700000000123456789), nullptr);
    EXPECT_EQ(again.Find("/pics/a.jpg", 1000, 1700000000123456788), nullptr);
    ASSERT_NE(again.Find("/pics/odd\nname\xff.jpg", 5, -1), nullptr);
    EXPECT_FALSE(again.Find("/pics/odd\nname\xff.jpg", 5, -1)->bPicture);

    const std::string whole = ReadFileBytes(Path());
    for (std::size_t cut : {std::size_t(0), std::size_t(4), whole.size() - 1}) {
        WriteFileBytes(Path(), whole.substr(0, cut));
        CHashCache damaged(Path());
        EXPECT_FALSE(damaged.Load()) << cut;
        EXPECT_EQ(damaged.Count(), 0u) << cut;
    }
}

// A scan decodes each file once: later scans take unchanged files from the
// cache, decode a changed one again and forget a removed one. Hidden files
// and directories are passed over; the pool runs as many decodes at once as
// it has threads.
TEST_F(HashCacheTest, AScanDecodesOnlyWhatChanged)
{
    CTempDir pictures;
    for (const char* name : {"a.jpg", "b.jpg", "c.txt"}) WriteFileBytes(pictures.File(name), name);
    WriteFileBytes(pictures.File(".hidden.jpg"), "x");
    ::mkdir(pictures.File("sub").c_str(), 0700);
    std::mutex lock;
    std::multiset<std::string> decoded;
    auto reduce = [&](const CString& path, CGreyImage& image) {
        {
            std::lock_guard<std::mutex> hold(lock);
            decoded.insert(path.substr(path.rfind('/') + 1));
        }
        if (path.ends_with(".txt")) return false;
        const std::string bytes = ReadFileBytes(path);
        image = Image(9, 8, [](int x, int, int, int) { return x * 20; });
        image.pixels[0] = std::uint8_t(bytes[0]);  // the contents change the hash
        return true;
    };
    auto scan = [&] {
        decoded.clear();
        CPictureScan s(pictures.Path() + "/", reduce, Path());
        s.Run();
        std::vector<std::string> names;
        for (const CPicture& p : s.Pictures())
            names.push_back(p.strPath.substr(p.strPath.rfind('/') + 1) + (p.bPicture ? "" : " (no picture)"));
        return names;
    };
    EXPECT_EQ(scan(), (std::vector<std::string>{"a.jpg", "b.jpg", "c.txt (no picture)"}));
    EXPECT_EQ(decoded, (std::multiset<std::string>{"a.jpg", "b.jpg", "c.txt"}));
    scan();
    EXPECT_TRUE(decoded.empty());

    WriteFileBytes(pictures.File("b.jpg"), "changed");
    ::unlink(pictures.File("a.jpg").c_str());
    EXPECT_EQ(scan(), (std::vector<std::string>{"b.jpg", "c.txt (no picture)"}));
    EXPECT_EQ(decoded, std::multiset<std::string>{"b.jpg"});
    CHashCache cache(Path());
    cache.Load();
    EXPECT_EQ(cache.Count(), 2u);

    // Four threads: the fourth decode to start lets all of them go on.
    for (int i = 0; i < 8; ++i) WriteFileBytes(pictures.File("p" + std::to_string(i)), "p");
    std::atomic<int> running{0}, most{0};
    CPictureScan wide(pictures.Path(), [&](const CString&, CGreyImage& image) {
        const int now = ++running;
        most = std::max(most.load(), now);
        for (int spin = 0; spin < 2000 && most < 4; ++spin) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --running;
        image = Image(9, 8, Split);
        return true;
    }, m_dir.File("other-cache"));
    wide.SetThreads(4);
    wide.Run();
    EXPECT_EQ(most, 4);
    EXPECT_EQ(wide.Decoded(), 10u);
}

}  // namespace
