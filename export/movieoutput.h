#pragma once
// Where an export writes its movie. The movie is written as a new file beside the one chosen
// (in the folder of the file a link leads to, so that the link stays a link) and takes that
// file's place when the export ends; an export that fails removes it, and what was there stays
// as it was. Only a regular file is ever replaced: a FIFO, a device, a socket or a folder at
// the path is refused before anything is opened, since opening a FIFO to write waits for a
// reader and writing a device goes nowhere.

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

class MovieOutput
{
public:
    MovieOutput() = default;
    // A new file that was not put in place goes.
    ~MovieOutput();
    MovieOutput(const MovieOutput &) = delete;
    MovieOutput &operator=(const MovieOutput &) = delete;

    // Makes the new file for a movie to be written at `file`, as the writer names it. False
    // when the movie cannot go there, with the reason in words.
    bool open(const QString &file, QString *reason);
    // The file as the writer names it, as given to open().
    const QString &file() const { return chosen; }
    // The file the writer writes: the new one; where the folder takes no new file (or would
    // not let it replace the old one), the chosen file itself.
    QString writePath() const;
    // Whether a movie was at the chosen path, for the new one to replace.
    bool replacesFile() const { return oldExists; }
    // Whether the writer writes the chosen file itself: then nothing is put in place, and
    // nothing of the old file is kept.
    bool inPlace() const { return writesInPlace; }
    // The new movie takes the chosen file's place, with that file's permissions (and owner and
    // group, where the process may set them). False with the reason; the new file then goes.
    bool putInPlace(QString *reason);
    // Removes the new file; what is at the chosen path stays.
    void discard();

private:
    bool createBeside(QString *reason);
    void keepOldAttributes();

    QString chosen;        // the file as the writer names it
    QByteArray target;     // the file it leads to, links followed
    QByteArray temporary;  // the new file; empty when writing in place or once settled
    int descriptor = -1;   // of the new file, for its attributes and its sync
    bool oldExists = false;
    bool writesInPlace = false;
    struct stat old {};
};
