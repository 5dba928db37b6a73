/*
 * Exercises the thumbnail cache, the picture strip's model and the background thumbnail loader on
 * real files in temporary directories. Small helpers write pictures, craft headers that claim a
 * false size, and set modification times, which decide both the newest-first order and whether a
 * stored thumbnail is still valid. The cache is called directly and reports through a Source value
 * where each result came from. The model and the loader work in the background, so those tests
 * start the work, wait for it to settle and only then check rows or delivered keys.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <sys/stat.h>
#include <utime.h>

#include "gui/GuiSupport.h"
#include "support/TempDir.h"
#include "ui/PictureStripModel.h"
#include "ui/ThumbnailCache.h"
#include "ui/ThumbnailLoader.h"

namespace {

// The file format follows the extension of path. A failed assertion leaves only this helper, so
// the calling test still runs on.
void WritePicture(const QString& path, int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    ASSERT_TRUE(image.save(path));
}

// Must come after the picture is written, since writing sets the time anew. Times are whole
// seconds, so files meant to sort apart need to differ by at least one.
void SetMTime(const QString& path, time_t when)
{
    utimbuf times{when, when};
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// A picture as a file of the given format ("jpeg" or "png") holds it.
QByteArray Encoded(const QImage& image, const char* format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return bytes;
}

// The CRC-32 that PNG chunks carry, worked out bit by bit without a table, which is fast enough
// for a 17-byte header.
quint32 Crc32(const char* data, int length)
{
    quint32 crc = 0xffffffff;
    for (int i = 0; i < length; ++i) {
        crc ^= static_cast<unsigned char>(data[i]);
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is mixed in only for a set bit, without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

// Writes the low width bytes of value, highest first, over bytes that must already exist from at
// on. 30000 is 0x7530, so width 4 gives 00 00 75 30 and width 2 gives 75 30.
void PutBigEndian(QByteArray& bytes, int at, quint32 value, int width)
{
    for (int i = 0; i < width; ++i) bytes[at + i] = char(value >> (8 * (width - 1 - i)));
}

// A crafted picture: a small real one whose header claims w x h, as a file
// made to exhaust a reader's memory does. Its data runs out long before a
// picture that size would.
QByteArray ClaimingSize(QByteArray file, int w, int h)
{
    if (file.startsWith("\x89PNG")) {
        // IHDR comes first: width and height, then its CRC over type and data.
        PutBigEndian(file, 16, quint32(w), 4);
        PutBigEndian(file, 20, quint32(h), 4);
        // The signature takes 8 bytes and the chunk length 4, so the type starts at 12. The CRC
        // covers 4 bytes of type and 13 of data, 17 in all, and is stored at 29. It has to be
        // computed after both sizes are written, or a reader would find the header corrupt.
        PutBigEndian(file, 29, Crc32(file.constData() + 12, 17), 4);
        return file;
    }
    // JPEG: walk the segments to the start of frame (baseline or progressive).
    for (int at = 2; at + 9 <= file.size();) {
        const auto marker = static_cast<unsigned char>(file[at + 1]);
        if (marker == 0xc0 || marker == 0xc2) {
            // After the two marker bytes come two of length and one of precision, so height is at
            // offset 5 and width at 7, height first. The loop condition keeps the last byte
            // written, at + 8, inside the file.
            PutBigEndian(file, at + 5, quint32(h), 2);
            PutBigEndian(file, at + 7, quint32(w), 2);
            return file;
        }
        // The segment length counts its own two bytes but not the marker's, hence the extra 2. A
        // first segment of length 00 10 moves at from 2 to 20.
        at += 2 + (static_cast<unsigned char>(file[at + 2]) << 8) + static_cast<unsigned char>(file[at + 3]);
    }
    ADD_FAILURE() << "no start of frame";
    return file;
}

QImage Filled(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

unsigned Mode(const QString& path)
{
    // Zeroed first, so a path that cannot be read gives mode 0 and fails the comparison with the
    // expected permissions.
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

// Pictures and cache live in separate temporary directories, so stored thumbnails cannot turn up
// among the pictures being listed. CacheDir() names a directory two levels down that is not made
// here; the cache has to create both levels itself.
class ThumbnailTest : public ::testing::Test {
protected:
    QString Pictures() const { return QString::fromStdString(m_pictures.Path()); }
    QString CacheDir() const { return QString::fromStdString(m_cacheRoot.Path()) + "/thumbnails/normal"; }
    CTempDir m_pictures;
    CTempDir m_cacheRoot;
};

TEST(ThumbnailCacheNames, FileUriAndNameAsTheDesktopMakesThem)
{
    // Escapes are made from the bytes of the UTF-8 name, so one accented letter becomes two of
    // them, %C3%A9. A percent sign in the name is itself escaped, as %25, while the punctuation in
    // the fourth row stays as it is.
    const std::pair<const char*, const char*> uris[] = {
        {"/home/jens/photos/me.png", "file:///home/jens/photos/me.png"},
        {"/tmp/a b/c#d;e?.jpg", "file:///tmp/a%20b/c%23d%3Be%3F.jpg"},
        {"/tmp/caf\xc3\xa9 100%.jpg", "file:///tmp/caf%C3%A9%20100%25.jpg"},
        {"/tmp/x!$&'()*+,-.:=@_~y.gif", "file:///tmp/x!$&'()*+,-.:=@_~y.gif"},
        {"/tmp/[a]{b}<c>\"d\"^`|\\.jpg", "file:///tmp/%5Ba%5D%7Bb%7D%3Cc%3E%22d%22%5E%60%7C%5C.jpg"},
    };
    for (auto [path, uri] : uris) EXPECT_EQ(CThumbnailCache::FileUri(QString::fromUtf8(path)), uri) << path;

    // The standard's own example.
    CThumbnailCache cache("/cache/thumbnails/normal");
    EXPECT_EQ(cache.ThumbnailPath("/home/jens/photos/me.png"),
              "/cache/thumbnails/normal/c6ee772d9e49320e97ec29a7eb5b1697.png");
    // A relative path is named by the absolute one.
    EXPECT_EQ(CThumbnailCache::FileUri("x.jpg"), "file://" + QFile::encodeName(QDir::currentPath()) + "/x.jpg");
}

TEST(ThumbnailCacheNames, TheDesktopsDirectoryFollowsXdgCacheHome)
{
    // The environment belongs to the whole process, so the value is kept and put back for the
    // tests that follow. The loop uses EXPECT, not ASSERT, so a failing row still reaches that
    // last line.
    const QByteArray saved = qgetenv("XDG_CACHE_HOME");
    const std::pair<const char*, QString> cases[] = {
        {"/somewhere/cache", "/somewhere/cache/thumbnails/normal"},
        {"", QDir::homePath() + "/.cache/thumbnails/normal"},
        {"relative/cache", QDir::homePath() + "/.cache/thumbnails/normal"},  // not valid: ignored
    };
    for (auto [value, expected] : cases) {
        if (*value) {
            qputenv("XDG_CACHE_HOME", value);
        } else {
            qunsetenv("XDG_CACHE_HOME");
        }
        EXPECT_EQ(CThumbnailCache::DefaultDirectory(), expected) << value;
        EXPECT_EQ(CThumbnailCache().Directory(), expected) << value;
    }
    qputenv("XDG_CACHE_HOME", saved);
}

TEST_F(ThumbnailTest, MadeOnceStoredWithItsKeysReusedWhileTheFileIsUnchanged)
{
    const QString picture = Pictures() + "/sunset.jpg";
    WritePicture(picture, 400, 300, Qt::red);
    SetMTime(picture, 1700000000);
    CThumbnailCache cache(CacheDir());
    CThumbnailCache::Source source{};

    QImage made = cache.Thumbnail(picture, &source);
    EXPECT_EQ(source, CThumbnailCache::Source::Made);
    // The longer side is brought to 128: 400 x 300 times 0.32 is 128 x 96.
    EXPECT_EQ(made.size(), QSize(128, 96));

    // What another program finds there.
    const QString stored = cache.ThumbnailPath(picture);
    QImageReader reader(stored);
    QImage onDisk = reader.read();
    ASSERT_FALSE(onDisk.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(QImageReader::imageFormat(stored), "png");
    EXPECT_EQ(onDisk.size(), QSize(128, 96));
    EXPECT_EQ(onDisk.text("Thumb::URI"), "file://" + QString::fromUtf8(QFile::encodeName(picture)));
    EXPECT_EQ(onDisk.text("Thumb::MTime"), "1700000000");
    EXPECT_EQ(Mode(stored), 0600u);
    EXPECT_EQ(Mode(CacheDir()), 0700u);
    EXPECT_EQ(Mode(QFileInfo(CacheDir()).path()), 0700u);
    EXPECT_EQ(QDir(CacheDir()).entryList(QDir::Files), QStringList{QFileInfo(stored).fileName()});  // no temporary left

    // Unchanged file: the stored one, not a new decode.
    cache.Thumbnail(picture, &source);
    EXPECT_EQ(source, CThumbnailCache::Source::Cache);

    // Rewritten (a new modification time): made again from the new picture.
    WritePicture(picture, 400, 300, Qt::blue);
    // Name and size are the same as before, so only the time, 100 seconds later, can tell the
    // cache that its copy is out of date.
    SetMTime(picture, 1700000100);
    QImage again = cache.Thumbnail(picture, &source);
    EXPECT_EQ(source, CThumbnailCache::Source::Made);
    // The centre of the 128 x 96 thumbnail. JPEG does not keep colours exactly, so the channels
    // are held against limits and not compared with pure blue.
    EXPECT_GT(qBlue(again.pixel(64, 48)), 240);
    EXPECT_LT(qRed(again.pixel(64, 48)), 16);
    EXPECT_EQ(QImage(stored).text("Thumb::MTime"), "1700000100");

    // A thumbnail stored with another modification time (a file manager's,
    // from before the change) is not taken either.
    QImage stale(10, 10, QImage::Format_RGB32);
    stale.fill(Qt::green);
    // The URI is the right one, so the old time alone can be the reason to refuse this thumbnail:
    // it says 1700000000 while the picture has 1700000100. Both texts must be set before save,
    // which writes them into the PNG.
    stale.setText("Thumb::URI", onDisk.text("Thumb::URI"));
    stale.setText("Thumb::MTime", "1700000000");
    ASSERT_TRUE(stale.save(stored, "png"));
    cache.Thumbnail(picture, &source);
    EXPECT_EQ(source, CThumbnailCache::Source::Made);
}

TEST_F(ThumbnailTest, SmallPicturesKeepTheirSizeAndOtherFilesHaveNone)
{
    CThumbnailCache cache(CacheDir());
    CThumbnailCache::Source source{};
    const QString small = Pictures() + "/small.png";
    WritePicture(small, 64, 40, Qt::yellow);
    EXPECT_EQ(cache.Thumbnail(small, &source).size(), QSize(64, 40));

    const QString tall = Pictures() + "/tall.png";
    WritePicture(tall, 100, 1000, Qt::yellow);
    const QSize tallSize = cache.Thumbnail(tall, &source).size();
    EXPECT_EQ(tallSize.height(), 128);
    // 100 x 1000 scaled by 0.128 is 12.8 x 128, so the width may be rounded either way.
    EXPECT_NEAR(tallSize.width(), 13, 1);

    const QString text = Pictures() + "/notes.jpg";  // a name is not a picture
    WriteFileBytes(text.toStdString(), "not a picture at all\n");
    EXPECT_TRUE(cache.Thumbnail(text, &source).isNull());
    EXPECT_EQ(source, CThumbnailCache::Source::NotAPicture);
    EXPECT_FALSE(QFileInfo::exists(cache.ThumbnailPath(text)));
    EXPECT_TRUE(cache.Thumbnail(Pictures() + "/missing.png", &source).isNull());
    EXPECT_EQ(source, CThumbnailCache::Source::NotAPicture);
}

TEST_F(ThumbnailTest, APictureClaimingHugeSizeHasNoneWhileALargeRealOneIsScaled)
{
    // The crafted pictures claim 900 million pixels. Should the limit be raised to that or beyond,
    // they would no longer test it, and this stops the build.
    static_assert(qint64(30000) * 30000 > CThumbnailCache::kMaxPixels);
    CThumbnailCache cache(CacheDir());
    CThumbnailCache::Source source{};
    const QImage tiny = Filled(16, 16, Qt::red);
    const struct {
        const char* name;
        QByteArray bytes;
    } crafted[] = {
        {"progressive.jpg", ClaimingSize(Encoded(tiny, "jpeg", true), 30000, 30000)},
        {"baseline.jpg", ClaimingSize(Encoded(tiny, "jpeg"), 30000, 30000)},
        {"huge.png", ClaimingSize(Encoded(tiny, "png"), 30000, 30000)},
    };
    for (const auto& c : crafted) {
        const QString path = Pictures() + "/" + c.name;
        WriteFileBytes(path.toStdString(), c.bytes.toStdString());
        // Shows that the crafting worked and the reader believes the header; otherwise the cache
        // could refuse the file for another reason.
        ASSERT_EQ(QImageReader(path).size(), QSize(30000, 30000)) << c.name;  // what a reader is told
        EXPECT_TRUE(cache.Thumbnail(path, &source).isNull()) << c.name;
        // TooLarge, not NotAPicture, shows that the claimed size decided it and not a decoder that
        // ran out of data.
        EXPECT_EQ(source, CThumbnailCache::Source::TooLarge) << c.name;
        EXPECT_FALSE(QFileInfo::exists(cache.ThumbnailPath(path))) << c.name;
    }

    // Large but real: decoded scaled to the thumbnail, its shape kept.
    const struct {
        const char* name;
        QSize size;
        bool progressive;
        QSize thumb;
    } real[] = {
        {"wide.jpg", QSize(3000, 2000), false, QSize(128, 85)},
        {"tall.jpg", QSize(2000, 3000), true, QSize(85, 128)},
    };
    for (const auto& r : real) {
        const QString path = Pictures() + "/" + r.name;
        const QByteArray bytes = Encoded(Filled(r.size.width(), r.size.height(), Qt::blue), "jpeg", r.progressive);
        WriteFileBytes(path.toStdString(), bytes.toStdString());
        const QImage made = cache.Thumbnail(path, &source);
        EXPECT_EQ(source, CThumbnailCache::Source::Made) << r.name;
        EXPECT_EQ(made.size(), r.thumb) << r.name;
        EXPECT_GT(qBlue(made.pixel(r.thumb.width() / 2, r.thumb.height() / 2)), 240) << r.name;
        EXPECT_EQ(QImage(cache.ThumbnailPath(path)).size(), r.thumb) << r.name;
        // These texts hold the size of the original picture, not of the thumbnail they travel
        // with.
        EXPECT_EQ(made.text("Thumb::Image::Width"), QString::number(r.size.width())) << r.name;
        EXPECT_EQ(made.text("Thumb::Image::Height"), QString::number(r.size.height())) << r.name;
    }
}

class PictureStripModelTest : public ThumbnailTest {
protected:
    // Listing and thumbnail work go on after the calls that start them return, so rows are
    // dependable only once nothing is pending. Callers assert the result, or they would check a
    // half-filled model.
    bool Settle(CPictureStripModel& model)
    {
        return WaitUntil([&] { return model.PendingWork() == 0; });
    }
    QStringList Names(const CPictureStripModel& model)
    {
        QStringList out;
        for (int i = 0; i < model.rowCount(); ++i) out << model.data(model.index(i), Qt::DisplayRole).toString();
        return out;
    }
    // Asks for every row's thumbnail, as painting them would.
    void AskForThumbnails(const CPictureStripModel& model)
    {
        for (int i = 0; i < model.rowCount(); ++i) model.data(model.index(i), Qt::DecorationRole);
    }
    // Makes or overwrites a 200 x 150 picture and dates it, so calling it again with a known name
    // stands for saving that picture again. The returned path can go straight to AddPicture.
    QString Add(const QString& name, time_t when, QColor color = Qt::gray)
    {
        const QString path = Pictures() + "/" + name;
        WritePicture(path, 200, 150, color);
        SetMTime(path, when);
        return path;
    }
};

// Only what Qt can read as a picture is shown, whatever its name says;
// newest first, then each saved picture where the order puts it.
TEST_F(PictureStripModelTest, PicturesOnlyNewestFirstThenEachSavedPictureOnTop)
{
    const time_t now = ::time(nullptr);
    Add("a.jpg", now - 100);
    Add("b.png", now - 90);
    Add("d.bmp", now - 70);
    Add("e.jpg", now - 60);
    const struct {
        const char* name;
        QByteArray bytes;
    } others[] = {
        {"HistLog.txt", "cat.jpg -- cat.jpg (1/1)\r\n"},
        {"notes.jpg", "not a picture at all\n"},   // a name is not a picture
        {"noise.png", QByteArray(4000, '\x5a')},
        {"empty.gif", QByteArray()},
    };
    for (const auto& o : others) {
        WriteFileBytes((Pictures() + "/" + o.name).toStdString(), o.bytes.toStdString());
        // Dated between b.png and d.bmp, so a file wrongly taken for a picture would appear in the
        // middle of the expected list.
        SetMTime(Pictures() + "/" + o.name, now - 80);
    }
    // The contents are a real JPEG, so a check of the contents alone would let it in. The format
    // is given outright because the extension names none.
    ASSERT_TRUE(Filled(20, 20, Qt::red).save(Pictures() + "/.e.jpg.Ab12Cd.part", "JPEG"));  // a pass's temporary
    QDir().mkpath(Pictures() + "/folder.jpg");  // not a file

    CPictureStripModel model{CThumbnailCache(CacheDir())};
    model.LoadDirectory(Pictures());
    EXPECT_TRUE(model.IsListing());
    ASSERT_TRUE(Settle(model));
    EXPECT_FALSE(model.IsListing());
    EXPECT_EQ(Names(model), (QStringList{"e.jpg", "d.bmp", "b.png", "a.jpg"}));
    EXPECT_EQ(model.PictureCount(), 4);

    const QString saved = Add("f.png", now);
    model.AddPicture(saved);
    // The path is already listed, so its row must move to the top, being newest, and not appear
    // twice.
    model.AddPicture(Add("d.bmp", now + 1, Qt::darkRed));  // saved again under its name
    WriteFileBytes((Pictures() + "/log.jpg").toStdString(), "text\n");
    model.AddPicture(Pictures() + "/log.jpg");
    ASSERT_TRUE(Settle(model));
    EXPECT_EQ(Names(model), (QStringList{"d.bmp", "f.png", "e.jpg", "b.png", "a.jpg"}));
    EXPECT_EQ(model.PathAt(1), saved);
    EXPECT_EQ(model.RowOf(saved), 1);
    EXPECT_EQ(model.data(model.index(1), CPictureStripModel::PathRole).toString(), saved);
}

TEST_F(PictureStripModelTest, OrderAndFilterKeepTheSelectedPicture)
{
    const time_t now = ::time(nullptr);
    const char* names[] = {"p10.jpg", "P2.png", "p1.jpg", "cat.png", "Cat 3.png"};  // oldest first
    // Each picture is one second newer than the one before: p10.jpg at now - 100, Cat 3.png at now
    // - 96.
    for (int i = 0; i < 5; ++i) Add(names[i], now - 100 + i);
    CPictureStripModel model{CThumbnailCache(CacheDir())};
    model.LoadDirectory(Pictures());
    ASSERT_TRUE(Settle(model));
    EXPECT_EQ(Names(model), (QStringList{"Cat 3.png", "cat.png", "p1.jpg", "P2.png", "p10.jpg"}));
    // Qt carries a persistent index along only if the model reports how its rows move, so this
    // shows whether a selection survives reordering.
    QPersistentModelIndex selected(model.index(2));  // p1.jpg, as a view's current index

    model.SetOrder(CPictureStripModel::Order::Name);
    // Case is ignored and a space sorts before a dot, which puts Cat 3.png ahead of cat.png; the
    // digits count by value, so P2 comes before p10.
    EXPECT_EQ(Names(model), (QStringList{"Cat 3.png", "cat.png", "p1.jpg", "P2.png", "p10.jpg"}));
    model.SetOrder(CPictureStripModel::Order::Oldest);
    EXPECT_EQ(Names(model), (QStringList{"p10.jpg", "P2.png", "p1.jpg", "cat.png", "Cat 3.png"}));
    EXPECT_EQ(selected.data().toString(), "p1.jpg");

    // A saved picture goes where the order puts it: last for oldest first,
    // between others by name.
    model.AddPicture(Add("p3.jpg", now));
    ASSERT_TRUE(Settle(model));
    EXPECT_EQ(Names(model).back(), "p3.jpg");
    model.SetOrder(CPictureStripModel::Order::Name);
    model.AddPicture(Add("p20.jpg", now + 1));
    ASSERT_TRUE(Settle(model));
    EXPECT_EQ(Names(model), (QStringList{"Cat 3.png", "cat.png", "p1.jpg", "P2.png", "p3.jpg", "p10.jpg", "p20.jpg"}));
    EXPECT_EQ(selected.data().toString(), "p1.jpg");

    model.SetFilter("CAT");
    EXPECT_EQ(Names(model), (QStringList{"Cat 3.png", "cat.png"}));
    // The count covers the pictures the filter hides as well: five at first plus p3.jpg and
    // p20.jpg.
    EXPECT_EQ(model.PictureCount(), 7);
    model.AddPicture(Add("cat 9.png", now + 2));
    model.AddPicture(Add("dog.png", now + 3));  // kept, not shown
    ASSERT_TRUE(Settle(model));
    EXPECT_EQ(Names(model), (QStringList{"Cat 3.png", "cat 9.png", "cat.png"}));
    model.SetFilter("");
    EXPECT_EQ(model.rowCount(), 9);

    // The numbers all refer to the rows as they stand before the call: Cat 3.png, cat 9.png and
    // p20.jpg. If they were applied one by one, removing row 0 would shift the rest and row 1
    // would then be cat.png.
    model.RemoveRows({0, 1, 8});
    EXPECT_EQ(Names(model), (QStringList{"cat.png", "dog.png", "p1.jpg", "P2.png", "p3.jpg", "p10.jpg"}));
    EXPECT_EQ(model.PictureCount(), 6);
    EXPECT_EQ(model.RowOf(Pictures() + "/Cat 3.png"), -1);
    EXPECT_EQ(model.RowOf(Pictures() + "/dog.png"), 1);
}

TEST_F(PictureStripModelTest, NameOrderCountsRunsOfDigitsByValue)
{
    const std::pair<const char*, const char*> less[] = {
        {"p2", "p10"}, {"p02", "p10"}, {"a", "b"}, {"img9.jpg", "img10.jpg"}, {"x", "x1"}, {"1", "a"},
    };
    // Each pair is tried both ways round, so a comparison that answers true too readily fails as
    // well. Sorting needs a strict order, which is also why a name must not be less than itself.
    for (auto [a, b] : less) {
        EXPECT_TRUE(CPictureStripModel::NameLess(a, b)) << a << " < " << b;
        EXPECT_FALSE(CPictureStripModel::NameLess(b, a)) << b << " < " << a;
    }
    EXPECT_FALSE(CPictureStripModel::NameLess("p7", "p7"));
}

// Thumbnails are made when a row asks for one, and kept; a file whose
// header promised a picture its decoder does not find leaves the gallery.
TEST_F(PictureStripModelTest, ThumbnailsComeWhenAskedForAndAFalsePromiseLeaves)
{
    const QString picture = Pictures() + "/cat.png";
    WritePicture(picture, 256, 256, Qt::magenta);
    // Ten seconds in the past, so that huge.jpg, written just now, is the newer and takes row 0.
    SetMTime(picture, ::time(nullptr) - 10);
    const QString huge = Pictures() + "/huge.jpg";
    WriteFileBytes(huge.toStdString(),
                   ClaimingSize(Encoded(Filled(16, 16, Qt::red), "jpeg", true), 30000, 30000).toStdString());
    CPictureStripModel model{CThumbnailCache(CacheDir())};
    model.LoadDirectory(Pictures());
    ASSERT_TRUE(Settle(model));
    ASSERT_EQ(Names(model), (QStringList{"huge.jpg", "cat.png"}));
    EXPECT_FALSE(model.HasThumbnail(1));
    EXPECT_FALSE(QFileInfo::exists(CThumbnailCache(CacheDir()).ThumbnailPath(picture)));  // not asked for yet

    AskForThumbnails(model);
    ASSERT_TRUE(Settle(model));
    // Listing read only the header and let huge.jpg in; asking for its thumbnail made the cache
    // refuse it, and the row went. cat.png therefore moves from row 1 to row 0.
    ASSERT_EQ(Names(model), QStringList{"cat.png"});
    EXPECT_TRUE(model.HasThumbnail(0));
    EXPECT_EQ(model.data(model.index(0), CPictureStripModel::StateRole).toInt(), CPictureStripModel::Picture);
    const QImage thumb = model.data(model.index(0), Qt::DecorationRole).value<QIcon>().pixmap(128, 128).toImage();
    // PNG keeps colours exactly and the picture is one plain colour, so scaling 256 to 128 leaves
    // the centre pixel equal to the original.
    EXPECT_EQ(QColor(thumb.pixel(64, 64)), QColor(Qt::magenta));
    EXPECT_TRUE(QFileInfo::exists(CThumbnailCache(CacheDir()).ThumbnailPath(picture)));
    EXPECT_EQ(model.data(model.index(0), Qt::ToolTipRole).toString(), picture);
}

TEST(ThumbnailLoaderTest, TheNewestRequestsFirstAndTheOldestDropped)
{
    CTempDir dir;
    const QString pictures = QString::fromStdString(dir.Path());
    WritePicture(pictures + "/p.png", 40, 40, Qt::blue);
    CThumbnailLoader loader(CThumbnailCache(pictures + "/cache"), nullptr, 1);
    // Filled by slots that run on this thread while WaitUntil waits, so they need no lock. Both
    // must outlive the deliveries.
    std::vector<quint64> ready, dropped;
    // Delivered on this thread, as to the gallery's model.
    QObject::connect(&loader, &CThumbnailLoader::ready, &loader, [&](quint64 key, const QImage&) { ready.push_back(key); });
    QObject::connect(&loader, &CThumbnailLoader::dropped, &loader, [&](quint64 key) { dropped.push_back(key); });
    // 300 more than the queue can hold, so some have to be dropped. Keys count upwards, which
    // makes a larger key a newer request.
    const int n = CThumbnailLoader::kMaxQueued + 300;
    for (int i = 0; i < n; ++i) loader.Request(quint64(i), pictures + "/p.png");
    // Every request is expected to end in exactly one of the two lists, so their sizes adding up
    // to n means all the work is over.
    ASSERT_TRUE(WaitUntil([&] { return ready.size() + dropped.size() == std::size_t(n); }));
    // The single worker takes a few while the requests are still coming;
    // after those, the newest first, and what did not fit was dropped, the
    // oldest of all.
    constexpr std::size_t kEarly = 50;
    // This has to be an ASSERT: begin() + kEarly would pass the end of a shorter list, and
    // min_element below needs at least one key.
    ASSERT_GT(ready.size(), kEarly);
    // Of the 300 that do not fit, up to 100 may be spared because the worker empties places while
    // requests still arrive.
    ASSERT_GE(dropped.size(), 200u);
    const std::vector<quint64> later(ready.begin() + kEarly, ready.end());
    // Read backwards the keys must rise, which means they were delivered from newest to oldest.
    EXPECT_TRUE(std::is_sorted(later.rbegin(), later.rend()));
    // The newest dropped key must still be older than the oldest one delivered after the early
    // ones.
    EXPECT_LT(*std::max_element(dropped.begin(), dropped.end()), *std::min_element(later.begin(), later.end()));
    EXPECT_NE(std::find(ready.begin(), ready.end(), quint64(n - 1)), ready.end());
}

}  // namespace
