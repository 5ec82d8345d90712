// The colours of YUV exports in both writers: every stream states how its colours are coded
// (matrix, range, primaries, transfer) and pure colours decode, converted as stated, to
// within 10 levels, at an SD and an HD size.

#include "avidecode.h"
#include "beginchosen.h"
#include "codecexporter.h"
#include "dialogdriver.h"
#include "language/renderedimage.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>

namespace {

// Vertical bands of pure colours, left to right: R, G, B values.
const std::uint8_t kBands[][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},   {255, 255, 255},
                                  {0, 255, 255}, {255, 0, 255}, {255, 255, 0}, {128, 128, 128}};
constexpr int kBandCount = int(std::size(kBands));

// A frame as the renderer hands it over (B, G, R, A; row 0 the bottom line).
struct Bands {
    RenderedImage image{};
    Bands(int width, int height)
    {
        image.width = std::int16_t(width);
        image.height = std::int16_t(height);
        image.pixels = static_cast<std::uint8_t *>(std::malloc(std::size_t(width) * height * 4));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::uint8_t *c = kBands[x * kBandCount / width];
                std::uint8_t *p = image.pixels + (std::size_t(y) * width + x) * 4;
                p[0] = c[2];
                p[1] = c[1];
                p[2] = c[0];
                p[3] = 255;
            }
    }
    ~Bands() { std::free(image.pixels); }
    Bands(const Bands &) = delete;
    Bands &operator=(const Bands &) = delete;
};

} // namespace

class TestExportColour : public QObject
{
    Q_OBJECT

private slots:
    void coloursAreStatedAndDecodeTrue_data();
    void coloursAreStatedAndDecodeTrue();

private:
    QTemporaryDir dir;
};

void TestExportColour::coloursAreStatedAndDecodeTrue_data()
{
    QTest::addColumn<QString>("codec"); // AVI compressor name, or "mov:jpeg" or "mov:mp4v"
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("hdMatrix");       // BT.709, else BT.601
    QTest::addColumn<bool>("fullRange");
    QTest::addColumn<bool>("statesPrimaries"); // and the transfer: the file has a place for them
    for (const auto &[w, h] : {std::pair{720, 576}, std::pair{1920, 1080}}) {
        const bool hd = w >= 1280;
        const QString size = QStringLiteral(" %1 x %2").arg(w).arg(h);
        for (const char *codec : {"H.264", "MPEG-4 Part 2"})
            QTest::newRow(qPrintable(codec + size)) << codec << w << h << hd << false << true;
        // JPEG is BT.601 over the full range at every size; AVI has no place for the rest.
        QTest::newRow(qPrintable("Motion JPEG" + size)) << "Motion JPEG" << w << h << false << true << false;
        QTest::newRow(qPrintable("MOV JPEG" + size)) << "mov:jpeg" << w << h << false << true << true;
        QTest::newRow(qPrintable("MOV MPEG-4" + size)) << "mov:mp4v" << w << h << hd << false << true;
    }
}

void TestExportColour::coloursAreStatedAndDecodeTrue()
{
    QFETCH(QString, codec);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, hdMatrix);
    QFETCH(bool, fullRange);
    QFETCH(bool, statesPrimaries);
    DialogDriver dialogs; // the compressor's settings dialog
    CodecExporter writers;
    BaseExporter *exporter = writers.choose(codec);
    if (!exporter)
        QSKIP("compressor not available");
    const QString path = dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("\\W+"), "-")
                                      + (CodecExporter::isMov(codec) ? QStringLiteral(".mov") : QStringLiteral(".avi")));
    exporter->setResolution(width, height);
    exporter->setFramerate(25);
    Bands frame(width, height);
    const bool written = beginChosen(*exporter, nullptr, path) && exporter->addFrame(&frame.image, 0, 0.04);
    exporter->end();
    QVERIFY2(written, qPrintable(exporter->lastError));

    const DecodedMovie movie = decodeMovie(path);
    QVERIFY2(movie.error.isEmpty(), qPrintable(movie.error));
    QCOMPARE(movie.frames.size(), 1);
    if (hdMatrix)
        QCOMPARE(movie.matrix, AVCOL_SPC_BT709);
    else
        QVERIFY2(movie.matrix == AVCOL_SPC_SMPTE170M || movie.matrix == AVCOL_SPC_BT470BG,
                 av_color_space_name(movie.matrix)); // both are BT.601's matrix
    QCOMPARE(movie.range, fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG);
    if (statesPrimaries) {
        QCOMPARE(movie.primaries, AVCOL_PRI_BT709);
        QCOMPARE(movie.transfer, AVCOL_TRC_BT709);
    }

    // The middle of every band, converted as the stream says.
    for (int band = 0; band < kBandCount; ++band) {
        const int x = (2 * band + 1) * width / (2 * kBandCount);
        const auto *bgr = reinterpret_cast<const std::uint8_t *>(movie.frames[0].constData())
            + (std::size_t(height / 2) * width + x) * 3;
        for (int c = 0; c < 3; ++c)
            QVERIFY2(std::abs(int(bgr[2 - c]) - int(kBands[band][c])) <= 10,
                     qPrintable(QStringLiteral("band %1: %2, %3, %4")
                                    .arg(band)
                                    .arg(bgr[2])
                                    .arg(bgr[1])
                                    .arg(bgr[0])));
    }
}

QTEST_MAIN(TestExportColour)
#include "tst_exportcolour.moc"
