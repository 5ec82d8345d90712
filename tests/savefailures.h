#pragma once
// Places where saving fails or needs care, as a user meets them: a full disk, a read-only folder,
// another user's file.

#include <QString>

#include "storage/filename.h"
#include "tests/filesizelimit.h"

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

// Runs `action` while every file this process writes is cut off after `room` bytes, as on a disk
// that fills up; the write that finds no room fails with the reason "File too large".
inline void whileDiskFull(rlim_t room, const std::function<void()> &action)
{
    const FileSizeLimit full(room);
    action();
}

// While it lives, this process acts as the ordinary user "nobody" (its effective user), when it
// is the superuser; acting() says whether it does.
class AsNobody
{
public:
    AsNobody() : dropped(geteuid() == 0 && seteuid(65534) == 0) {}
    ~AsNobody()
    {
        // Every later test would run as "nobody" otherwise.
        if (dropped && seteuid(0) != 0)
            std::abort();
    }
    AsNobody(const AsNobody &) = delete;
    AsNobody &operator=(const AsNobody &) = delete;

    bool acting() const { return dropped; }

private:
    const bool dropped;
};

// Runs `action` while `folder` takes no new files from this process: the folder's mode is 0555
// and, since the superuser writes anywhere, a process of the superuser runs `action` as the
// ordinary user "nobody"; the folders above it must let everyone through (a QTemporaryDir's own
// folder does, its parent being the system's). Files in the folder keep their own modes; the
// folder is left with the mode 0755. Returns false, without running `action`, when the folder
// takes new files all the same: a user who can write anywhere and cannot act as another.
inline bool whileFolderReadOnly(const QString &folder, const std::function<void()> &action)
{
    const QByteArray path = filename::encode(folder);
    chmod(path.constData(), 0555);
    bool readOnly = false;
    {
        const AsNobody nobody;
        const QByteArray probe = path + "/.write-probe";
        const int fd = open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        readOnly = fd < 0;
        if (readOnly) {
            action();
        } else {
            close(fd);
            unlink(probe.constData());
        }
    }
    chmod(path.constData(), 0755);
    return readOnly;
}

// Lets everyone write `file`, so that it stays writable to whoever whileFolderReadOnly acts as.
inline bool letEveryoneWrite(const QString &file)
{
    return chmod(filename::encode(file).constData(), 0666) == 0;
}

inline const char readOnlyFolderSkip[] =
    "this user writes into read-only folders (the superuser, as on CI, when it cannot act as "
    "the user \"nobody\")";
