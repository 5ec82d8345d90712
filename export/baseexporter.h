#pragma once
// The interface of the movie writers. The export panel owns one object of each writer,
// configures the chosen one by its capabilities, asks it about its settings before a file is
// chosen, opens the output with begin(), hands every rendered frame to addFrame() and closes
// the output with end().
// Not thread-safe: everything runs on the GUI thread.

#include <QString>
#include <QStringList>

class QWidget;
struct RenderedImage;

class BaseExporter
{
public:
    virtual ~BaseExporter() = default;

    virtual QString name() const = 0;
    virtual QString extension() const = 0;
    virtual QStringList codecs() const { return {}; }
    virtual bool isAvailable() { return true; }
    virtual bool supportsResolution() const { return true; }
    virtual bool supportsFramerate() const { return true; }
    virtual bool supportsCodecs() const { return true; }
    virtual bool supportsQuality() const { return true; }
    virtual bool supportsFields() const { return true; }

    // Why the writer cannot make a movie that plays with its current settings (empty when it
    // can), asked before a file is chosen: each writer asks its encoder (opened with the size
    // and rate) or uses the limits it knows.
    virtual QString settingsProblem() const { return {}; }
    // Asks the user for the writer's own settings (a compressor's), before a file is chosen.
    // False when the user cancelled: the export ends and nothing is written.
    virtual bool chooseSettings(QWidget *parent)
    {
        Q_UNUSED(parent)
        return true;
    }

    // The file begin() writes for `path`, as chosen in the save dialog: a writer may add its
    // extension.
    virtual QString fileFor(const QString &path) const { return path; }
    virtual bool begin(QWidget *parent, const QString &path) = 0;
    // The frame stays the caller's; a writer may change its pixels during the call.
    virtual bool addFrame(RenderedImage *frame, double startSec, double stopSec) = 0;
    virtual bool end() = 0;
    // After end(): how many frames the finished file plays, or -1 when the file was not
    // finished (or nothing was written) and plays nothing.
    virtual qint64 framesWritten() const { return -1; }

    virtual void setResolution(int w, int h) { width = w; height = h; }
    virtual void setCodec(const QString &name) { codec = name; }
    virtual void setFramerate(double fps) { framerate = fps; }
    virtual void setQuality(double q) { quality = q; }
    virtual void setFields(int order) { fields = order; }

    QString codec;
    QString lastError;
    int width = 320;
    int height = 240;
    double framerate = 25.0;
    double quality = 1.0;
    int fields = 0; // 0 none, 1 upper field first, 2 lower field first
};
