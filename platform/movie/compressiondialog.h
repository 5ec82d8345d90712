#pragma once
// The compression settings dialog: compressor, depth and quality of each frame; frame
// rate, key-frame rate and quality between frames; data rate. It starts from the given
// settings and gives back the chosen ones; what it has no control for stays as given.

#include "movie/compression.h"

#include <QDialog>

class QComboBox;
class QDoubleSpinBox;
class QSlider;
class QSpinBox;

namespace movie {

class CompressionDialog : public QDialog
{
    Q_OBJECT
public:
    CompressionDialog(const std::vector<CompressorInfo> &compressors, const CompressionSettings &preset,
                      QWidget *parent = nullptr);

    CompressionSettings settings() const;

private:
    void compressorChanged();

    CompressionSettings preset;
    std::vector<CompressorInfo> compressors;
    QComboBox *compressorCombo;
    QComboBox *depthCombo;
    QSlider *qualitySlider;
    QDoubleSpinBox *frameRateSpin;
    double shownFrameRate; // as the spin showed the preset
    QSpinBox *keyFrameSpin;
    QSlider *temporalQualitySlider;
    QSpinBox *dataRateSpin;
};

} // namespace movie
