#include "exportwindow.h"

#include "aviexporter.h"
#include "movexporter.h"
#include "movieoutput.h"
#include "mainwindow.h"
#include "previewwindow.h"
#include "workarea.h"
#include "language/renderedimage.h"

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>

#include <utility>

namespace {

// The coloured 8-bit program of the central cell, read at the moment of each render.
const char *centralProgram()
{
    if (mainWindow && mainWindow->grid && mainWindow->grid->central)
        return mainWindow->grid->central->source;
    return nullptr;
}

// Why the central program cannot be exported (the compiler's words), or empty: one that does
// not compile would give a movie without frames. One pixel is enough to compile it.
QString compileProblem()
{
    const char *program = centralProgram();
    if (!program)
        return {};
    char compileError[256] = {};
    RenderFailure failure = RenderFailure::None;
    freeRenderedImage(renderProgram(program, 0.0, 1, 1, compileError, 0, &failure));
    return failure == RenderFailure::Program ? QString::fromLocal8Bit(compileError) : QString();
}

// A movie that plays nothing goes: it would only take room and look like a movie. One written
// in place goes only when it is a plain file, never a device or what a link points to.
QString removeUnplayableMovie(MovieOutput &output)
{
    if (output.inPlace()) {
        const QFileInfo info(output.file());
        if (!info.exists() || info.isSymLink() || !info.isFile() || !QFile::remove(output.file()))
            return {};
    }
    output.discard();
    return KVExportWindow::tr("Nothing of it would play: the file was removed.");
}

// Says that the movie at the output's path, which a new one was to replace, is as it was.
QString keptOldMovie(const MovieOutput &output)
{
    return KVExportWindow::tr("The movie that was at '%1' was kept as it was.").arg(output.file());
}

// After a failed export of `frames` playable frames (-1: none): where a movie was at the path,
// it stays and the new one goes; else the new one takes the path when it plays its first
// frames, and goes when it plays nothing. What the user needs to know of it, to follow the
// failure's reason.
QString settleFailedMovie(MovieOutput &output, qint64 frames)
{
    if (output.replacesFile() && !output.inPlace()) {
        output.discard();
        return keptOldMovie(output);
    }
    if (frames < 1)
        return removeUnplayableMovie(output);
    if (QString reason; !output.putInPlace(&reason))
        return reason;
    if (frames == 1)
        return KVExportWindow::tr("The movie holds its first frame.");
    return KVExportWindow::tr("The movie holds its first %1 frames.").arg(frames);
}

// The reason of a failure, and what became of the movie.
QString withFate(const QString &reason, const QString &fate)
{
    return fate.isEmpty() ? reason : reason + QStringLiteral("<br><br>") + fate;
}

QFrame *rowFrame(QWidget *panel, QGridLayout *grid, int row)
{
    auto *frame = new QFrame(panel);
    auto *layout = new QHBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    grid->addWidget(frame, row, 1);
    return frame;
}

// One of the settings row's choices: its items, the one chosen at first, and its tool tip.
QComboBox *choiceCombo(QWidget *row, bool editable, const QStringList &items, int current, const QString &toolTip)
{
    auto *combo = new QComboBox(row);
    combo->setEditable(editable);
    combo->addItems(items);
    combo->setCurrentIndex(current);
    combo->setToolTip(toolTip);
    return combo;
}

} // namespace

