#include "exportsettings.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>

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
    // They lay rows out in widths rounded up to 64 pixels, and check that width.
    const qint64 decodedWidth = (qint64(width) + 63) / 64 * 64;
    if ((decodedWidth + 128) * (qint64(height) + 128) >= (qint64(1) << 28))
        return QCoreApplication::translate("KVExportWindow",
                                           "The frame size %1 x %2 is too large: players cannot decode a movie "
                                           "whose (width rounded up to 64 + 128) x (height + 128) reaches "
                                           "268435456.")
            .arg(width)
            .arg(height);
    return QString();
}
