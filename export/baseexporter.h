#pragma once
// The interface of the movie writers. The export panel owns one object of each writer,
// configures the chosen one by its capabilities, asks it about its settings before a file is
// chosen, opens the output with begin() and what was chosen, hands every rendered frame to
// addFrame() and closes the output with end(). Between exports a writer keeps only its
// settings (and, the MOV writer, the compression last chosen as the next dialog's preset).
// Not thread-safe: everything runs on the GUI thread.

#include <QString>
#include <QStringList>

#include <any>
#include <optional>

class QWidget;
struct RenderedImage;

// What a writer's own settings dialogs chose for one export (a compressor's settings), in the
// writer's own type: chooseSettings gives it, settingsProblem judges it, begin writes with it.
// Empty: nothing was chosen, and the writer's defaults hold.
using ChosenSettings = std::any;

// The answer of a writer's settings dialogs: what was chosen, or nothing, either because the
// user cancelled (`failure` empty: the export ends without a word) or because they could not
// be shown (`failure` says why).
struct SettingsAnswer {
    std::optional<ChosenSettings> chosen;
    QString failure;
};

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

    // Why the writer cannot make a movie that plays with its current settings and `chosen`
    // (empty when it can), asked before a file is chosen: each writer asks its encoder
    // (opened with the size and rate) or uses the limits it knows. `chosen` is empty before
    // the writer's own questions were asked.
    virtual QString settingsProblem(const ChosenSettings &chosen) const
    {
        Q_UNUSED(chosen)
        return {};
    }
    // Asks the user for the writer's own settings (a compressor's), before a file is chosen.
    // Nothing is kept for later: what was chosen is handed to begin().
    virtual SettingsAnswer chooseSettings(QWidget *parent)
    {
        Q_UNUSED(parent)
        return {ChosenSettings(), {}};
    }

    // The file begin() writes for `path`, as chosen in the save dialog: a writer may add its
    // extension.
    virtual QString fileFor(const QString &path) const { return path; }
    // Opens the output with what chooseSettings chose (empty: the writer's defaults). Shows no
    // dialog.
    virtual bool begin(const ChosenSettings &chosen, const QString &path) = 0;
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
