#include "exportloop.h"

#include "baseexporter.h"
#include "dialogplacement.h"
#include "renderahead.h"
#include "language/renderedimage.h"

#include <QCoreApplication>
#include <QProgressDialog>

#include <algorithm>

QString lastExportPath = QStringLiteral("output");

namespace {

// The modal progress dialog of one export, over the middle of the panel's window. Its
// "Abort" and close buttons stay live while frames are made.
class ExportProgress
{
public:
    explicit ExportProgress(const ExportJob &job)
        : job(job),
          dialog(QString(), QStringLiteral("Abort"), 0, int(job.frameCount), job.parent,
                 Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
    {
        dialog.setWindowTitle(QProgressDialog::tr("Exporting") + QStringLiteral(" '") + job.path
                              + QStringLiteral("'..."));
        dialog.setMinimumWidth(400);
        dialog.setModal(true);
        dialog.setMinimumDuration(0);
        // Placed at the size its first text gives it.
        dialog.setLabelText(stepLabel(0));
        centreOverWindow(&dialog, job.parent);
        dialog.show();
    }

    // Shows the step that begins at frame i, after the events that came meanwhile; false
    // when they aborted the export.
    bool beginStep(std::uint32_t i)
    {
        dialog.setValue(int(i));
        QCoreApplication::processEvents();
        if (dialog.wasCanceled())
            return false;
        dialog.setLabelText(stepLabel(i));
        return true;
    }

private:
    QString stepLabel(std::uint32_t i) const
    {
        return QStringLiteral("Encoder: ") + job.codec + QStringLiteral("<br><br>")
            + QString::asprintf("Exporting frame #%d (%.2fs) of %d (%.2fs)", int(i), i * (1.0 / job.framerate),
                                int(job.frameCount), job.length);
    }

    const ExportJob &job;
    QProgressDialog dialog;
};

} // namespace

ExportLoopEnd runExportLoop(const ExportJob &job, char *renderError)
{
    const std::uint32_t n = job.frameCount;
    const double frameDuration = 1.0 / job.framerate;
    ExportProgress progress(job);
    // Declared after the dialog: the renders still running when the loop ends early are
    // collected while it is still there.
    RenderAhead frames(job);
    // Two frames per step: the progress shows, and Abort ends the loop, between steps.
    for (std::uint32_t i = 0; i < n;) {
        if (!progress.beginStep(i))
            return ExportLoopEnd::Cancelled;
        for (const std::uint32_t stepEnd = i + std::min<std::uint32_t>(2, n - i); i < stepEnd; ++i) {
            RenderedImage *frame = frames.nextFrame(renderError);
            if (!frame)
                return ExportLoopEnd::MissingFrame;
            const double start = i * frameDuration;
            const bool added = job.exporter->addFrame(frame, start, start + frameDuration);
            freeRenderedImage(frame);
            if (!added)
                return ExportLoopEnd::AddFrameFailed;
        }
    }
    return ExportLoopEnd::Complete;
}
