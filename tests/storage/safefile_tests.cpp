// Replacing a file where the plain way (a new file beside it, moved into its place) cannot work, or
// would change more of the file than its contents.
#include "storage/filename.h"
#include "storage/safefile.h"
#include "syscallfault.h"
#include "tests/savefailures.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

namespace {

std::string contents(const QString &path)
{
    std::string bytes;
    if (FILE *file = fopen(filename::encode(path).constData(), "rb")) {
        char buffer[4096];
        for (size_t count; (count = fread(buffer, 1, sizeof buffer, file)) > 0;)
            bytes.append(buffer, count);
        fclose(file);
    }
    return bytes;
}

void put(const QString &path, const QByteArray &bytes)
{
    FILE *file = fopen(filename::encode(path).constData(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fwrite(bytes.constData(), 1, size_t(bytes.size()), file), size_t(bytes.size()));
    ASSERT_EQ(fclose(file), 0);
}

// The names in `folder` as the file system spells them, hidden ones included.
std::vector<std::string> namesIn(const QString &folder)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(filename::encode(folder).constData())) {
        while (const dirent *entry = readdir(dir)) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        }
        closedir(dir);
    }
    return names;
}

struct stat statOf(const QString &path)
{
    struct stat info{};
    stat(filename::encode(path).constData(), &info);
    return info;
}

const char inPlaceSkip[] = "this user writes into read-only folders";

}  // namespace

// A name as long as the folder allows is saved, new or replaced, and nothing is left beside it.
TEST(SafeReplace, NamesAsLongAsTheFolderAllows)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString twoByteCharacters = QString(127, QChar(0xE9));
    const QString names[] = {
        QString(244, QLatin1Char('n')) + QStringLiteral(".tkvc"),
        QString(247, QLatin1Char('n')) + QStringLiteral(".tkvc"),
        QString(250, QLatin1Char('n')) + QStringLiteral(".tkvc"),
        QStringLiteral("x") + twoByteCharacters,  // 255 bytes, cut inside a character
    };
    for (const QString &name : names) {
        const QString path = dir.filePath(name);
        for (const bool exists : {false, true}) {
            SCOPED_TRACE(testing::Message() << filename::encode(name).size() << " bytes, exists " << exists);
            if (exists)
                put(path, "old");
            QString reason;
            EXPECT_TRUE(safefile::replace(path, "new contents", &reason)) << reason.toStdString();
            EXPECT_EQ(contents(path), "new contents");
            EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{filename::encode(name).toStdString()});
        }
        QFile::remove(path);
    }
}

// A replaced file is still its owner's, in its group, with its permissions: a save by the
// superuser does not make a user's file the superuser's.
TEST(SafeReplace, KeepsOwnerGroupAndPermissions)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only the superuser gives files to other users";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("theirs.tkvc"));
    put(path, "old");
    ASSERT_EQ(chown(filename::encode(path).constData(), 65534, 65534), 0);
    ASSERT_EQ(chmod(filename::encode(path).constData(), 0640), 0);
    QString reason;
    EXPECT_TRUE(safefile::replace(path, "new", &reason)) << reason.toStdString();
    const struct stat info = statOf(path);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(contents(path), "new");
}

// In a sticky folder (such as /tmp) only the owner of a file may replace it; another user who
// may write the file has it written in place.
TEST(SafeReplace, AnotherUsersFileInAStickyFolderIsWrittenInPlace)
{
    QTemporaryDir dir;
    const QByteArray folder = filename::encode(dir.path());
    ASSERT_EQ(chmod(folder.constData(), 01777), 0);
    const QString path = dir.filePath(QStringLiteral("theirs.tkvc"));
    put(path, "old contents, longer than the new");
    ASSERT_EQ(chmod(filename::encode(path).constData(), 0666), 0);
    bool replaced = false;
    QString reason;
    {
        const AsNobody nobody;
        if (!nobody.acting())
            GTEST_SKIP() << "needs the superuser, to act as another user";
        replaced = safefile::replace(path, "new", &reason);
    }
    EXPECT_TRUE(replaced) << reason.toStdString();
    EXPECT_EQ(contents(path), "new");
    EXPECT_EQ(statOf(path).st_uid, 0u);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"theirs.tkvc"});
}

