// Interlaced exports through the real frame loop, for every lossy compressor of both writers:
// decoded field by field, each field keeps its own colour (within 3 dB of the same compressor's
// progressive export) and the movie says which field comes first; every AVI export says so in
// its header. Whatever the height, every mark of the field order in a movie names the field
// that its pictures show first.

#include "avidecode.h"
#include "beginchosen.h"
#include "codecexporter.h"
#include "dialogdriver.h"
#include "exportloop.h"
#include "exporttexture.h"
#include "interlace.h"
#include "language/renderedimage.h"

#include <QApplication>
#include <QFile>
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
    if (!beginChosen(exporter, &owner, path))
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

// What an AVI file's OpenDML video properties header says: fields per frame (0: no such
// header) and the line each field starts on, in the order the fields come.
struct VideoProperties {
    std::uint32_t fields = 0;
    QVector<std::uint32_t> startLines;
};

VideoProperties videoProperties(const QString &path)
{
    QFile file(path);
    VideoProperties out;
    if (!file.open(QIODevice::ReadOnly))
        return out;
    const QByteArray head = file.read(64 * 1024); // the headers come before the frames
    const qsizetype at = head.indexOf("vprp");
    auto word = [&](qsizetype offset) { // little-endian, as RIFF stores it
        std::uint32_t v = 0;
        for (int i = 3; i >= 0 && offset + 4 <= head.size(); --i)
            v = v << 8 | std::uint8_t(head[offset + i]);
        return v;
    };
    if (at < 0)
        return out;
    const qsizetype body = at + 8;
    out.fields = word(body + 32);
    for (std::uint32_t f = 0; f < out.fields && f < 2; ++f)
        out.startLines << word(body + 36 + 32 * qsizetype(f) + 28);
    return out;
}

// Which field of the decoded frames holds the earlier time T, and which the later T + dT / 2:
// 0 the field with the top line, 1 the other; -1 when the pictures do not tell.
int earlierField(const DecodedMovie &movie, int width, int height)
{
    double nearerEarlier[2] = {}; // per field: dB nearer to T than to T + dT / 2, summed
    char error[256] = {};
    for (int k = 0; k < kFrames && k < movie.frames.size(); ++k) {
        QByteArray rendered[2]; // at T and at T + dT / 2
        for (int half = 0; half < 2; ++half) {
            RenderedImage *frame = renderProgram(kExportTexture, (k + 0.5 * half) / kFrames, width, height, error);
            rendered[half] = pictureOf(frame->pixels, width, height);
            freeRenderedImage(frame);
        }
        for (int field = 0; field < 2; ++field) {
            const QByteArray got = fieldOf(movie.frames[k], width, height, field);
            nearerEarlier[field] += psnr(got, fieldOf(rendered[0], width, height, field))
                                    - psnr(got, fieldOf(rendered[1], width, height, field));
        }
    }
    if (nearerEarlier[0] > 0 && nearerEarlier[1] < 0)
        return 0;
    if (nearerEarlier[1] > 0 && nearerEarlier[0] < 0)
        return 1;
    return -1;
}

} // namespace

class TestExportFields : public QObject
{
    Q_OBJECT

private slots:
    void fieldsKeepTheirColour_data();
    void fieldsKeepTheirColour();
    void aviHeaderRecordsFields_data();
    void aviHeaderRecordsFields();
    void fieldsNamedAsShown_data();
    void fieldsNamedAsShown();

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
    const bool mov = CodecExporter::isMov(codec);
    DialogDriver dialogs; // the compressor's settings dialog
    CodecExporter writers;
    BaseExporter *chosen = writers.choose(codec);
    if (!chosen)
        QSKIP("compressor not available");
    BaseExporter &exporter = *chosen;
    const QString extension = mov ? QStringLiteral(".mov") : QStringLiteral(".avi");
    const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("\\W+"), "-");
    const QString progressivePath = dir.filePath(name + "-progressive" + extension);
    const QString interlacedPath = dir.filePath(name + "-fields" + extension);
    QVERIFY2(exportMovie(exporter, progressivePath, width, height, 0), qPrintable(exporter.lastError));
    QVERIFY2(exportMovie(exporter, interlacedPath, width, height, fields), qPrintable(exporter.lastError));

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
    // too), and a MOV file does for the other compressors (an AVI file says so in a header
    // that libavformat does not read: see aviHeaderRecordsFields).
    if ((mov && !marksFrames) || codec == QLatin1String("H.264"))
        QCOMPARE(interlaced.fieldOrder, fields == 1 ? AV_FIELD_TT : AV_FIELD_BB);
    if (marksFrames)
        for (int k = 0; k < kFrames; ++k)
            QCOMPARE(interlaced.frameFields[k], fields);
    for (int k = 0; k < kFrames; ++k)
        QCOMPARE(progressive.frameFields[k], 0);
}

