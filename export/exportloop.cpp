#include "exportloop.h"

#include "baseexporter.h"
#include "dialogplacement.h"
#include "renderahead.h"
#include "language/renderedimage.h"

#include <QCoreApplication>
#include <QLocale>
#include <QProgressDialog>
#include <QRegularExpression>

#include <algorithm>

QString lastExportPath = QStringLiteral("output");

double parseExportNumber(const QString &text)
{
    static const QRegularExpression stop(QStringLiteral("[^\\d+\\.]"));
    const qsizetype cut = text.indexOf(stop);
    const QString kept = cut < 0 ? text : text.left(cut);
    bool ok = false;
    double value = QLocale::system().toDouble(kept, &ok);
    if (!ok)
        value = kept.toDouble(&ok);
    return ok ? value : 0.0;
}

double boundExportLength(double seconds)
{
    if (!(seconds >= 0.04))
        return 1.0;
    if (seconds > 3600.0)
        return 3600.0;
    return seconds;
}

double exportFrameProduct(double framerate, double length)
{
    return framerate * length + 0.0001;
}

QString exportSettingsProblem(double framerate, double length, int width, int height)
{
    // A rate of 0 would reach the writers as a division by zero.
    if (!(framerate > 0.0))
        return QCoreApplication::translate("KVExportWindow", "The frame rate must be a number above 0.");
    // A movie without frames would be written empty (or without a track) for nothing.
    if (exportFrameProduct(framerate, length) < 1.0)
        return QCoreApplication::translate("KVExportWindow",
                                           "%1 fps over %2 s gives no frame: the movie needs at least one.")
            .arg(framerate)
            .arg(length);
    if (!(exportFrameProduct(framerate, length) < double(MaxExportFrames) + 1.0))
        return QCoreApplication::translate("KVExportWindow",
                                           "Too many frames: frame rate x length must stay below %1.")
            .arg(qulonglong(MaxExportFrames) + 1);
    // Two frames of width x height x 4 bytes exist at once; each must fit one allocation.
    const qint64 frameBytes = qint64(width) * qint64(height) * 4;
    if (width < 1 || height < 1 || frameBytes > qint64(2147483647))
        return QCoreApplication::translate("KVExportWindow",
                                           "The frame size %1 x %2 is too large: a frame may hold at most 2 GB.")
            .arg(width)
            .arg(height);
    // The decoders of the common players refuse larger pictures: such a movie would not open.
    if ((qint64(width) + 128) * (qint64(height) + 128) >= (qint64(1) << 28))
        return QCoreApplication::translate("KVExportWindow",
                                           "The frame size %1 x %2 is too large: players cannot decode a movie "
                                           "whose (width + 128) x (height + 128) reaches 268435456.")
            .arg(width)
            .arg(height);
    return QString();
}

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
