#include "storage/safefile.h"

#include "storage/filename.h"

#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace safefile {

namespace {

bool fail(QString *reason, int error)
{
    if (reason)
        *reason = QString::fromLocal8Bit(strerror(error));
    return false;
}

bool failNotRegular(QString *reason, const struct stat &info)
{
    if (S_ISDIR(info.st_mode))
        return fail(reason, EISDIR);
    if (reason)
        *reason = QStringLiteral("Not a regular file");
    return false;
}

// Writes all of `bytes` at `offset`, on after short writes; false with errno set.
bool writeAll(int fd, const QByteArray &bytes, off_t offset)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t count = pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done),
                                     offset + off_t(done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            if (count == 0)
                errno = ENOSPC;
            return false;
        }
        done += count;
    }
    return true;
}

bool closeChecked(int fd)
{
    return close(fd) == 0 || errno == EINTR;
}

// True when a file of `size` bytes stays within this process's file-size limit; a write past it
// fails part-way (or ends the process, where the signal it raises is not ignored).
bool withinFileSizeLimit(qint64 size)
{
    rlimit limit;
    return getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY
           || rlim_t(size) <= limit.rlim_cur;
}

// Opens the file to be written in place. Read-write where it may be read: where the file system
// cannot reserve room itself, the C library does so by reading the file.
int openInPlace(const QByteArray &target)
{
    const int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const int fd = open(target.constData(), O_RDWR | flags);
    if (fd >= 0 || errno != EACCES)
        return fd;
    return open(target.constData(), O_WRONLY | flags);
}

// Writes `bytes` into the file itself. Nothing is written unless the new contents fit under the
// file-size limit and in room reserved for them on the disk: a failure up to there leaves the old
// file as it was. Once the first byte is written, a failed write or flush to the disk can leave
// new bytes, old ones or a mix of both, and `reason` then says that the file may be damaged.
bool writeInPlace(const QByteArray &target, const QByteArray &bytes, QString *reason)
{
    const int fd = openInPlace(target);
    if (fd < 0)
        return fail(reason, errno);
    struct stat old;
    if (fstat(fd, &old) != 0) {
        const int error = errno;
        close(fd);
        return fail(reason, error);
    }
    if (!S_ISREG(old.st_mode)) {
        close(fd);
        return failNotRegular(reason, old);
    }
    if (!withinFileSizeLimit(bytes.size())) {
        close(fd);
        return fail(reason, EFBIG);
    }
    if (!bytes.isEmpty()) {
        const int error = posix_fallocate(fd, 0, off_t(bytes.size()));
        if (error != 0) {
            // A reservation that failed part-way may have lengthened the file; should cutting it
            // back fail too, the old contents are still all there.
            struct stat now;
            if (fstat(fd, &now) == 0 && now.st_size != old.st_size) {
                const bool cutBack = ftruncate(fd, old.st_size) == 0;
                Q_UNUSED(cutBack);
            }
            close(fd);
            return fail(reason, error);
        }
    }
    // From here on a failure may leave the file neither old nor new.
    const bool written = writeAll(fd, bytes, 0) && ftruncate(fd, off_t(bytes.size())) == 0
                         && fsync(fd) == 0;
    const int error = errno;
    const bool closed = closeChecked(fd);
    if (written && closed)
        return true;
    fail(reason, written ? errno : error);
    if (reason)
        *reason += QStringLiteral(". The file was being written in place and may now be damaged.");
    return false;
}

}  // namespace

QByteArray linkTarget(QByteArray path)
{
    // The system's own limit of links followed; a longer chain then fails where it is used.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (lstat(path.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            break;
        QByteArray target(4096, '\0');
        const ssize_t length = readlink(path.constData(), target.data(), size_t(target.size()));
        if (length <= 0 || length >= target.size())
            break;
        target.truncate(length);
        if (!target.startsWith('/')) {
            const qsizetype slash = path.lastIndexOf('/');
            if (slash >= 0)
                target.prepend(path.left(slash + 1));
        }
        path = target;
    }
    return path;
}

int createNew(const QByteArray &prefix, const QByteArray &suffix, QByteArray *name)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = prefix;
        for (int i = 0; i < RandomLetters; ++i)
            *name += letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
        *name += suffix;
        const int fd = open(name->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

int createBeside(const QByteArray &target, QByteArray *name)
{
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash >= 0 ? target.left(slash + 1) : QByteArray();
    QByteArray stem = target.mid(slash + 1);
    // A name as long as the folder allows would otherwise give a temporary name too long for it.
    const long longest = pathconf(folder.isEmpty() ? "." : folder.constData(), _PC_NAME_MAX);
    const qsizetype room = (longest > 0 ? longest : NAME_MAX) - 1 - RandomLetters;
    if (stem.size() > room) {
        qsizetype cut = qMax<qsizetype>(room, 1);
        // Not inside a character: the name stays readable where it is left behind.
        while (cut > 1 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
            --cut;
        stem.truncate(cut);
    }
    return createNew(folder + stem + '.', QByteArray(), name);
}

void keepOwnerAndMode(int fd, const struct stat &old)
{
    // The owner before the mode: a change of owner clears the set-user-ID and set-group-ID bits.
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
        const bool groupKept = fchown(fd, uid_t(-1), old.st_gid) == 0;
        Q_UNUSED(groupKept);
    }
    const bool modeKept = fchmod(fd, old.st_mode & 07777) == 0;
    Q_UNUSED(modeKept);
}

int openForReading(const QString &path)
{
    const QByteArray name = filename::encode(path);
    // Looked at before it is opened: opening a device may already act on it.
    struct stat info;
    if (stat(name.constData(), &info) != 0)
        return -1;
    if (!S_ISREG(info.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    // Without waiting, should a FIFO have taken the file's place meanwhile.
    const int fd = open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool replace(const QString &path, const QByteArray &bytes, QString *reason)
{
    const QByteArray target = linkTarget(filename::encode(path));
    struct stat old;
    const bool exists = stat(target.constData(), &old) == 0;
    if (!exists && errno != ENOENT)
        return fail(reason, errno);
    if (exists && !S_ISREG(old.st_mode))
        return failNotRegular(reason, old);
    // A file that may not be written is not replaced either.
    if (exists && faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0)
        return fail(reason, errno);

    QByteArray temporary;
    const int fd = createBeside(target, &temporary);
    if (fd < 0) {
        const int error = errno;
        if (exists && (error == EACCES || error == EPERM || error == EROFS))
            return writeInPlace(target, bytes, reason);
        return fail(reason, error);
    }
    if (exists)
        keepOwnerAndMode(fd, old);
    bool written = writeAll(fd, bytes, 0) && fsync(fd) == 0;
    int error = errno;
    if (!closeChecked(fd) && written) {
        written = false;
        error = errno;
    }
    const bool moved = written && rename(temporary.constData(), target.constData()) == 0;
    if (moved)
        return true;
    if (written)
        error = errno;
    unlink(temporary.constData());
    // A sticky folder (such as /tmp) lets only the file's owner, or the folder's, replace it.
    if (written && exists && error == EPERM)
        return writeInPlace(target, bytes, reason);
    return fail(reason, error);
}

}  // namespace safefile
