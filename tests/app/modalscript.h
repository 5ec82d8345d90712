#pragma once
// Drives the modal dialogs and message boxes that a command opens, one step per dialog, from a
// timer in the dialog's own event loop: the way a user answers them, without a display.

#include "../typefilename.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

class ModalScript
{
public:
    using Step = std::function<void(QWidget *)>;

    // Runs `step` on the next modal dialog that opens (a new one, not one handled before).
    ModalScript &then(Step step)
    {
        steps.append(std::move(step));
        return *this;
    }

    // Starts watching; call before the command that opens the dialogs.
    void start()
    {
        timer = std::make_unique<QTimer>();
        timer->setInterval(10);
        QObject::connect(timer.get(), &QTimer::timeout, [this] { poll(); });
        timer->start();
    }

    int stepsRun() const { return done; }
    bool finished() const { return done == steps.size(); }
    // Titles, texts and captions of the dialogs the script met, in order.
    QStringList seen;

    // Steps for the common answers.
    static Step clickButton(const QString &text)
    {
        return [text](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            QVERIFY(box);
            for (QAbstractButton *button : box->buttons()) {
                if (button->text() == text) {
                    button->click();
                    return;
                }
            }
            QFAIL(qPrintable("no button " + text));
        };
    }
    static Step pressKey(Qt::Key key)
    {
        return [key](QWidget *w) { QTest::keyClick(w, key); };
    }
    static Step chooseFile(const QString &path)
    {
        return [path](QWidget *w) {
            auto *dialog = qobject_cast<QFileDialog *>(w);
            QVERIFY(dialog);
            QVERIFY(typeFileName(dialog, path));
            static_cast<QDialog *>(dialog)->accept();
        };
    }
    static Step cancelDialog()
    {
        return [](QWidget *w) {
            auto *dialog = qobject_cast<QDialog *>(w);
            QVERIFY(dialog);
            dialog->reject();
        };
    }

    // Button texts of a message box, in the order it shows them.
    static QStringList buttonTexts(QMessageBox *box)
    {
        QList<QAbstractButton *> buttons = box->buttons();
        std::sort(buttons.begin(), buttons.end(), [](QAbstractButton *a, QAbstractButton *b) {
            return a->x() < b->x();
        });
        QStringList texts;
        for (QAbstractButton *button : buttons)
            texts << button->text();
        return texts;
    }

private:
    void poll()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || !w->isVisible())
            return;
        // After a failed check nothing may stay open, or the test would wait forever.
        if (QTest::currentTestFailed()) {
            if (auto *dialog = qobject_cast<QDialog *>(w))
                dialog->reject();
            return;
        }
        if (w->property("modalScriptSeen").toBool())
            return;
        w->setProperty("modalScriptSeen", true);
        if (auto *box = qobject_cast<QMessageBox *>(w))
            seen << box->windowTitle() + "|" + box->text();
        else
            seen << w->windowTitle();
        if (done >= steps.size()) {
            // An unexpected dialog: get it out of the way so the test ends.
            if (auto *dialog = qobject_cast<QDialog *>(w))
                dialog->reject();
            return;
        }
        steps[done++](w);
    }

    QList<Step> steps;
    int done = 0;
    std::unique_ptr<QTimer> timer;
};
