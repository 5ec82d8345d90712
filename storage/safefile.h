#pragma once
// Reading and replacing the files the program keeps (collection files, the settings file), names
// spelled as filename::encode spells them. Only regular files are read or written: opening a
// FIFO waits for a writer, and writing a device or a FIFO would either go nowhere or replace it.

#include <QByteArray>
#include <QString>

namespace safefile {

// A descriptor of the regular file at `path` (links followed), opened for reading without ever
// waiting on it; -1 when there is none, with errno set (EINVAL for what is not a regular file,
// which is never opened). close it.
int openForReading(const QString &path);

// Replaces the contents of the file at `path` with `bytes`. A link is followed and kept: its
// target is replaced. The new contents are written beside the file and take its place only once
// all of them are on disk. Where the folder takes no new file but the file itself may be written,
// it is written in place, once room for all of the new contents has been reserved. A file that
// may not be written, or one that is no regular file, is refused. Either way, on failure the old
// file is as it was and `reason` (when given) holds the system's reason.
bool replace(const QString &path, const QByteArray &bytes, QString *reason);

}  // namespace safefile