KVExportWindow::KVExportWindow(QWidget *parent, KVPreviewWindow *grid)
    : QGroupBox(parent), grid(grid)
{
    setTitle(tr("Export"));

    exporters.append(new AVIExporter);
    exporters.append(new MOVExporter);

    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);

    formatLabel = new QLabel(tr("Format"), this);
    resolutionLabel = new QLabel(tr("Resolution"), this);
    codecLabel = new QLabel(tr("Codec"), this);
    layout->addWidget(formatLabel, 0, 0, Qt::AlignRight);
    layout->addWidget(resolutionLabel, 1, 0, Qt::AlignRight);
    layout->addWidget(codecLabel, 2, 0, Qt::AlignRight);

    // Row 0: format.
    QFrame *formatRow = rowFrame(this, layout, 0);
    auto *formatLayout = static_cast<QHBoxLayout *>(formatRow->layout());
    formatCombo = new QComboBox(formatRow);
    formatCombo->setEditable(false);
    formatCombo->setMaxVisibleItems(32);
    for (BaseExporter *exporter : std::as_const(exporters))
        formatCombo->addItem(exporter->name());
    if (auto *model = qobject_cast<QStandardItemModel *>(formatCombo->model())) {
        for (int row = 0; row < exporters.size(); ++row)
            model->item(row)->setEnabled(exporters[row]->isAvailable());
    }
    formatCombo->setToolTip(
        tr("Specifies <i>Format</i> for output movie file. Some settings can be enabled or disabled for "
           "different formats. Format is grayed and cannot be selected when operating system does not have "
           "installed support for this format."));
    formatLayout->addWidget(formatCombo);
    formatLayout->addStretch(10);

    // Row 1: resolution with its presets, length, frame rate and field order.
    QFrame *settingsRow = rowFrame(this, layout, 1);
    auto *settingsLayout = static_cast<QHBoxLayout *>(settingsRow->layout());
    settingsRow->setToolTip(tr("<i>Resolution</i> of exported movie (width x height) in pixels."));
    widthSpin = new QSpinBox(settingsRow);
    widthSpin->setRange(1, 32767);
    widthSpin->setValue(320);
    xLabel = new QLabel(tr("  x  "), settingsRow);
    heightSpin = new QSpinBox(settingsRow);
    heightSpin->setRange(1, 32767);
    heightSpin->setValue(240);

    auto *presetButton = new QPushButton(settingsRow);
    presetButton->setMinimumHeight(8);
    presetButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Maximum);
    presetMenu = std::make_unique<QMenu>();
    for (const char *preset : {"128 x 128", "256 x 256", "320 x 240", "352 x 240", "352 x 288", "512 x 384",
                               "512 x 512", "720 x 480", "720 x 576", "800 x 600", "1024 x 768", "1024 x 1024",
                               "1280 x 960", "1920 x 1080"})
        presetMenu->addAction(QString::fromLatin1(preset));
    presetButton->setMenu(presetMenu.get());
    connect(presetMenu.get(), &QMenu::triggered, this, &KVExportWindow::slotResolutionPresetActivated);

    lengthLabel = new QLabel(tr("Length"), settingsRow);
    lengthCombo = choiceCombo(
        settingsRow, true, {"1 sec", "2 sec", "4 sec", "5 sec", "8 sec", "10 sec", "15 sec", "20 sec", "30 sec"}, 0,
        tr("<i>Length</i> of exported movie in seconds. You can also specify it manually and use fractions, i.e. "
           "\"1.5\" or \"3.2\"."));

    framerateLabel = new QLabel(tr("Framerate"), settingsRow);
    framerateCombo = choiceCombo(settingsRow, true, {"15 fps", "24 fps", "25 fps", "29.97 fps", "30 fps"}, 2,
                                 tr("<i>Frame rate</i> of exported movie in frames per second. You can also "
                                    "specify it manually and use fractions."));

    fieldsLabel = new QLabel(tr("Fields"), settingsRow);
    fieldsCombo = choiceCombo(
        settingsRow, false, {"No fields", "Upper field first", "Lower field first"}, 0,
        tr("<i>Fields</i> parameter defines if exported movie will have fields. Makes sense if you intend to use "
           "exported texture in some further video editing and the result will be presented in some TV standard "
           "using encoding with fields."));

    settingsLayout->addWidget(widthSpin);
    settingsLayout->addWidget(xLabel);
    settingsLayout->addWidget(heightSpin);
    settingsLayout->addSpacing(4);
    settingsLayout->addWidget(presetButton);
    for (auto [label, combo] : {std::pair<QLabel *, QComboBox *>{lengthLabel, lengthCombo},
                                {framerateLabel, framerateCombo},
                                {fieldsLabel, fieldsCombo}}) {
        settingsLayout->addSpacing(20);
        settingsLayout->addWidget(label);
        settingsLayout->addSpacing(8);
        settingsLayout->addWidget(combo);
    }
    settingsLayout->addStretch(10);

    // Row 2: codec.
    QFrame *codecRow = rowFrame(this, layout, 2);
    auto *codecLayout = static_cast<QHBoxLayout *>(codecRow->layout());
    codecCombo = new QComboBox(codecRow);
    codecCombo->setEditable(false);
    codecCombo->setMaxVisibleItems(32);
    codecCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    codecCombo->setToolTip(tr("Specifies <i>Codec</i> which will be used to encode the exported movie. Some codecs "
                              "have export settings. The dialog with such settings will appear when you press "
                              "<i>Export</i> button."));
    codecLayout->addWidget(codecCombo);
    codecLayout->addStretch(10);

    // Row 3: the button.
    QFrame *buttonRow = rowFrame(this, layout, 3);
    auto *buttonLayout = static_cast<QHBoxLayout *>(buttonRow->layout());
    auto *exportButton = new QPushButton(tr("&Export..."), buttonRow);
    exportButton->setToolTip(tr("Exports current (central) texture to the movie file."));
    connect(exportButton, &QPushButton::clicked, this, &KVExportWindow::doExport);
    buttonLayout->addWidget(exportButton);
    buttonLayout->addStretch(10);

    // The index is 0 already, so the signal alone would not adapt the widgets.
    connect(formatCombo, &QComboBox::currentIndexChanged, this, &KVExportWindow::slotFormatChanged);
    formatCombo->setCurrentIndex(0);
    slotFormatChanged(0);
}

