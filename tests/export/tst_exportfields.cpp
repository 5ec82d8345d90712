// Interlaced exports through the real frame loop, for every lossy compressor of both writers:
// decoded field by field, each field keeps its own colour (within 3 dB of the same compressor's
// progressive export) and the movie says which field comes first.

#include "avidecode.h"
#include "aviexporter.h"
#include "dialogdriver.h"
#include "exportloop.h"
#include "exporttexture.h"
#include "interlace.h"
#include "language/renderedimage.h"
#include "movexporter.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

namespace {

constexpr int kFrames = 6; // few frames: the two fields of a frame lie far apart in time

// The frames the loop hands over, as pictures (B, G, R, top line first): with fields, the
// earlier field's rows from T and the later field's from T + dT / 2.
QVector<QByteArray> expectedPictures(int width, int height, int fields)
{
    QVector<QByteArray> pictures;
    char error[256] = {};
    for (int k = 0; k < kFrames; ++k) {
        const double t = double(k) / kFrames;
        RenderedImage *frame = renderProgram(kExportTexture, fields ? t + 0.5 / kFrames : t, width, height, error);
        if (fields) {
            RenderedImage *earlier = renderProgram(kExportTexture, t, width, height, error);
            interlaceFields(frame, earlier, fields == 2);
            freeRenderedImage(earlier);
        }
        pictures << pictureOf(frame->pixels, width, height);
        freeRenderedImage(frame);
    }
    return pictures;
}

bool exportMovie(BaseExporter &exporter, const QString &path, int width, int height, int fields)
{
    QWidget owner;
    exporter.setResolution(width, height);
    exporter.setFramerate(kFrames);
    exporter.setFields(fields);
    if (!exporter.begin(&owner, path))
        return false;
    ExportJob job;
    job.exporter = &exporter;
    job.parent = &owner;
    job.path = path;
    job.length = 1;
    job.framerate = kFrames;
    job.frameCount = kFrames;
    job.fields = fields;
    job.width = width;
    job.height = height;
    job.program = [] { return kExportTexture; };
    char renderError[256] = {};
    const bool complete = runExportLoop(job, renderError) == ExportLoopEnd::Complete;
    return exporter.end() && complete;
}

// Mean PSNR over the frames of one field (0: the field with the top line, 1: the other), or
// of whole frames (-1), over the top `lines` lines.
double meanPsnr(const DecodedMovie &movie, const QVector<QByteArray> &expected, int field, int lines)
{
    const qsizetype bytes = qsizetype(lines) * movie.width * 3;
    double sum = 0;
    for (int k = 0; k < kFrames; ++k) {
        const QByteArray got = movie.frames[k].left(bytes);
        const QByteArray want = expected[k].left(bytes);
        sum += field < 0 ? psnr(got, want)
                         : psnr(fieldOf(got, movie.width, lines, field), fieldOf(want, movie.width, lines, field));
    }
    return sum / kFrames;
}

} // namespace

class TestExportFields : public QObject
{
    Q_OBJECT

private slots:
    void fieldsKeepTheirColour_data();
    void fieldsKeepTheirColour();

private:
    QTemporaryDir dir;
};

void TestExportFields::fieldsKeepTheirColour_data()
{
    QTest::addColumn<QString>("codec"); // AVI compressor name, or "mov:jpeg" or "mov:mp4v"
    QTest::addColumn<int>("fields");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("marksFrames"); // the decoded frames say interlaced, which field first
    for (int fields : {1, 2}) {
        const char *order = fields == 1 ? ", upper first" : ", lower first";
        for (const char *codec : {"Motion JPEG", "MPEG-4 Part 2", "H.264"}) {
            const bool codesFields = std::strcmp(codec, "Motion JPEG") != 0;
            QTest::newRow(qPrintable(QString::fromLatin1(codec) + order)) << codec << fields << 120 << codesFields;
        }
        QTest::newRow(qPrintable(QStringLiteral("MOV JPEG") + order)) << "mov:jpeg" << fields << 120 << false;
        QTest::newRow(qPrintable(QStringLiteral("MOV MPEG-4") + order)) << "mov:mp4v" << fields << 120 << true;
    }
    // Fields of an odd number of lines: the two fields' colour lines do not fit the frame's.
    QTest::newRow("MPEG-4 Part 2, 4n + 2 lines") << "MPEG-4 Part 2" << 1 << 118 << true;
    QTest::newRow("MOV JPEG, 4n + 2 lines") << "mov:jpeg" << 2 << 118 << false;
}

