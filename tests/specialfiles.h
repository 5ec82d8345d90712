#pragma once
// What a user may leave where the program expects one of its files: a FIFO, a socket, a device,
// a folder, or a link to one of them; and a watch that notices a reader waiting on a FIFO.

#include <QString>

#include "storage/filename.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

enum class SpecialFile { Fifo, Socket, Device, Folder };

// Makes a `kind` at `path`; false when this user cannot (a device needs the superuser).
inline bool makeSpecialFile(SpecialFile kind, const QString &path)
{
    const QByteArray name = filename::encode(path);
    switch (kind) {
    case SpecialFile::Fifo:
        return mkfifo(name.constData(), 0666) == 0;
    case SpecialFile::Device:
        // The null device's numbers: harmless whatever writes to it.
        return mknod(name.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    case SpecialFile::Folder:
        return mkdir(name.constData(), 0777) == 0;
    case SpecialFile::Socket: {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (size_t(name.size()) >= sizeof address.sun_path)
            return false;
        memcpy(address.sun_path, name.constData(), size_t(name.size()));
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        if (fd >= 0)
            close(fd);
        return bound;
    }
    }
    return false;
}

// The file type bits of what `path` names, links not followed; 0 when there is nothing.
inline mode_t fileType(const QString &path)
{
    struct stat info;
    return lstat(filename::encode(path).constData(), &info) == 0 ? info.st_mode & S_IFMT : 0;
}

// While it lives, a FIFO at `path` that someone opens for reading is opened for writing and
// closed again at once, so that a reader waiting for a writer comes free (it reads an empty
// file) and the test ends; waited() then says that a reader did wait.
class FifoWatch
{
public:
    explicit FifoWatch(const QString &path)
        : name(filename::encode(path)), watcher([this] { watch(); })
    {}
    ~FifoWatch()
    {
        stop = true;
        watcher.join();
    }
    FifoWatch(const FifoWatch &) = delete;
    FifoWatch &operator=(const FifoWatch &) = delete;

    bool waited() const { return readerFreed; }

private:
    void watch()
    {
        while (!stop) {
            struct stat info;
            const bool fifo = stat(name.constData(), &info) == 0 && S_ISFIFO(info.st_mode);
            // Without a reader this fails at once (ENXIO).
            const int fd = fifo ? open(name.constData(), O_WRONLY | O_NONBLOCK) : -1;
            if (fd >= 0) {
                readerFreed = true;
                close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    const QByteArray name;
    std::atomic<bool> stop{false};
    std::atomic<bool> readerFreed{false};
    std::thread watcher;
};

// While it lives, reads and drops whatever is written into the FIFO at `path`: a writer that
// opened it never waits, and bytes() tells whether anything was written into it.
class FifoDrain
{
public:
    explicit FifoDrain(const QString &path) : name(filename::encode(path)), reader([this] { drain(); }) {}
    ~FifoDrain()
    {
        stop = true;
        reader.join();
    }
    FifoDrain(const FifoDrain &) = delete;
    FifoDrain &operator=(const FifoDrain &) = delete;

    qint64 bytes() const { return read; }

private:
    void drain()
    {
        const int fd = open(name.constData(), O_RDONLY | O_NONBLOCK);
        char buffer[65536];
        while (!stop) {
            const ssize_t n = fd >= 0 ? ::read(fd, buffer, sizeof buffer) : -1;
            if (n > 0)
                read += n;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd >= 0)
            close(fd);
    }

    const QByteArray name;
    std::atomic<bool> stop{false};
    std::atomic<qint64> read{0};
    std::thread reader;
};
