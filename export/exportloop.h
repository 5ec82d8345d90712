#pragma once
// The frame loop of a movie export and the helpers it is built from: reading the panel's
// number texts, the frame count, and the loop that hands every frame (rendered ahead of the
// writer, see renderahead.h) to an exporter under a progress dialog.

#include <QString>

#include <cstdint>
#include <functional>

class BaseExporter;
class QWidget;

// Start path of the export's save dialog: the last chosen file's directory and base name.
extern QString lastExportPath;

// Keeps the text up to the first character that is not a digit, "+" or "." and reads it
// as a number (system locale, then C locale); 0 when it does not read.
double parseExportNumber(const QString &text);

// Lengths below 0.04 s become 1 s, above 3600 s become 3600 s.
double boundExportLength(double seconds);

// frame rate x length + 0.0001, truncated; the small lift keeps a product that double
// arithmetic leaves just below a whole number from losing a frame.
double exportFrameProduct(double framerate, double length);

// The most frames one export makes: the progress dialog counts in int.
constexpr std::uint32_t MaxExportFrames = 2147483647u;

// Why the settings cannot be exported (empty when they can): a frame rate of 0, no frame
// at all, more frames than MaxExportFrames, a frame whose pixel buffer does not fit one
// allocation, or one too large for the players' decoders.
QString exportSettingsProblem(double framerate, double length, int width, int height);

// One export's frame loop, after the exporter has begun.
struct ExportJob {
    BaseExporter *exporter = nullptr;
    QWidget *parent = nullptr;          // owner of the progress dialog
    QString path;                       // shown in the dialog's title
    QString codec;                      // shown in the dialog's label
    double length = 1.0;                // seconds, bounded
    double framerate = 25.0;
    std::uint32_t frameCount = 0;
    int fields = 0;                     // 0 none, 1 upper field first, 2 lower field first
    int width = 320;
    int height = 240;
    // The program to render, read afresh for every render call.
    std::function<const char *()> program;
    // Renders on workers ahead of the writer; off (every frame rendered here in its turn)
    // only to measure what they gain.
    bool useWorker = true;
};

enum class ExportLoopEnd {
    Complete,
    Cancelled,       // the progress dialog's "Abort" or close button
    MissingFrame,    // a render failed; its reason is in the render error text
    AddFrameFailed,  // the exporter refused a frame
};

// Runs the loop with a modal progress dialog; renderError (256 bytes) collects the
// reason of a failed render and is never cleared here.
ExportLoopEnd runExportLoop(const ExportJob &job, char *renderError);
