#include "aviexporter.h"

#include "interlace.h"
#include "videosrcfilter.h"

#include "language/renderedimage.h"
#include "media/avimux.h"
#include "media/compressorcategory.h"
#include "media/encodersettingsdialog.h"
#include "media/frametime.h"
#include "storage/filename.h"

#include <QCoreApplication>
#include <QWidget>
#include <cstring>
#include <new>

using namespace media;

char16_t codecNameTable[128][50];
QHash<QString, QString> codecMonikerMap;

namespace {

constexpr int kTableEntries = 128;
constexpr int kNameUnits = 50;

void writeTableEntry(int index, const QString &name)
{
    const int units = int(std::min<qsizetype>(name.size(), kNameUnits - 1));
    std::memcpy(codecNameTable[index], name.utf16(), std::size_t(units) * sizeof(char16_t));
    codecNameTable[index][units] = 0;
}

// Lists the system's video compressors from table entry `first` on.
void enumerateVideoCompressors(int first)
{
    int entry = first;
    for (const CompressorEntry &c : videoCompressorCategory()) {
        if (entry >= kTableEntries)
            break;
        // The table and the map get the name in the same (cut) form, so a choice finds its entry.
        const QString name = QString::fromStdString(c.friendlyName).left(kNameUnits - 1);
        codecMonikerMap.insert(name, QString::fromStdString(c.displayName));
        writeTableEntry(entry++, name);
    }
    if (entry < kTableEntries)
        codecNameTable[entry][0] = 0;
}

HRESULT createFilterFromDisplayName(const QString *displayName, std::shared_ptr<BaseFilter> *filter)
{
    if (!displayName)
        return E_INVALIDARG;
    return bindCompressor(displayName->toStdString(), filter);
}

BasePin *findUnconnectedInputPin(BaseFilter *filter)
{
    return findUnconnectedPin(filter, PinDirection::Input);
}

BasePin *findUnconnectedOutputPin(BaseFilter *filter)
{
    return findUnconnectedPin(filter, PinDirection::Output);
}

QString tr(const char *text)
{
    return QCoreApplication::translate("AVIExporter", text);
}

// The players' AVI readers take a rate above 1000 frames per second for a broken header, and
// the multiplexer writes 600 in its place: such a rate could not be kept.
constexpr int kMaxAviFramerate = 1000;

// Whether a name already ends with ".avi", in any case.
bool hasAviExtension(const QString &name)
{
    return name.right(4).toUpper() == QLatin1String(".AVI");
}

} // namespace

