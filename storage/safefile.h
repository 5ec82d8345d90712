#pragma once
// Reading and replacing the files the program keeps (collection files, the settings file), names
// spelled as filename::encode spells them. Only regular files are read or written: opening a
// FIFO waits for a writer, and writing a device or a FIFO would either go nowhere or replace it.

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

namespace safefile {

// A descriptor of the regular file at `path` (links followed), opened for reading without ever
// waiting on it; -1 when there is none, with errno set (EINVAL for what is not a regular file,
// which is never opened). close it.
int openForReading(const QString &path);

// Replaces the contents of the file at `path` with `bytes`. A link is followed and kept: its
// target is replaced. The new contents are written beside the file and take its place only once
// all of them are on disk; the file keeps its permissions, and its owner and group as far as this
// process may set them. A file that may not be written, or one that is no regular file, is
// refused. On such a failure the old file is as it was, and `reason` (when given) holds the
// system's reason.
//
// Where the new file cannot take the old one's place (a folder that takes no new file, a sticky
// folder where the file is another user's) but the file itself may be written, it is written in
// place instead: only once the new contents fit under the process's file-size limit and room for
// them has been reserved, so that a failure to get that far leaves the old file as it was. A
// write or a flush to the disk that fails after the first byte was written can leave new bytes,
// old ones or a mix of both; `reason` then says that the file may be damaged.
bool replace(const QString &path, const QByteArray &bytes, QString *reason);

// The steps of a replace, for other writers that put a new file in place of an old one.

// The file a name leads to once every link on the way is followed, as far as it exists: a link
// to a missing file gives that file's name, so that writing it creates the file and keeps the link.
QByteArray linkTarget(QByteArray path);

// How many random letters make a new file's name its own.
constexpr int RandomLetters = 6;

// A new, empty file named `prefix`, RandomLetters random letters and `suffix`, made by this call
// alone (never an existing file, a link or a FIFO). Its descriptor (write-only), with its name in
// `name`; -1 with errno set on failure.
int createNew(const QByteArray &prefix, const QByteArray &suffix, QByteArray *name);

// A new, empty file in the folder of `target`, named after it with a random ending; where that
// name would be longer than the folder allows, the part taken from `target` is cut short. Its
// descriptor (write-only), with its name in `name`; -1 with errno set on failure.
int createBeside(const QByteArray &target, QByteArray *name);

// Gives the open file `fd` the owner and group of `old`, as far as this process may set them (the
// superuser sets any, the owner one of its own groups), then its permission bits.
void keepOwnerAndMode(int fd, const struct stat &old);

}  // namespace safefile
