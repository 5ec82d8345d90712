#pragma once
// The "Export" group below the mutation grid: the movie settings, the writers (one per
// format) and the "&Export..." button that exports the central texture with them.

#include "baseexporter.h"
#include "exportloop.h"

#include <QGroupBox>
#include <QList>

#include <memory>
#include <optional>

class MovieOutput;
class KVPreviewWindow;
class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QSpinBox;

class KVExportWindow : public QGroupBox
{
    Q_OBJECT

public:
    KVExportWindow(QWidget *parent, KVPreviewWindow *grid);
    ~KVExportWindow() override;

    KVPreviewWindow *grid;
    QLabel *formatLabel;
    QLabel *resolutionLabel;
    QLabel *xLabel;
    QLabel *lengthLabel;
    QLabel *framerateLabel;
    QLabel *fieldsLabel;
    QLabel *codecLabel;
    QComboBox *formatCombo;
    QSpinBox *widthSpin;
    QSpinBox *heightSpin;
    QComboBox *codecCombo;
    QComboBox *lengthCombo;
    QComboBox *framerateCombo;
    QComboBox *fieldsCombo;
    QList<BaseExporter *> exporters; // owned

public slots:
    void doExport();

private slots:
    void slotFormatChanged(int index);
    void slotResolutionPresetActivated(QAction *action);

private:
    BaseExporter *exporterNamed(const QString &name) const;
    void showExportFailure(const QString &reason);
    // True when there is no problem; else says it in the failure box.
    bool checked(const QString &problem);
    // Asks whether `file`, which exists, may be replaced (No is the default).
    bool confirmReplace(const QString &file);

    // The steps of an export, in their order (doExport).
    ExportJob readPanel();
    void configureWriter(const ExportJob &job);
    std::optional<ChosenSettings> askWriterSettings(BaseExporter *exporter);
    QString askOutputFile(BaseExporter *exporter);
    bool openOutput(const QString &file, MovieOutput *output);
    void writeMovie(const ExportJob &job, const ChosenSettings &chosen, MovieOutput &output);
    bool runFrames(ExportJob job, char *renderError);

    // The preset menu has no parent widget; the panel deletes it with itself.
    std::unique_ptr<QMenu> presetMenu;
};
