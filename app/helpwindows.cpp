// The Help menu: the programming tutorial, the home page and the About box.

#include "mainwindow.h"

#include "about.h"
#include "centredrow.h"

#include "synthesis/tutorial.h"

#include <QDesktopServices>
#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextCursor>
#include <QUrl>
#include <QVBoxLayout>

const char *const KVMainWindow::homePageAddress = "https://tavrel-kelvane.example.org/";

void KVMainWindow::programmingHelp()
{
    if (!tutorialDialog) {
        // Made once and kept, so a reopened tutorial keeps its size and scroll position.
        tutorialDialog = new QDialog(this);
        tutorialDialog->setWindowTitle(tr("Programming Tutorial"));
        tutorialDialog->setMinimumSize(640, 480);
        tutorialDialog->setModal(false);
        auto *layout = new QVBoxLayout(tutorialDialog);
        layout->setContentsMargins(8, 8, 8, 8);
        auto *browser = new QTextBrowser(tutorialDialog);
        browser->setHtml(programmingTutorialHtml());
        browser->moveCursor(QTextCursor::Start);
        layout->addWidget(browser);
        auto *close = new QPushButton(tr("Close"), tutorialDialog);
        layout->addLayout(centredRow(close));
        connect(close, &QPushButton::clicked, tutorialDialog, &QDialog::accept);
    }
    tutorialDialog->show();
}

void KVMainWindow::visitHomePage()
{
    // Whether a browser could be started is not examined.
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(homePageAddress)));
}

void KVMainWindow::about()
{
    new CTAbout(this, false);
}