void TestExportFields::fieldsKeepTheirColour()
{
    QFETCH(QString, codec);
    QFETCH(int, fields);
    QFETCH(int, height);
    QFETCH(bool, marksFrames);
    const int width = 160;
    const bool mov = codec.startsWith(QLatin1String("mov:"));
    DialogDriver dialogs; // the compressor's settings dialog
    AVIExporter avi;
    MOVExporter movWriter;
    BaseExporter &exporter = mov ? static_cast<BaseExporter &>(movWriter) : avi;
    if (mov) {
        const std::uint32_t type = codec == QLatin1String("mov:jpeg") ? movie::kJpegCodecType : movie::kMpeg4CodecType;
        if (!movie::findCompressor(type))
            QSKIP("compressor not available");
        movie::setSettingsRequest([type](movie::CompressionSettings &s) {
            s.spatial.codecType = type;
            return true;
        });
    } else {
        if (!avi.codecs().contains(codec))
            QSKIP("compressor not available");
        avi.setCodec(codec);
    }
    const QString extension = mov ? QStringLiteral(".mov") : QStringLiteral(".avi");
    const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("\\W+"), "-");
    const QString progressivePath = dir.filePath(name + "-progressive" + extension);
    const QString interlacedPath = dir.filePath(name + "-fields" + extension);
    QVERIFY2(exportMovie(exporter, progressivePath, width, height, 0), qPrintable(exporter.lastError));
    QVERIFY2(exportMovie(exporter, interlacedPath, width, height, fields), qPrintable(exporter.lastError));
    movie::setSettingsRequest({});

    const DecodedMovie progressive = decodeMovie(progressivePath);
    const DecodedMovie interlaced = decodeMovie(interlacedPath, true);
    QVERIFY2(progressive.error.isEmpty() && interlaced.error.isEmpty(), qPrintable(interlaced.error));
    QCOMPARE(progressive.frames.size(), kFrames);
    QCOMPARE(interlaced.frames.size(), kFrames);
    QCOMPARE(interlaced.height, height);

    // A 4:2:0 frame of 4n + 2 lines has no colour line for the last line of its second field:
    // the decoder repeats the one above. The lines around it are left out.
    const int lines = height % 4 ? height - 4 : height;
    const double reference = meanPsnr(progressive, expectedPictures(width, height, 0), -1, lines);
    const QVector<QByteArray> expected = expectedPictures(width, height, fields);
    for (int field = 0; field < 2; ++field) {
        const double quality = meanPsnr(interlaced, expected, field, lines);
        QVERIFY2(quality >= reference - 3,
                 qPrintable(QStringLiteral("field %1: %2 dB, progressive %3 dB").arg(field).arg(quality).arg(reference)));
    }

    // Which field comes first: MPEG-4 and H.264 say so in every frame (H.264 in its stream
    // too), and a MOV file does for the other compressors (the AVI header has no place for it).
    if ((mov && !marksFrames) || codec == QLatin1String("H.264"))
        QCOMPARE(interlaced.fieldOrder, fields == 1 ? AV_FIELD_TT : AV_FIELD_BB);
    if (marksFrames)
        for (int k = 0; k < kFrames; ++k)
            QCOMPARE(interlaced.frameFields[k], fields);
    for (int k = 0; k < kFrames; ++k)
        QCOMPARE(progressive.frameFields[k], 0);
}

QTEST_MAIN(TestExportFields)
#include "tst_exportfields.moc"