void TestExportFields::aviHeaderRecordsFields_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("fields");
    for (const char *codec :
         {"Uncompressed", "HuffYUV lossless", "FFV1 lossless", "Motion JPEG", "MPEG-4 Part 2", "H.264"})
        for (int fields : {0, 1, 2})
            QTest::newRow(qPrintable(QStringLiteral("%1, fields %2").arg(codec).arg(fields))) << codec << fields;
}

// Every AVI export says in its video properties header whether its frames hold fields and
// which comes first (the upper field's lines start at line 0, the lower field's at line 1).
void TestExportFields::aviHeaderRecordsFields()
{
    QFETCH(QString, codec);
    QFETCH(int, fields);
    DialogDriver dialogs; // the compressor's settings dialog
    CodecExporter writers;
    if (!writers.choose(codec))
        QSKIP("compressor not available");
    AVIExporter &avi = writers.avi;
    const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("\\W+"), "-");
    const QString path = dir.filePath(name + ".avi");
    QVERIFY2(exportMovie(avi, path, 64, 48, fields), qPrintable(avi.lastError));
    const VideoProperties properties = videoProperties(path);
    QCOMPARE(properties.fields, fields ? 2u : 1u);
    const QVector<std::uint32_t> expected = fields == 0 ? QVector<std::uint32_t>{0}
                                            : fields == 1 ? QVector<std::uint32_t>{0, 1}
                                                          : QVector<std::uint32_t>{1, 0};
    QCOMPARE(properties.startLines, expected);
}

void TestExportFields::fieldsNamedAsShown_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("fields");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("streamOrder");  // libavformat reads the order from the file
    QTest::addColumn<bool>("framesMarked"); // every decoded frame says which field comes first
    for (const char *codec : {"Uncompressed", "HuffYUV lossless", "FFV1 lossless", "Motion JPEG", "MPEG-4 Part 2",
                              "H.264", "mov:raw", "mov:png", "mov:jpeg", "mov:mp4v"}) {
        const QString name = QString::fromLatin1(codec);
        const bool mov = CodecExporter::isMov(name);
        const bool mpeg = name == QLatin1String("MPEG-4 Part 2") || name == QLatin1String("H.264")
                          || name == QLatin1String("mov:mp4v");
        // A MOV file names the order in its field atom, except for MPEG-4, which names it in
        // its frames; an AVI file in its video properties header (read below), and H.264 in its
        // stream besides.
        const bool streamOrder = (mov && !mpeg) || name == QLatin1String("H.264");
        for (int height : {120, 119}) {
            if (height % 2 && name == QLatin1String("H.264"))
                continue; // it codes no odd size
            for (int fields : {1, 2})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2 lines, %3 first")
                                             .arg(name)
                                             .arg(height)
                                             .arg(fields == 1 ? "upper" : "lower")))
                    << name << fields << height << streamOrder << mpeg;
        }
    }
}

// Rows count from the bottom line, so at an odd height the rows "upper field first" gives the
// earlier time are the bottom field's: the movie must name the field its pictures show first.
void TestExportFields::fieldsNamedAsShown()
{
    QFETCH(QString, codec);
    QFETCH(int, fields);
    QFETCH(int, height);
    QFETCH(bool, streamOrder);
    QFETCH(bool, framesMarked);
    const int width = 160;
    DialogDriver dialogs; // the compressor's settings dialog
    CodecExporter writers;
    BaseExporter *exporter = writers.choose(codec);
    if (!exporter)
        QSKIP("compressor not available");
    const bool mov = CodecExporter::isMov(codec);
    const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("\\W+"), "-");
    const QString path = dir.filePath(name + (mov ? QStringLiteral(".mov") : QStringLiteral(".avi")));
    QVERIFY2(exportMovie(*exporter, path, width, height, fields), qPrintable(exporter->lastError));

    const DecodedMovie movie = decodeMovie(path, true);
    QVERIFY2(movie.error.isEmpty(), qPrintable(movie.error));
    QCOMPARE(movie.frames.size(), kFrames);
    const int first = earlierField(movie, width, height);
    QVERIFY2(first >= 0, "the pictures do not show which field comes first");
    // The woven rows are the export loop's: the setting and the height decide them.
    QCOMPARE(first, (fields == 1) == (height % 2 == 0) ? 0 : 1);

    if (streamOrder)
        QCOMPARE(movie.fieldOrder, first == 0 ? AV_FIELD_TT : AV_FIELD_BB);
    if (framesMarked)
        for (int k = 0; k < kFrames; ++k)
            QCOMPARE(movie.frameFields[k], first == 0 ? 1 : 2);
    if (!mov) {
        const VideoProperties properties = videoProperties(path);
        QCOMPARE(properties.fields, 2u);
        QCOMPARE(properties.startLines.value(0), std::uint32_t(first));
    }
}

QTEST_MAIN(TestExportFields)
#include "tst_exportfields.moc"