HRESULT buildAviGraph(const QByteArray &path, AviGraphState *state, const QString &codec, int width, int height,
                      double framerate, int fields)
{
    *state = AviGraphState{};
    std::memset(state->path, 0, sizeof state->path);

    // The name with ".avi" unless it already ends so (in any case).
    QByteArray name = path;
    if (!hasAviExtension(filename::decode(name)))
        name += ".avi";
    if (name.isEmpty() || name.size() >= qsizetype(sizeof state->path) || name.contains('\0'))
        return name.isEmpty() ? E_INVALIDARG : VFW_E_PATH_TOO_LONG;
    std::memcpy(state->path, name.constData(), std::size_t(name.size()));

    try {
        state->builder = std::make_shared<CaptureGraphBuilder>();
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = state->builder->SetOutputFileName(OutputFormat::Avi, state->path, &state->mux, &state->writer);
    if (hr != S_OK)
        return hr;
    state->builder->GetFiltergraph(&state->graph);

    state->videoSource = YOVideoSrcFilter::CreateInstance(&hr);
    if (!state->videoSource)
        return E_OUTOFMEMORY;
    if (hr != S_OK)
        return hr;
    state->videoSourceFilter = state->videoSource;
    hr = state->graph->AddFilter(state->videoSourceFilter);
    if (hr != S_OK)
        return hr;
    state->videoSource->setFrameSize(width, height);
    state->videoSource->setStreamFormat(framerate, shownFieldOrder(fields, height));

    if (codec == QLatin1String("Uncompressed")) {
        hr = state->graph->Connect(findUnconnectedOutputPin(state->videoSourceFilter.get()),
                                   findUnconnectedInputPin(state->mux.get()));
    } else {
        const auto found = codecMonikerMap.constFind(codec);
        hr = createFilterFromDisplayName(found != codecMonikerMap.cend() ? &found.value() : nullptr,
                                         &state->compressor);
        if (hr != S_OK)
            return hr;
        hr = state->graph->AddFilter(state->compressor);
        if (hr != S_OK)
            return hr;
        hr = state->graph->Connect(findUnconnectedOutputPin(state->videoSourceFilter.get()),
                                   findUnconnectedInputPin(state->compressor.get()));
        if (hr == S_OK)
            hr = state->graph->Connect(findUnconnectedOutputPin(state->compressor.get()),
                                       findUnconnectedInputPin(state->mux.get()));
    }
    if (hr == S_OK)
        state->mediaControl = state->graph;
    return hr;
}

void releaseAviGraph(AviGraphState *state)
{
    state->videoSource.reset();
    state->mux.reset();
    state->writer.reset();
    state->compressor.reset();
    // The graph stops its filters, if they still run, when its last holder lets go.
    state->graph.reset();
    state->builder.reset();
    state->videoSourceFilter.reset();
    state->mediaControl.reset();
}

AVIExporter::AVIExporter()
{
    writeTableEntry(0, QStringLiteral("Uncompressed"));
    enumerateVideoCompressors(1);
}

AVIExporter::~AVIExporter()
{
    // Deleted in the middle of an export: finish the file rather than leave a thread behind.
    if (state)
        end();
}

QStringList AVIExporter::codecs() const
{
    QStringList list;
    for (int i = 0; i < kTableEntries && codecNameTable[i][0]; ++i)
        list << QString::fromUtf16(codecNameTable[i]);
    return list;
}

QString AVIExporter::settingsProblem(const ChosenSettings &) const
{
    // The push source offers no smaller frame.
    if (width < 20 || height < 20)
        return tr("An AVI movie needs a frame of at least 20 x 20 pixels; %1 x %2 is smaller.").arg(width).arg(height);
    const AVRational rate = exactFrameRate(framerate);
    if (rate.num > 0 && std::int64_t(rate.num) > std::int64_t(kMaxAviFramerate) * rate.den)
        return tr("An AVI movie holds at most %1 frames per second; %2 is too many.")
            .arg(kMaxAviFramerate)
            .arg(framerate);
    const auto found = codecMonikerMap.constFind(codec);
    if (found == codecMonikerMap.cend())
        return {};
    const AVRational frame = rate.num > 0 ? av_inv_q(rate) : AVRational{1, 25};
    const HRESULT hr = compressorTakes(found.value().toStdString(), width, height, fields, frame);
    return hr == S_OK ? QString() : QString::fromLatin1(errorText(hr));
}

SettingsAnswer AVIExporter::chooseSettings(QWidget *parent)
{
    const auto found = codecMonikerMap.constFind(codec);
    std::shared_ptr<BaseFilter> compressor;
    // Nothing to ask; begin reports a compressor that cannot be made.
    if (found == codecMonikerMap.cend() || bindCompressor(found.value().toStdString(), &compressor) != S_OK)
        return {ChosenSettings(), {}};
    auto *pages = dynamic_cast<SpecifyPropertyPages *>(compressor.get());
    if (!pages || pages->GetPages().empty())
        return {ChosenSettings(), {}};
    if (!showPropertyFrame(parent, QStringLiteral("Encoder"), pages->GetPages()))
        return {std::nullopt, {}};
    return {AviEncoderChoice{codec, pages->GetPages()}, {}};
}

QString AVIExporter::fileFor(const QString &path) const
{
    return hasAviExtension(path) ? path : path + QStringLiteral(".avi");
}

bool AVIExporter::begin(const ChosenSettings &chosen, const QString &path)
{
    if (state) // a begin without end: close the old output first
        end();
    state = new (std::nothrow) AviGraphState;
    if (!state) {
        setError(E_OUTOFMEMORY);
        return false;
    }
    framesInFile = -1;
    HRESULT hr = buildAviGraph(filename::encode(path), state, codec, width, height, framerate, fields);
    // The settings go in before the graph runs: the file is made only when it runs.
    const auto *choice = std::any_cast<AviEncoderChoice>(&chosen);
    auto *pages = hr == S_OK ? dynamic_cast<SpecifyPropertyPages *>(state->compressor.get()) : nullptr;
    if (pages && choice && choice->codec == codec)
        pages->GetPages() = choice->settings;
    if (hr == S_OK)
        hr = state->mediaControl->Run();
    if (hr != S_OK) {
        setError(hr);
        releaseAviGraph(state);
        delete state;
        state = nullptr;
        return false;
    }
    return true;
}

bool AVIExporter::addFrame(RenderedImage *frame, double startSec, double stopSec)
{
    if (!state || !state->videoSource) {
        setError(E_UNEXPECTED);
        return false;
    }
    const HRESULT hr = state->videoSource->deliverFrame(frame, startSec, stopSec);
    if (failed(hr)) {
        setError(hr);
        return false;
    }
    return true;
}

bool AVIExporter::end()
{
    if (!state)
        return true;
    if (state->videoSource)
        state->videoSource->endOfStream();
    // The last frames, what the compressor still holds, the index and the file's last bytes
    // are written from here on: a failure of any of them leaves a file that does not play.
    HRESULT hr = state->mediaControl ? state->mediaControl->StopWhenReady() : S_OK;
    // A file that was not completed has no index and no frame count: it plays nothing.
    const auto *mux = dynamic_cast<const AviMux *>(state->mux.get());
    framesInFile = succeeded(hr) && mux ? mux->framesInFile() : -1;
    // The streaming thread's failure came first and says more.
    const HRESULT streamed = state->videoSource ? state->videoSource->streamResult() : S_OK;
    if (failed(streamed))
        hr = streamed;
    if (failed(hr))
        setError(hr);
    releaseAviGraph(state);
    delete state;
    state = nullptr;
    return succeeded(hr);
}

void AVIExporter::setError(HRESULT hr)
{
    const char *text = errorText(hr);
    lastError = text ? QString::fromLatin1(text) : QString();
    const auto *file = state ? dynamic_cast<const FileWriter *>(state->writer.get()) : nullptr;
    if (file && file->systemError() != 0 && lastError.endsWith(QLatin1Char('.')))
        lastError = lastError.chopped(1) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(file->systemError()))
            + QLatin1Char('.');
}
