// Window state between runs, the configuration file, and closing the main window.
#include "windowstate.h"

#include "browserwindow.h"
#include "mainwindow.h"

#include "storage/lzwcodec.h"

#include <QCloseEvent>
#include <QDir>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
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
    const bool centralStored = getConfigInt(configuration, generalSection, widthKey, width)
                               && getConfigInt(configuration, generalSection, heightKey, height);
    if (centralStored)
        centralArea->resize(width, height);

    // The main window's layout gives the central widget whatever the window and the docks leave
    // it, so the size above would not last: a window in its normal state is sized around it
    // instead (within the screen). A maximized or full-screen window keeps the size it has.
    const QScreen *display = screen();
    const bool sizeWindow = centralStored && display
        && !(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    // Room first, or a dock layout restored into the smaller default window would be squeezed
    // and keep the squeezed sizes.
    if (sizeWindow)
        resize(display->availableGeometry().size());

    QByteArray layout;
    const bool layoutStored = getConfigBytes(configuration, generalSection, layoutKey, layout);
    if (layoutStored)
        restoreState(layout, 0);

    if (sizeWindow) {
        QLayout *frame = QMainWindow::layout();
        frame->invalidate();
        frame->activate();
        resize((size() + QSize(width, height) - centralArea->size())
                   .boundedTo(display->availableGeometry().size()));
        // Once more at the size the window had when it was stored, so that docks sharing a side
        // get back exactly the shares they had.
        if (layoutStored)
            restoreState(layout, 0);
    }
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
