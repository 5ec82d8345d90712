#include "movieoutput.h"

#include "storage/filename.h"
#include "storage/safefile.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("MovieOutput", text);
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// What a thing that is no regular file is, for the user.
QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return tr("a folder");
    if (S_ISFIFO(mode))
        return tr("a named pipe (FIFO)");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return tr("a device");
    if (S_ISSOCK(mode))
        return tr("a socket");
    return tr("a special file");
}

// The end of the new file's name: the target's extension, so that a writer that adds its
// extension adds none.
QByteArray extensionOf(const QByteArray &target)
{
    const QByteArray base = target.mid(target.lastIndexOf('/') + 1);
    const qsizetype dot = base.lastIndexOf('.');
    return dot >= 0 && base.size() - dot <= 16 ? base.mid(dot) : QByteArray();
}

// Whether a file in `folder` owned by `owner` may be replaced by a rename: in a folder where
// only owners may remove their files (as /tmp), not another user's.
bool renameMayReplace(const struct stat &folder, uid_t owner)
{
    const uid_t self = geteuid();
    return !(folder.st_mode & S_ISVTX) || self == 0 || self == owner || self == folder.st_uid;
}

} // namespace

MovieOutput::~MovieOutput()
{
    discard();
}

bool MovieOutput::open(const QString &file, QString *reason)
{
    chosen = file;
    target = safefile::linkTarget(filename::encode(file));
    oldExists = stat(target.constData(), &old) == 0;
    if (!oldExists && errno != ENOENT) {
        *reason = tr("The movie cannot be written to '%1': %2.").arg(file, systemReason(errno));
        return false;
    }
    if (oldExists && !S_ISREG(old.st_mode)) {
        *reason = tr("'%1' is %2, not a file: a movie can only replace a file.").arg(file, kindOf(old.st_mode));
        return false;
    }
    // A movie that may not be written is not replaced either.
    if (oldExists && faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0) {
        *reason = tr("The movie cannot be written to '%1': %2.").arg(file, systemReason(errno));
        return false;
    }
    struct stat folder;
    if (oldExists && stat(folderOf(target).constData(), &folder) == 0 && !renameMayReplace(folder, old.st_uid)) {
        writesInPlace = true;
        return true;
    }
    return createBeside(reason);
}

// The new file: short whatever the target's name (a name near the system's limit still leaves
// room for it), and hidden.
bool MovieOutput::createBeside(QString *reason)
{
    descriptor = safefile::createNew(folderOf(target) + "/.tkelvane-", extensionOf(target), &temporary);
    if (descriptor >= 0)
        return true;
    temporary.clear();
    // A folder that takes no new file, where the movie itself may be written: in place.
    if (oldExists && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        writesInPlace = true;
        return true;
    }
    *reason = tr("The movie cannot be written to '%1': %2.").arg(chosen, systemReason(errno));
    return false;
}

QString MovieOutput::writePath() const
{
    return writesInPlace ? chosen : filename::decode(temporary);
}

// The old file's permissions, owner and group go to the new one, as far as the process may
// give them.
void MovieOutput::keepOldAttributes()
{
    struct stat now;
    if (stat(target.constData(), &now) == 0 && S_ISREG(now.st_mode))
        safefile::keepOwnerAndMode(descriptor, now);
}

bool MovieOutput::putInPlace(QString *reason)
{
    if (temporary.isEmpty())
        return true;
    int error = 0;
    if (oldExists) {
        keepOldAttributes();
        // On disk before it replaces the old movie: a crash must not leave neither.
        if (fsync(descriptor) != 0)
            error = errno;
    }
    if (close(descriptor) != 0 && error == 0 && errno != EINTR)
        error = errno;
    descriptor = -1;
    if (error == 0 && rename(temporary.constData(), target.constData()) != 0)
        error = errno;
    if (error != 0) {
        *reason = tr("The new movie could not take the place of '%1': %2.").arg(chosen, systemReason(error));
        discard();
        return false;
    }
    temporary.clear();
    return true;
}

void MovieOutput::discard()
{
    if (descriptor >= 0)
        close(descriptor);
    descriptor = -1;
    if (!temporary.isEmpty())
        unlink(temporary.constData());
    temporary.clear();
}
