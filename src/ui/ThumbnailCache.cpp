#include "ui/ThumbnailCache.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "platform/TextFile.h"

namespace {

const char kUriKey[] = "Thumb::URI";
const char kMTimeKey[] = "Thumb::MTime";
const char kSizeKey[] = "Thumb::Size";

// The characters GLib leaves as they are in a file URI's path.
bool UnescapedInPath(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::strchr("!$&'()*+,-./:=@_~", c) != nullptr && c != '\0';
}

// Qt's own bound on one decoded image, for a reader that cannot tell a
// picture's size ahead: at most what a picture at the bound takes at 32
// bits a pixel. It is process-wide; thumbnails are the only pictures this
// program decodes.
void LimitImageAllocations()
{
    static const bool limited = [] {
        // Never above Qt's own: formats that decode whole before scaling
        // (PNG, GIF, BMP) stay under it.
        constexpr qint64 mb = (CThumbnailCache::kMaxPixels * 4 + (1 << 20) - 1) >> 20;
        const int current = QImageReader::allocationLimit();
        if (current <= 0 || current > mb) QImageReader::setAllocationLimit(int(mb));
        return true;
    }();
    (void)limited;
}

}  // namespace

CThumbnailCache::CThumbnailCache(QString dir) : m_dir(dir.isEmpty() ? DefaultDirectory() : std::move(dir))
{
    // Here rather than before each decode: a cache is made before any
    // worker uses it, so no decoder reads the limit while it changes.
    LimitImageAllocations();
}

QString CThumbnailCache::DefaultDirectory()
{
    // A relative XDG_CACHE_HOME is invalid and ignored.
    QString base = QFile::decodeName(qgetenv("XDG_CACHE_HOME"));
    if (!QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QStringLiteral("/thumbnails/normal");
}

QByteArray CThumbnailCache::FileUri(const QString& path)
{
    const QByteArray bytes = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    QByteArray uri("file://");
    static const char hex[] = "0123456789ABCDEF";
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (UnescapedInPath(c)) {
            uri += char(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

QString CThumbnailCache::ThumbnailPath(const QString& path) const
{
    const QByteArray md5 = QCryptographicHash::hash(FileUri(path), QCryptographicHash::Md5).toHex();
    return m_dir + '/' + QString::fromLatin1(md5) + QStringLiteral(".png");
}

QImage CThumbnailCache::Thumbnail(const QString& path, Source* source) const
{
    auto report = [source](Source s) {
        if (source) *source = s;
    };
    const QFileInfo info(path);
    if (!info.isFile()) {
        report(Source::NotAPicture);
        return QImage();
    }
    const QByteArray uri = FileUri(path);
    const qint64 mtime = info.lastModified().toSecsSinceEpoch();
    const qint64 size = info.size();
    const QString thumbPath = ThumbnailPath(path);

    QImage stored = Stored(thumbPath, uri, mtime, size);
    if (!stored.isNull()) {
        report(Source::Cache);
        return stored;
    }

    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize full = reader.size();  // the header only
    if (full.isValid() && qint64(full.width()) * full.height() > kMaxPixels) {
        report(Source::TooLarge);
        return QImage();
    }
    // Decoding straight to the small size costs a fraction of a full decode.
    if (full.isValid() && (full.width() > kSize || full.height() > kSize))
        reader.setScaledSize(full.scaled(kSize, kSize, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    if (image.isNull()) {
        report(Source::NotAPicture);
        return QImage();
    }
    if (image.width() > kSize || image.height() > kSize)
        image = image.scaled(kSize, kSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (full.isValid()) {
        image.setText(QStringLiteral("Thumb::Image::Width"), QString::number(full.width()));
        image.setText(QStringLiteral("Thumb::Image::Height"), QString::number(full.height()));
    }
    Store(thumbPath, image, uri, mtime, size);
    report(Source::Made);
    return image;
}

QImage CThumbnailCache::Stored(const QString& thumbPath, const QByteArray& uri, qint64 mtime, qint64 size) const
{
    if (!QFileInfo::exists(thumbPath)) return QImage();
    QImage image(thumbPath, "png");
    if (image.isNull()) return QImage();
    // The URI guards against two names with one MD5; the size against a
    // file rewritten within the same second.
    if (image.text(kUriKey).toLatin1() != uri) return QImage();
    if (image.text(kMTimeKey) != QString::number(mtime)) return QImage();
    const QString storedSize = image.text(kSizeKey);
    if (!storedSize.isEmpty() && storedSize != QString::number(size)) return QImage();
    return image;
}

void CThumbnailCache::Store(const QString& thumbPath, QImage image, const QByteArray& uri, qint64 mtime,
                            qint64 size) const
{
    // Private, as the standard asks of the thumbnail directories.
    if (!MakePrivateDirs(QFile::encodeName(m_dir).toStdString())) return;
    image.setText(kUriKey, QString::fromLatin1(uri));
    image.setText(kMTimeKey, QString::number(mtime));
    image.setText(kSizeKey, QString::number(size));
    image.setText(QStringLiteral("Software"), QStringLiteral("Quillmoor"));

    // Replaced whole and private (0600), so that no reader sees half a
    // thumbnail; a lost one is only made again, so it is not synced.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!QImageWriter(&buffer, "png").write(image)) return;
    AtomicWriteFile(QFile::encodeName(thumbPath).toStdString(), png.toStdString(), 0600, /*bSync=*/false);
}