KVExportWindow::~KVExportWindow()
{
    qDeleteAll(exporters);
    exporters.clear();
}

BaseExporter *KVExportWindow::exporterNamed(const QString &name) const
{
    for (BaseExporter *exporter : exporters) {
        if (exporter->name() == name)
            return exporter;
    }
    return nullptr;
}

void KVExportWindow::slotFormatChanged(int index)
{
    BaseExporter *exporter = exporterNamed(formatCombo->itemText(index));
    if (!exporter)
        return;
    const bool codecs = exporter->supportsCodecs();
    const bool framerate = exporter->supportsFramerate();
    const bool resolution = exporter->supportsResolution();
    const bool fields = exporter->supportsFields();
    codecCombo->setEnabled(codecs);
    codecLabel->setEnabled(codecs);
    framerateCombo->setEnabled(framerate);
    framerateLabel->setEnabled(framerate);
    widthSpin->setEnabled(resolution);
    resolutionLabel->setEnabled(resolution);
    xLabel->setEnabled(resolution);
    heightSpin->setEnabled(resolution);
    fieldsCombo->setEnabled(fields);
    fieldsLabel->setEnabled(fields);

    codecCombo->clear();
    if (codecs) {
        codecCombo->addItems(exporter->codecs());
        codecCombo->setCurrentIndex(0);
    }
}

