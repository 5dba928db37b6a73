/*
 * Moves one file into a trash directory and reports failure as text. MoveToTrash compares file
 * systems, then takes the hand-made route or lets Qt try first, with the hand-made route as
 * fallback. MoveToHomeTrash reserves a name by creating the info file, then renames the file, or
 * copies and unlinks it when the rename crosses file systems. Each failure after the reservation
 * removes the info file again, so no record stays for a file that did not move.
 */
#include "ui/Trash.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString Reason(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// An existing directory keeps its mode. When mkdir fails for another reason, such as a missing
// parent, mkpath builds the chain and only the last directory is narrowed to 0700.
bool MakePrivateDir(const QString& dir)
{
    const QByteArray d = QFile::encodeName(dir);
    if (::mkdir(d.constData(), 0700) == 0 || errno == EEXIST) return QFileInfo(dir).isDir();
    return QDir().mkpath(dir) && QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

bool WriteAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    // write may take fewer bytes than asked, so each round resumes at done; a zero return counts
    // as failure, or the loop might never end.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// A copy for a move across file systems: the whole file, then synced, so
// that the original goes only once the copy is safe.
bool CopyFile(const QString& from, const QString& to, int* err)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *err = errno;
        return false;
    }
    // O_EXCL refuses an existing target, so the unlink on failure below can only remove a file
    // created here.
    const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        *err = errno;
        ::close(in);
        return false;
    }
    bool ok = true;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // fromRawData wraps buf without copying, which holds because WriteAll finishes before the
        // next read refills it.
        if (n < 0 || (n > 0 && !WriteAll(out, QByteArray::fromRawData(buf, n)))) {
            ok = false;
            break;
        }
        if (n == 0) break;
    }
    if (ok && ::fsync(out) != 0) ok = false;
    if (!ok) *err = errno;
    ::close(out);
    ::close(in);
    if (!ok) ::unlink(QFile::encodeName(to).constData());
    return ok;
}

}  // namespace

QString CTrash::HomeTrash()
{
    QString base = QFile::decodeName(qgetenv("XDG_DATA_HOME"));
    if (!QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/Trash");
}

namespace {
// A path that cannot be examined counts as another device.
bool SameDevice(const QString& a, const QString& b)
{
    struct stat sa {}, sb {};
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0 &&
           sa.st_dev == sb.st_dev;
}
}  // namespace

bool CTrash::MoveToTrash(const QString& path, QString* error)
{
    const QFileInfo source(path);
    // exists() follows links, so a dangling link needs the second test to be trashable.
    if (!source.exists() && !source.isSymLink()) {
        if (error) *error = Reason(ENOENT);
        return false;
    }
    // The home trash takes what lies on its own file system, by our own
    // hand. (Qt's move, without a data directory, reports success and puts
    // the file under the current directory.)
    const QString data = QFileInfo(HomeTrash()).path();
    // Made before the comparison, since stat on a missing directory would fail and make the file
    // systems look different.
    QDir().mkpath(data);
    // The parent directory is compared, so a symbolic link is judged by where it lies, not by its
    // target.
    if (SameDevice(source.absolutePath(), data)) return MoveToHomeTrash(path, error);
    // Another file system: its own trash directory, which Qt knows.
    QString where;
    // Qt's success counts only if the new place is absolute and exists and the old path is gone.
    if (QFile::moveToTrash(path, &where) && QDir::isAbsolutePath(where) && QFileInfo::exists(where) &&
        !QFileInfo::exists(path))
        return true;
    return MoveToHomeTrash(path, error);
}

bool CTrash::MoveToHomeTrash(const QString& path, QString* error, QString* trashedAs)
{
    auto fail = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    const QFileInfo source(path);
    const QString trash = HomeTrash();
    if (!MakePrivateDir(QFileInfo(trash).path()) && !QFileInfo(QFileInfo(trash).path()).isDir())
        return fail(Reason(errno));
    if (!MakePrivateDir(trash) || !MakePrivateDir(trash + "/files") || !MakePrivateDir(trash + "/info"))
        return fail(QStringLiteral("cannot make %1").arg(trash));

    // The info file claims the name: "<name>.trashinfo", then "<stem>.2<ext>"...
    const QString name = source.fileName();
    // "a.tar.gz" splits into "a.tar" and ".gz", so its second name is "a.tar.2.gz"; ".hidden" has
    // an empty base name and becomes ".hidden.2".
    const QString stem = source.completeBaseName().isEmpty() ? name : source.completeBaseName();
    const QString ext = source.completeBaseName().isEmpty() || source.suffix().isEmpty()
                            ? QString()
                            : QStringLiteral(".") + source.suffix();
    // Slashes stay readable while other reserved characters are escaped: "/p/a b.png" is recorded
    // as "/p/a%20b.png".
    const QByteArray info = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(source.absoluteFilePath(), "/") +
                            "\nDeletionDate=" +
                            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toUtf8() +
                            "\n";
    for (int n = 1; n < 10000; ++n) {
        const QString taken = n == 1 ? name : QStringLiteral("%1.%2%3").arg(stem).arg(n).arg(ext);
        const QString infoPath = trash + "/info/" + taken + QStringLiteral(".trashinfo");
        const int fd = ::open(QFile::encodeName(infoPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            // Only a taken name moves on to the next number; any other error would recur, so it
            // ends the attempt.
            if (errno == EEXIST) continue;
            return fail(Reason(errno));
        }
        const bool written = WriteAll(fd, info);
        ::close(fd);
        const QString target = trash + "/files/" + taken;
        int err = 0;
        bool moved = written;
        if (moved && ::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0) {
            err = errno;
            moved = false;
            // Only files are copied; a directory on another file system fails with EXDEV.
            if (err == EXDEV && source.isFile() && CopyFile(path, target, &err)) {
                moved = ::unlink(QFile::encodeName(path).constData()) == 0;
                // If the original cannot be removed, the copy goes instead, so the file never ends
                // up in both places.
                if (!moved) {
                    err = errno;
                    ::unlink(QFile::encodeName(target).constData());
                }
            }
        }
        if (!moved) {
            ::unlink(QFile::encodeName(infoPath).constData());
            return fail(Reason(written ? err : EIO));
        }
        if (trashedAs) *trashedAs = target;
        return true;
    }
    return fail(QStringLiteral("no free name in %1").arg(trash));
}
