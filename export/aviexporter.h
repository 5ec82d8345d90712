#pragma once
// The AVI writer: a graph from the push source through an optional compressor into the AVI
// multiplexer and file writer. The codec list is fixed when the first writer is made.

#include "baseexporter.h"

#include "media/capturegraphbuilder.h"
#include "media/videocompressor.h"

#include <QByteArray>
#include <QHash>
#include <memory>
#include <vector>

class YOVideoSrcFilter;

// What the compressor's settings dialog chose for one export: the settings of the compressor
// named `codec`, which begin() gives it.
struct AviEncoderChoice {
    QString codec;
    std::vector<media::EncoderSetting> settings;
};

struct AviGraphState {
    std::shared_ptr<media::FilterGraph> graph;
    std::shared_ptr<media::CaptureGraphBuilder> builder;
    std::shared_ptr<media::BaseFilter> compressor; // null for "Uncompressed"
    std::shared_ptr<YOVideoSrcFilter> videoSource;
    std::shared_ptr<media::BaseFilter> mux;
    std::shared_ptr<media::BaseFilter> writer; // the file writer after the multiplexer
    std::shared_ptr<media::BaseFilter> videoSourceFilter;
    std::shared_ptr<media::MediaControl> mediaControl;
    char path[384]; // output file name, 8-bit, ".avi" added when missing
};

// Compressor names: entry 0 "Uncompressed", then the system's compressors; an empty entry
// ends the list. Names are cut to 49 characters.
extern char16_t codecNameTable[128][50];
// Friendly name of a compressor -> the display name that creates it.
extern QHash<QString, QString> codecMonikerMap;

class AVIExporter : public BaseExporter
{
public:
    AVIExporter();
    ~AVIExporter() override;

    QString name() const override { return QStringLiteral("Windows AVI"); }
    QString extension() const override { return QStringLiteral("avi"); }
    QStringList codecs() const override;
    // The limits of the frame size and rate, and of the compressor with them; no choice of its
    // settings dialog changes them.
    QString settingsProblem(const ChosenSettings &chosen) const override;
    // The chosen compressor's settings dialog, when it has settings: an AviEncoderChoice.
    SettingsAnswer chooseSettings(QWidget *parent) override;

    QString fileFor(const QString &path) const override;
    // The compressor gets the settings of `chosen` when they are its own, else its defaults.
    bool begin(const ChosenSettings &chosen, const QString &path) override;
    bool addFrame(RenderedImage *frame, double startSec, double stopSec) override;
    bool end() override;
    qint64 framesWritten() const override { return framesInFile; }

    // lastError := the text of `hr`, with the system's reason when the file failed.
    void setError(media::HRESULT hr);

private:
    AviGraphState *state = nullptr;
    qint64 framesInFile = -1; // after end(), as framesWritten() says
};

// The graph of one export, connected but not running: frames of width x height at the frame
// rate, with the field setting (0 none, 1 upper first, 2 lower first); the movie names the field
// its woven frames show first. Exposed for the tests.
media::HRESULT buildAviGraph(const QByteArray &path, AviGraphState *state, const QString &codec, int width, int height,
                             double framerate, int fields);
void releaseAviGraph(AviGraphState *state);
