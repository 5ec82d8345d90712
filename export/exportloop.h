#pragma once
// The frame loop of a movie export: the loop that hands every frame (rendered ahead of the
// writer, see renderahead.h) to an exporter under a progress dialog. The settings it runs
// with are read and checked in exportsettings.h.

#include "exportsettings.h"

#include <QString>

#include <cstdint>
#include <functional>

class BaseExporter;
class QWidget;

// Start path of the export's save dialog: the last chosen file's directory and base name.
extern QString lastExportPath;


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