void KVExportWindow::slotResolutionPresetActivated(QAction *action)
{
    const QStringList parts = action->text().split(QStringLiteral(" x"), Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return;
    widthSpin->setValue(parts[0].trimmed().toInt());
    heightSpin->setValue(parts[1].trimmed().toInt());
}

void KVExportWindow::showExportFailure(const QString &reason)
{
    QMessageBox box(QMessageBox::Information, tr("Export failed"),
                    tr("Export error occured:<br><br><b>") + reason + tr("</b>"), QMessageBox::NoButton, this);
    QPushButton *ok = box.addButton(tr("&OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

bool KVExportWindow::confirmReplace(const QString &file)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Select output file"),
                    tr("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(file).fileName()),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

bool KVExportWindow::checked(const QString &problem)
{
    if (!problem.isEmpty())
        showExportFailure(problem);
    return problem.isEmpty();
}

// One export, a step at a time. A step that refuses says why (a cancel says nothing) and ends
// it; nothing is written before the output is open, and nothing is kept for the next press.
void KVExportWindow::doExport()
{
    BaseExporter *exporter = exporterNamed(formatCombo->currentText());
    if (!exporter)
        return;
    ExportJob job = readPanel();
    job.exporter = exporter;
    // Settings that would overflow the frame count or cannot be rendered, and a program that
    // does not compile, are refused before anything is asked or written.
    if (!checked(exportSettingsProblem(job.framerate, job.length, job.width, job.height))
        || !checked(compileProblem()))
        return;
    configureWriter(job);
    const std::optional<ChosenSettings> chosen = askWriterSettings(exporter);
    if (!chosen)
        return;
    job.path = askOutputFile(exporter);
    if (job.path.isEmpty())
        return;
    MovieOutput output;
    if (!openOutput(exporter->fileFor(job.path), &output))
        return;
    writeMovie(job, *chosen, output);
}

// The export's settings as the panel shows them now, read once.
ExportJob KVExportWindow::readPanel()
{
    ExportJob job;
    job.parent = this;
    job.codec = codecCombo->currentText();
    job.length = boundExportLength(parseExportNumber(lengthCombo->currentText()));
    job.framerate = parseExportNumber(framerateCombo->currentText());
    job.fields = fieldsCombo->currentIndex();
    job.width = widthSpin->value();
    job.height = heightSpin->value();
    job.program = centralProgram;
    return job;
}

// The writer is told the settings first, so that it can say what it cannot write and ask
// its own questions before a file is chosen.
void KVExportWindow::configureWriter(const ExportJob &job)
{
    BaseExporter *exporter = job.exporter;
    if (exporter->supportsResolution())
        exporter->setResolution(job.width, job.height);
    if (exporter->supportsCodecs())
        exporter->setCodec(job.codec);
    if (exporter->supportsFramerate())
        exporter->setFramerate(job.framerate);
    if (exporter->supportsQuality())
        exporter->setQuality(1.0);
    if (exporter->supportsFields())
        exporter->setFields(job.fields);
}

// The writer's own questions (a compressor's settings), asked afresh at every export, with
// its limits checked before and after: what was chosen, or nothing when the user cancelled
// (nothing said, as at the file dialog) or a check refused.
std::optional<ChosenSettings> KVExportWindow::askWriterSettings(BaseExporter *exporter)
{
    if (!checked(exporter->settingsProblem(ChosenSettings())))
        return std::nullopt;
    SettingsAnswer answer = exporter->chooseSettings(this);
    if (!answer.chosen) {
        checked(answer.failure);
        return std::nullopt;
    }
    // The MOV writer's dialog chooses the compressor and may change the rate: what it chose
    // has limits of its own.
    if (!checked(exporter->settingsProblem(*answer.chosen)))
        return std::nullopt;
    return answer.chosen;
}

// The save dialog: the path chosen, or empty when the user cancelled, or would not replace
// the file that the writer writes for it.
QString KVExportWindow::askOutputFile(BaseExporter *exporter)
{
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Select output file"), lastExportPath,
        exporter->name() + QStringLiteral("  (*.%1)").arg(exporter->extension()));
    if (path.isEmpty())
        return {};
    const QFileInfo chosen(path);
    lastExportPath = chosen.absolutePath() + QStringLiteral("/") + chosen.completeBaseName();
    // The dialog asked about replacing only the name as typed: a writer that adds its
    // extension would otherwise replace a movie of that name without a word.
    const QString movieFile = exporter->fileFor(path);
    if (movieFile != path && QFileInfo::exists(movieFile) && !confirmReplace(movieFile))
        return {};
    return path;
}

// The new file beside the movie's; what is at the path that no movie may replace is refused
// here, before a writer opens anything.
bool KVExportWindow::openOutput(const QString &file, MovieOutput *output)
{
    QString reason;
    if (output->open(file, &reason))
        return true;
    showExportFailure(reason);
    return false;
}

// Begins the writer on the output, runs the frames and ends it; then the new movie takes its
// place, or, after a failure, what the user should keep stays (settleFailedMovie).
void KVExportWindow::writeMovie(const ExportJob &job, const ChosenSettings &chosen, MovieOutput &output)
{
    BaseExporter *exporter = job.exporter;
    if (!exporter->begin(chosen, output.writePath())) {
        showExportFailure(exporter->lastError);
        return;
    }
    char renderError[256] = {};
    if (runFrames(job, renderError)) {
        QString reason;
        if (!output.putInPlace(&reason))
            showExportFailure(withFate(reason, output.replacesFile() ? keptOldMovie(output) : QString()));
        return;
    }
    const QString reason = renderError[0] ? QString::fromLocal8Bit(renderError) : exporter->lastError;
    showExportFailure(withFate(reason, settleFailedMovie(output, exporter->framesWritten())));
}

// The frame loop, then the writer's end: true when the movie holds every frame, or every frame
// up to the user's abort.
bool KVExportWindow::runFrames(ExportJob job, char *renderError)
{
    job.frameCount = std::uint32_t(exportFrameProduct(job.framerate, job.length)); // bounded by the checks
    const ExportLoopEnd outcome = runExportLoop(job, renderError);
    // The writer finishes its file here (an index, the movie resource), and a failure there
    // counts as one of a frame: framesWritten() then says what of the file, if anything, plays.
    const bool ended = job.exporter->end();
    // The program compiled (checked first), so a frame that could not be rendered lacked
    // memory: the movie would otherwise end early without a word.
    return ended && (outcome == ExportLoopEnd::Complete || outcome == ExportLoopEnd::Cancelled);
}
