/*
 * Each override answers from a public field the test sets beforehand, so a test can make the
 * writer unavailable, drop a capability, or fail begin, one chosen addFrame or end. Each setter,
 * begin, addFrame and end is appended to `calls` as text, and setters then pass on to BaseExporter
 * so its stored settings still change. Accepted frames keep their times and size, and a copy of
 * the pixels unless keepPixels is off.
 */
#pragma once
// An exporter for tests and benchmarks that writes nothing and records what it is given.

#include "baseexporter.h"
#include "language/renderedimage.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class RecordingExporter : public BaseExporter
{
public:
    // One accepted addFrame: the times it was handed, and the image's own time and size.
    struct Frame {
        double startSec;
        double stopSec;
        float time;
        int width;
        int height;
        QByteArray pixels;
    };

    QString formatName = QStringLiteral("Recording");
    QStringList codecList{QStringLiteral("First codec"), QStringLiteral("Second codec")};
    bool available = true;
    bool resolution = true, framerateCap = true, codecsCap = true, qualityCap = true, fieldsCap = true;
    bool beginResult = true;
    bool endResult = true;
    int failAddFrameAt = -1;     // addFrame number that returns false
    qint64 framesInFile = -1;    // what framesWritten says after end
    bool keepPixels = true;      // benchmarks only count
    std::function<void(int)> onAddFrame; // called with the frame number before recording it

    QStringList calls;           // "setResolution 320 240", "begin", "addFrame", "end" ...
    QWidget *settingsParent = nullptr; // of the last chooseSettings
    QString beginPath;           // of the last begin
    QVector<Frame> frames;
    // Counts every addFrame call, failed ones included, so it can exceed frames.size().
    int frameCalls = 0;

    QString name() const override { return formatName; }
    QString extension() const override { return QStringLiteral("rec"); }
    QStringList codecs() const override { return codecList; }
    bool isAvailable() override { return available; }
    bool supportsResolution() const override { return resolution; }
    bool supportsFramerate() const override { return framerateCap; }
    bool supportsCodecs() const override { return codecsCap; }
    bool supportsQuality() const override { return qualityCap; }
    bool supportsFields() const override { return fieldsCap; }

    SettingsAnswer chooseSettings(QWidget *parent) override
    {
        settingsParent = parent;
        return BaseExporter::chooseSettings(parent);
    }
    // The settings are ignored; only the call and the path are kept.
    bool begin(const ChosenSettings &, const QString &path) override
    {
        calls << QStringLiteral("begin");
        beginPath = path;
        return beginResult;
    }
    bool addFrame(RenderedImage *frame, double startSec, double stopSec) override
    {
        // The number is taken first, so onAddFrame also sees the failing call, and a failed call
        // still uses up its number.
        const int number = frameCalls++;
        if (onAddFrame)
            onAddFrame(number);
        // A run of addFrame calls leaves one entry, so a ten-frame export records as "begin",
        // "addFrame", "end".
        if (calls.isEmpty() || calls.last() != QLatin1String("addFrame"))
            calls << QStringLiteral("addFrame");
        if (number == failAddFrameAt)
            return false;
        Frame f{startSec, stopSec, frame->time, frame->width, frame->height, {}};
        // Four bytes per pixel are copied, 307200 bytes for 320 x 240.
        if (keepPixels)
            f.pixels = QByteArray(reinterpret_cast<const char *>(frame->pixels), frame->width * frame->height * 4);
        frames.append(f);
        return true;
    }
    bool end() override
    {
        calls << QStringLiteral("end");
        return endResult;
    }
    // Returns framesInFile whether or not begin or end ran.
    qint64 framesWritten() const override { return framesInFile; }
    // Each setter records its arguments as formatted by QString::arg before passing them on.
    void setResolution(int w, int h) override
    {
        calls << QStringLiteral("setResolution %1 %2").arg(w).arg(h);
        BaseExporter::setResolution(w, h);
    }
    void setCodec(const QString &name) override
    {
        calls << QStringLiteral("setCodec ") + name;
        BaseExporter::setCodec(name);
    }
    void setFramerate(double fps) override
    {
        calls << QStringLiteral("setFramerate %1").arg(fps);
        BaseExporter::setFramerate(fps);
    }
    void setQuality(double q) override
    {
        calls << QStringLiteral("setQuality %1").arg(q);
        BaseExporter::setQuality(q);
    }
    void setFields(int order) override
    {
        calls << QStringLiteral("setFields %1").arg(order);
        BaseExporter::setFields(order);
    }
};
