// Thumbnails kept where the desktop keeps its own, by the freedesktop.org
// Thumbnail Managing Standard: $XDG_CACHE_HOME/thumbnails/normal/ (under
// ~/.cache when unset), one PNG per picture named by the MD5 of the
// picture's file URI, at most 128 pixels a side, carrying the URI and the
// picture's modification time. A file manager then shows the same
// thumbnails without decoding again, and one already there is reused.
// Safe to use from any thread: it keeps no state but its directory.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

class CThumbnailCache {
public:
    static constexpr int kSize = 128;  // the "normal" size
    // Pictures larger than this get no thumbnail: 100 megapixels is more
    // than nearly any camera takes, and decoding one costs 4 bytes a pixel
    // (a full decode at 32 bits) or 2 a channel of a pixel (a progressive
    // JPEG keeps every coefficient until its last scan, however small the
    // output). A header is a few bytes: a kilobyte can claim gigabytes.
    static constexpr qint64 kMaxPixels = 100'000'000;

    // dir: where the thumbnails go; empty for the desktop's own directory.
    explicit CThumbnailCache(QString dir = QString());

    static QString DefaultDirectory();
    const QString& Directory() const { return m_dir; }

    // "file://" and the absolute path, escaped as GLib escapes it, so the
    // name matches the one the desktop's own thumbnailers use.
    static QByteArray FileUri(const QString& path);
    // <dir>/<md5 of FileUri(path) in lower-case hex>.png
    QString ThumbnailPath(const QString& path) const;

    enum class Source { Cache, Made, NotAPicture, TooLarge };
    // The thumbnail of the picture at path: the stored one when its
    // Thumb::MTime matches the file, otherwise made anew and stored. A null
    // image when path is not a picture Qt can read or is larger than
    // kMaxPixels (told by its header, before anything is decoded).
    QImage Thumbnail(const QString& path, Source* source = nullptr) const;

private:
    QImage Stored(const QString& thumbPath, const QByteArray& uri, qint64 mtime, qint64 size) const;
    void Store(const QString& thumbPath, QImage image, const QByteArray& uri, qint64 mtime, qint64 size) const;

    QString m_dir;
};