// Where the file system cannot reserve room (NFS before 4.2, many FUSE mounts), the C library
// reserves it by reading the file: a file written in place is opened for reading too.
TEST(SafeReplace, InPlaceWhereTheFileSystemCannotReserveRoom)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kept.tkvc"));
    // Longer than the old file, which is long enough for the library to read where it reserves.
    const QByteArray bytes(5000, 'n');
    put(path, QByteArray(4000, 'o'));
    ASSERT_TRUE(letEveryoneWrite(path));
    bool replaced = false;
    bool filtered = true;
    QString reason;
    const bool readOnly = whileFolderReadOnly(dir.path(), [&] {
        filtered = whileSyscallFails(SYS_fallocate, EOPNOTSUPP, [&] {
            replaced = safefile::replace(path, bytes, &reason);
        });
    });
    if (!readOnly)
        GTEST_SKIP() << inPlaceSkip;
    ASSERT_TRUE(filtered) << "no seccomp filter on this system";
    EXPECT_TRUE(replaced) << reason.toStdString();
    EXPECT_EQ(contents(path), bytes.toStdString());
}

// Under a file-size limit below the new contents nothing is written in place, also where the new
// contents are shorter than the old: the old file stays whole, and the reason says why.
TEST(SafeReplace, InPlaceNothingPastTheFileSizeLimit)
{
    struct Case {
        const char *what;
        int oldSize;
        int newSize;
        rlim_t limit;
    };
    const Case cases[] = {
        {"shorter than the old file", 3000, 2000, 1000},
        {"longer than the old file", 1000, 3000, 2000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("kept.tkvc"));
        const QByteArray old(c.oldSize, 'o');
        put(path, old);
        ASSERT_TRUE(letEveryoneWrite(path));
        bool replaced = true;
        QString reason;
        const bool readOnly = whileFolderReadOnly(dir.path(), [&] {
            whileDiskFull(c.limit, [&] { replaced = safefile::replace(path, QByteArray(c.newSize, 'n'), &reason); });
        });
        if (!readOnly)
            GTEST_SKIP() << inPlaceSkip;
        EXPECT_FALSE(replaced);
        EXPECT_EQ(reason.toStdString(), strerror(EFBIG));
        EXPECT_EQ(contents(path), old.toStdString());
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"kept.tkvc"});
    }
}

// Once writing in place has begun, a failed write or flush can leave the file neither old nor new:
// the reason says so. A failure while writing beside the file leaves it as it was, and says only
// why.
TEST(SafeReplace, AFailureAfterWritingInPlaceBeganSaysTheFileMayBeDamaged)
{
    struct Case {
        const char *what;
        long syscall;
        bool inPlace;
    };
    const Case cases[] = {
        {"write in place", SYS_pwrite64, true},
        {"flush in place", SYS_fsync, true},
        {"write beside the file", SYS_pwrite64, false},
    };
    const std::string ioError = strerror(EIO);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("kept.tkvc"));
        put(path, "old");
        ASSERT_TRUE(letEveryoneWrite(path));
        bool replaced = true;
        bool filtered = true;
        QString reason;
        const auto save = [&] {
            filtered = whileSyscallFails(c.syscall, EIO, [&] { replaced = safefile::replace(path, "new contents", &reason); });
        };
        if (!c.inPlace)
            save();
        else if (!whileFolderReadOnly(dir.path(), save))
            GTEST_SKIP() << inPlaceSkip;
        ASSERT_TRUE(filtered) << "no seccomp filter on this system";
        EXPECT_FALSE(replaced);
        if (c.inPlace) {
            EXPECT_EQ(reason.toStdString(), ioError + ". The file was being written in place and may now be damaged.");
        } else {
            EXPECT_EQ(reason.toStdString(), ioError);
            EXPECT_EQ(contents(path), "old");
        }
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"kept.tkvc"});
    }
}
