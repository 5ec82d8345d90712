#pragma once
// The AVI writer: a graph from the push source through an optional compressor into the AVI
// multiplexer and file writer. The codec list is fixed when the first writer is made.

#include "baseexporter.h"

#include "media/capturegraphbuilder.h"

#include <QByteArray>
#include <QHash>
#include <memory>

class YOVideoSrcFilter;

struct AviGraphState {
    std::shared_ptr<media::FilterGraph> graph;
    std::shared_ptr<media::CaptureGraphBuilder> builder;
    std::shared_ptr<media::BaseFilter> compressor; // null for "Uncompressed"
    std::shared_ptr<YOVideoSrcFilter> videoSource;
    std::shared_ptr<media::BaseFilter> mux;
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
    QString sizeProblem(const QString &codecName, int w, int h, int fieldOrder) const override;

    QString fileFor(const QString &path) const override;
    bool begin(QWidget *parent, const QString &path) override;
    bool addFrame(RenderedImage *frame, double startSec, double stopSec) override;
    bool end() override;

    void setError(media::HRESULT hr);

private:
    AviGraphState *state = nullptr;
};

// The graph of one export, connected but not running: frames of width x height at the frame
// rate, with the field order (0 none, 1 upper first, 2 lower first). Exposed for the tests.
media::HRESULT buildAviGraph(const QByteArray &path, AviGraphState *state, const QString &codec, int width, int height,
                             double framerate, int fields);
void releaseAviGraph(AviGraphState *state);
