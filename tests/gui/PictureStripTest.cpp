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

namespace {

void WritePicture(const QString& path, int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    ASSERT_TRUE(image.save(path));
}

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

quint32 Crc32(const char* data, int length)
{
    quint32 crc = 0xffffffff;
    for (int i = 0; i < length; ++i) {
        crc ^= static_cast<unsigned char>(data[i]);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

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
        PutBigEndian(file, 29, Crc32(file.constData() + 12, 17), 4);
        return file;
    }
    // JPEG: walk the segments to the start of frame (baseline or progressive).
    for (int at = 2; at + 9 <= file.size();) {
        const auto marker = static_cast<unsigned char>(file[at + 1]);
        if (marker == 0xc0 || marker == 0xc2) {
            PutBigEndian(file, at + 5, quint32(h), 2);
            PutBigEndian(file, at + 7, quint32(w), 2);
            return file;
        }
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
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

class ThumbnailTest : public ::testing::Test {
protected:
    QString Pictures() const { return QString::fromStdString(m_pictures.Path()); }
    QString CacheDir() const { return QString::fromStdString(m_cacheRoot.Path()) + "/thumbnails/normal"; }
    CTempDir m_pictures;
    CTempDir m_cacheRoot;
};

TEST(ThumbnailCacheNames, FileUriAndNameAsTheDesktopMakesThem)
{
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
    SetMTime(picture, 1700000100);
    QImage again = cache.Thumbnail(picture, &source);
    EXPECT_EQ(source, CThumbnailCache::Source::Made);
    EXPECT_GT(qBlue(again.pixel(64, 48)), 240);
    EXPECT_LT(qRed(again.pixel(64, 48)), 16);
    EXPECT_EQ(QImage(stored).text("Thumb::MTime"), "1700000100");

    // A thumbnail stored with another modification time (a file manager's,
    // from before the change) is not taken either.
    QImage stale(10, 10, QImage::Format_RGB32);
    stale.fill(Qt::green);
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
        ASSERT_EQ(QImageReader(path).size(), QSize(30000, 30000)) << c.name;  // what a reader is told
        EXPECT_TRUE(cache.Thumbnail(path, &source).isNull()) << c.name;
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
        EXPECT_EQ(made.text("Thumb::Image::Width"), QString::number(r.size.width())) << r.name;
        EXPECT_EQ(made.text("Thumb::Image::Height"), QString::number(r.size.height())) << r.name;
    }
}

class PictureStripModelTest : public ThumbnailTest {
protected:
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
    int State(const CPictureStripModel& model, int row)
    {
        return model.data(model.index(row), CPictureStripModel::StateRole).toInt();
    }
};

TEST_F(PictureStripModelTest, NewestFirstFromTheDirectoryThenEachSavedPictureOnTop)
{
    const time_t now = ::time(nullptr);
    const char* names[] = {"a.jpg", "b.png", "c.txt", "d.bmp", "e.jpg"};  // oldest first
    for (int i = 0; i < 5; ++i) {
        const QString path = Pictures() + "/" + names[i];
        if (QString(names[i]).endsWith(".txt")) {
            WriteFileBytes(path.toStdString(), "text\n");
        } else {
            WritePicture(path, 200, 150, QColor(40 * i, 80, 120));
        }
        SetMTime(path, now - 100 + 10 * i);
    }
    QDir().mkpath(Pictures() + "/folder");  // not a file: not shown

    CPictureStripModel model{CThumbnailCache(CacheDir())};
    model.LoadDirectory(Pictures(), 4);
    ASSERT_TRUE(Settle(model));
    EXPECT_EQ(Names(model), (QStringList{"e.jpg", "d.bmp", "c.txt", "b.png"}));  // the oldest is beyond the limit

    const QString saved = Pictures() + "/f.png";
    WritePicture(saved, 300, 300, Qt::darkGreen);
    model.AddPicture(saved);
    model.AddPicture(Pictures() + "/d.bmp");  // saved again under its name
    ASSERT_TRUE(Settle(model));
    EXPECT_EQ(Names(model), (QStringList{"d.bmp", "f.png", "e.jpg", "c.txt", "b.png"}));
    EXPECT_EQ(model.PathAt(1), saved);
    EXPECT_EQ(model.data(model.index(1), CPictureStripModel::PathRole).toString(), saved);

    // A listing asked for again adds only what is not shown yet.
    model.LoadDirectory(Pictures());
    ASSERT_TRUE(Settle(model));
    EXPECT_EQ(Names(model), (QStringList{"d.bmp", "f.png", "e.jpg", "c.txt", "b.png", "a.jpg"}));
}

TEST_F(PictureStripModelTest, PicturesShowThumbnailsAndOtherFilesTheirTypesIcon)
{
    const QString picture = Pictures() + "/cat.png";
    WritePicture(picture, 256, 256, Qt::magenta);
    const QString text = Pictures() + "/readme.txt";
    WriteFileBytes(text.toStdString(), "hello\n");
    // A picture too large to decode is shown as a file of its type too.
    const QString huge = Pictures() + "/huge.jpg";
    WriteFileBytes(huge.toStdString(),
                   ClaimingSize(Encoded(Filled(16, 16, Qt::red), "jpeg", true), 30000, 30000).toStdString());
    CPictureStripModel model{CThumbnailCache(CacheDir())};
    model.AddPicture(huge);
    model.AddPicture(text);
    model.AddPicture(picture);
    ASSERT_TRUE(Settle(model));

    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(State(model, 0), CPictureStripModel::Picture);
    auto icon = [&](int row) { return model.data(model.index(row), Qt::DecorationRole).value<QIcon>(); };
    QImage thumb = icon(0).pixmap(128, 128).toImage();
    EXPECT_EQ(QColor(thumb.pixel(64, 64)), QColor(Qt::magenta));
    EXPECT_TRUE(QFileInfo::exists(CThumbnailCache(CacheDir()).ThumbnailPath(picture)));

    EXPECT_EQ(State(model, 1), CPictureStripModel::NotAPicture);
    QImage shown = icon(1).pixmap(32, 32).toImage();
    QImage typeIcon = QFileIconProvider().icon(QFileInfo(text)).pixmap(32, 32).toImage();
    EXPECT_FALSE(shown.isNull());
    EXPECT_EQ(shown, typeIcon);
    EXPECT_EQ(model.data(model.index(1), Qt::ToolTipRole).toString(), text);

    EXPECT_EQ(State(model, 2), CPictureStripModel::NotAPicture);
    EXPECT_EQ(icon(2).pixmap(32, 32).toImage(), QFileIconProvider().icon(QFileInfo(huge)).pixmap(32, 32).toImage());
}

TEST_F(PictureStripModelTest, TheOldestDropOutBeyondTheLimit)
{
    CPictureStripModel model{CThumbnailCache(CacheDir())};
    for (int i = 0; i <= CPictureStripModel::kMaxItems; ++i) model.AddPicture(Pictures() + QString("/%1.jpg").arg(i));
    ASSERT_TRUE(Settle(model));
    EXPECT_EQ(model.rowCount(), CPictureStripModel::kMaxItems);
    EXPECT_EQ(model.PathAt(0), Pictures() + QString("/%1.jpg").arg(CPictureStripModel::kMaxItems));
    EXPECT_EQ(model.PathAt(CPictureStripModel::kMaxItems - 1), Pictures() + "/1.jpg");
}

}  // namespace
