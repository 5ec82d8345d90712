/*
 * A modal dialog for choosing how a movie is compressed. It fills its controls from the given
 * preset and the list of compressors, and enables or disables the depth, quality and data-rate
 * controls to suit the chosen compressor. settings() returns a copy of the preset with only the
 * enabled or edited controls written over it. The frame rate is written back only when its shown
 * value changed, so the preset's exact fixed-point rate survives the spin box's rounding.
 */
#include "movie/compressiondialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include <climits>

namespace movie {

// Builds a slider over 0..kMaxQuality with a tick and a page step every 256 units; a value above
// kMaxQuality is clamped to the right end.
static QSlider *qualitySliderWith(std::uint32_t value, const char *objectName)
{
    auto *slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(QLatin1String(objectName));
    slider->setRange(0, int(kMaxQuality));
    slider->setPageStep(256);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(256);
    slider->setValue(int(std::min(value, kMaxQuality)));
    return slider;
}

CompressionDialog::CompressionDialog(const std::vector<CompressorInfo> &list, const CompressionSettings &preset,
                                     QWidget *parent)
    : QDialog(parent), preset(preset), compressors(list)
{
    setWindowTitle(tr("Compression Settings"));
    setModal(true);

    compressorCombo = new QComboBox;
    compressorCombo->setObjectName(QStringLiteral("compressorCombo"));
    for (const CompressorInfo &info : compressors) {
        compressorCombo->addItem(QString::fromUtf8(info.name), uint(info.codecType));
        // QComboBox makes the first added item current, so a preset codec missing from the list
        // selects the first compressor; when two entries share the codec, the last one wins.
        if (info.codecType == preset.spatial.codecType)
            compressorCombo->setCurrentIndex(compressorCombo->count() - 1);
    }
    depthCombo = new QComboBox;
    depthCombo->setObjectName(QStringLiteral("depthCombo"));
    depthCombo->addItem(tr("Millions of colours (24 bits)"), 24);
    depthCombo->addItem(tr("Millions of colours and alpha (32 bits)"), 32);
    // Any preset depth other than 32 shows as 24 bits.
    depthCombo->setCurrentIndex(preset.spatial.depth == 32 ? 1 : 0);
    qualitySlider = qualitySliderWith(preset.spatial.spatialQuality, "qualitySlider");

    frameRateSpin = new QDoubleSpinBox;
    frameRateSpin->setObjectName(QStringLiteral("frameRateSpin"));
    frameRateSpin->setRange(0, 32767);
    frameRateSpin->setDecimals(3); // 23.976 and 59.94 as typed
    frameRateSpin->setSpecialValueText(tr("Same as export"));
    // The fixed-point rate is divided by kFixedOne to get frames per second; a rate of 0 shows the
    // "Same as export" text.
    frameRateSpin->setValue(preset.temporal.frameRate / double(kFixedOne));
    // Read back from the spin so that it holds the rounded value the user sees; settings()
    // compares against this and not against the preset.
    shownFrameRate = frameRateSpin->value();
    keyFrameSpin = new QSpinBox;
    keyFrameSpin->setObjectName(QStringLiteral("keyFrameSpin"));
    keyFrameSpin->setRange(0, INT_MAX);
    keyFrameSpin->setSpecialValueText(tr("First frame only"));
    // A negative key-frame rate is shown as 0, the "First frame only" value.
    keyFrameSpin->setValue(std::max(preset.temporal.keyFrameRate, 0));
    temporalQualitySlider = qualitySliderWith(preset.temporal.temporalQuality, "temporalQualitySlider");
    temporalQualitySlider->setToolTip(tr("At the left end every frame is a key frame."));

    dataRateSpin = new QSpinBox;
    dataRateSpin->setObjectName(QStringLiteral("dataRateSpin"));
    dataRateSpin->setRange(0, INT_MAX);
    dataRateSpin->setSuffix(tr(" bytes/s"));
    dataRateSpin->setSpecialValueText(tr("Unlimited"));
    // A negative preset data rate is shown as 0, "Unlimited".
    dataRateSpin->setValue(std::max(preset.dataRate.dataRate, 0));

    auto *compression = new QGroupBox(tr("Compression"));
    auto *compressionForm = new QFormLayout(compression);
    compressionForm->addRow(tr("Compressor:"), compressorCombo);
    compressionForm->addRow(tr("Depth:"), depthCombo);
    compressionForm->addRow(tr("Quality:"), qualitySlider);

    auto *motion = new QGroupBox(tr("Motion"));
    auto *motionForm = new QFormLayout(motion);
    motionForm->addRow(tr("Frames per second:"), frameRateSpin);
    motionForm->addRow(tr("Key frame every:"), keyFrameSpin);
    motionForm->addRow(tr("Quality between key frames:"), temporalQualitySlider);

    auto *dataRate = new QGroupBox(tr("Data rate"));
    auto *dataRateForm = new QFormLayout(dataRate);
    dataRateForm->addRow(tr("Limit to:"), dataRateSpin);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(compression);
    layout->addWidget(motion);
    layout->addWidget(dataRate);
    layout->addWidget(buttons);

    // Connected only after every widget exists, because compressorChanged touches the depth,
    // quality and data-rate controls; the index changes made while filling the combo above
    // therefore call nothing.
    connect(compressorCombo, &QComboBox::currentIndexChanged, this, &CompressionDialog::compressorChanged);
    // Called once by hand so that the enabled states match the compressor chosen in the
    // constructor.
    compressorChanged();
}

// Depth 32 only where the compressor keeps alpha; quality and data rate only where the
// compressor loses detail.
void CompressionDialog::compressorChanged()
{
    const int index = compressorCombo->currentIndex();
    // The combo's items were added in the vector's order, so the index selects the matching entry;
    // it is -1 only when the list was empty, and then both flags are false.
    const CompressorInfo *info = index >= 0 ? &compressors[size_t(index)] : nullptr;
    const bool alpha = info && info->keepsAlpha;
    const bool lossy = info && !info->lossless;
    if (!alpha)
        depthCombo->setCurrentIndex(0);
    depthCombo->setEnabled(alpha);
    qualitySlider->setEnabled(lossy);
    dataRateSpin->setEnabled(lossy);
}

CompressionSettings CompressionDialog::settings() const
{
    // Starting from the preset keeps every field that has no control here.
    CompressionSettings s = preset;
    if (compressorCombo->currentIndex() >= 0)
        s.spatial.codecType = compressorCombo->currentData().toUInt();
    // The item data is 24 or 32, so depth is always one of these two values.
    s.spatial.depth = std::int16_t(depthCombo->currentData().toInt());
    // A lossless compressor's quality slider is disabled and leaves the quality as it was.
    if (qualitySlider->isEnabled())
        s.spatial.spatialQuality = std::uint32_t(qualitySlider->value());
    // A rate left as shown keeps the preset's exact value, which the spin's decimals may round.
    if (frameRateSpin->value() != shownFrameRate)
        s.temporal.frameRate = Fixed(std::lround(frameRateSpin->value() * kFixedOne));
    s.temporal.keyFrameRate = keyFrameSpin->value();
    s.temporal.temporalQuality = std::uint32_t(temporalQualitySlider->value());
    if (dataRateSpin->isEnabled())
        s.dataRate.dataRate = dataRateSpin->value();
    return s;
}

} // namespace movie
