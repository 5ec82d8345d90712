// Window state between runs, the configuration file, and closing the main window.
#include "windowstate.h"

#include "browserwindow.h"
#include "mainwindow.h"

#include "storage/lzwcodec.h"

#include <QCloseEvent>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>

// The About text, packed at build time from abouttext.txt.
extern const unsigned char aboutTextPacked[];
extern const int aboutTextPackedSize;

ConfigDocument *configuration = nullptr;
QString aboutText;
QString configurationFileName = QStringLiteral("tkelvane.2.0.cfg");

namespace {

const QString generalSection = QStringLiteral("General");
const QString layoutKey = QStringLiteral("WindowsLayout");
const QString stateKey = QStringLiteral("MainWindowState");
const QString widthKey = QStringLiteral("CentralWidth");
const QString heightKey = QStringLiteral("CentralHeight");

} // namespace

QString configurationFilePath()
{
    QString path = QDir::homePath();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path + configurationFileName;
}

bool loadSettings()
{
    aboutText = unpackTextConstant(aboutTextPacked, aboutTextPackedSize)
                    .arg(QString::asprintf("%d.%d.%d", 2, 0, 5), QString(QChar(0x00A9)));
    QString error;
    return loadConfiguration(configuration, configurationFilePath(), error);
}

bool saveSettings()
{
    return saveConfiguration(configuration, configurationFilePath());
}

void KVMainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Only the program's own show restores the state, not the window system's (a restore from
    // minimized, for one).
    if (event->spontaneous())
        return;

    int state = 0;
    if (getConfigInt(configuration, generalSection, stateKey, state))
        setWindowState(Qt::WindowStates(state));
    int width = 0;
    int height = 0;
    if (getConfigInt(configuration, generalSection, widthKey, width)
        && getConfigInt(configuration, generalSection, heightKey, height))
        centralArea->resize(width, height);
    QByteArray layout;
    if (getConfigBytes(configuration, generalSection, layoutKey, layout))
        restoreState(layout, 0);
}

void KVMainWindow::closeEvent(QCloseEvent *event)
{
    if (collection->modified && collection->count() > 0) {
        QMessageBox question(QMessageBox::Information, productName(),
                             tr("Current texture Collection has not been saved.\nDo you want to save it ?"),
                             QMessageBox::NoButton, this);
        QPushButton *yes = question.addButton(tr("&Yes"), QMessageBox::ActionRole);
        question.addButton(tr("&No"), QMessageBox::ActionRole);
        QPushButton *cancel = question.addButton(tr("Cancel"), QMessageBox::ActionRole);
        question.setDefaultButton(yes);
        question.setEscapeButton(cancel);
        question.exec();
        // Closing the box counts as its escape button, "Cancel".
        if (question.clickedButton() == cancel || (question.clickedButton() == yes && !save())) {
            event->ignore();
            return;
        }
    }

    setConfigBytes(configuration, generalSection, layoutKey, saveState(0));
    setConfigInt(configuration, generalSection, stateKey, int(windowState()));
    setConfigInt(configuration, generalSection, widthKey, centralArea->width());
    setConfigInt(configuration, generalSection, heightKey, centralArea->height());
    saveSettings();
    event->accept();
}
