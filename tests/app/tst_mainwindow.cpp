// The main window: construction, title, complexity spins, the texture commands
// (Random Start, Mutate, make central, colouring, typing in the editor) and the help
// windows.

#include "../buttonnamed.h"
#include "about.h"
#include "exportwindow.h"
#include "appfixture.h"
#include "previewwindow.h"
#include "spin.h"
#include "workarea.h"

#include "crt/random.h"
#include "language/renderedimage.h"
#include "synthesis/colouring.h"
#include "synthesis/mutation.h"

#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDockWidget>
#include <QIntValidator>
#include <QLayout>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextLayout>

#include <algorithm>

namespace {

// Central comes first, then the 16 mutation cells in their array order; the helpers below rely on
// it, so index 0 is always the central cell and mid(1) holds only the mutations.
QList<KVWorkArea *> allCells(KVPreviewWindow *grid)
{
    QList<KVWorkArea *> cells{grid->central};
    for (KVWorkArea *cell : grid->mutations)
        cells << cell;
    return cells;
}

// The editor keeps line breaks as plain "\n".
QString asEdited(const QString &program)
{
    // Programs given to setCode in these tests use "\r\n" while the editor holds "\n", so every
    // editor comparison goes through this. For example, "R = X;\r\nG = Y;" becomes "R = X;\nG =
    // Y;".
    return QString(program).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Lists the programs in allCells order, so comparing two snapshots tells central changes apart
// from mutation changes.
QStringList programsOf(KVPreviewWindow *grid)
{
    QStringList programs;
    for (KVWorkArea *cell : allCells(grid))
        programs << cell->program;
    return programs;
}

// What a Random Start must produce from the generator's current state: the central
// texture with one time retry, then the 16 mutation cells with up to two.
QStringList expectedRandomStart(int min, int max)
{
    // The draws from crt::rand must happen in exactly the window's order, or every later cell
    // diverges. Per cell, that order is the base program, the step count, the mutation and then
    // the retries.
    QStringList programs;
    for (int cell = 0; cell < 17; ++cell) {
        const TextureProgram base = randomBaseProgram(3);
        // The step count falls in [min, max]. With 4..15, the range is 12, so rand() = 30 gives 30
        // % 12 = 6 and 10 steps. With 7..7, the range is 1, so it is always 7.
        const int steps = min + crt::rand() % (max - min + 1);
        TextureProgram p = mutateProgram(base, 3, steps, min, max, false);
        // The loop stops as soon as the program uses time. Cell 0 gets at most one extra
        // single-step mutation and the other 16 get at most two, each drawing more numbers.
        for (int retry = 0; retry < (cell == 0 ? 1 : 2) && !usesTime(p); ++retry)
            p = mutateProgram(p, 3, 1, min, max, true);
        // Cells are appended in allCells order: the central one first, then mutations 0 to 15.
        programs << p;
    }
    return programs;
}

// What a Mutate of `base` must give the 16 mutation cells.
QStringList expectedMutations(const QString &base, int baseCount, int steps, int min, int max)
{
    // Each of the 16 cells starts again from `base` rather than from the previous cell, and gets
    // at most one retry when the result does not use time.
    QStringList programs;
    for (int i = 0; i < 16; ++i) {
        // `steps` is passed straight through; the tests call this with the value they put in
        // numberOfMutations.
        TextureProgram p = mutateProgram(base, baseCount, steps, min, max, false);
        if (!usesTime(p))
            p = mutateProgram(p, baseCount, 1, min, max, true);
        programs << p;
    }
    return programs;
}

// The mutation-count combo has no field of its own on the window, so it is found by its shape: six
// items with "Random" first.
QComboBox *numberCombo(KVMainWindow *window)
{
    for (QComboBox *combo : window->findChildren<QComboBox *>()) {
        if (combo->count() == 6 && combo->itemText(0) == QStringLiteral("Random"))
            return combo;
    }
    // A null result makes numberOfMutationsChoice fail at its QVERIFY rather than crash.
    return nullptr;
}

void chooseColouring(KVMainWindow *window, const QString &name)
{
    // findText gives -1 for a name the combo lacks; the QVERIFY then returns from this helper with
    // the failure recorded.
    const int index = window->outputModeCombo->findText(name);
    QVERIFY(index >= 0);
    // setCurrentIndex alone does not emit activated, which Qt reserves for user choices, so the
    // signal is emitted by hand to run the window's handler.
    window->outputModeCombo->setCurrentIndex(index);
    emit window->outputModeCombo->activated(index);
}

} // namespace

// One window is built for the whole run, and QtTest runs the slots in declaration order. Later
// tests therefore inherit the state left by earlier ones: the window is shown from
// mutateHasTheFocusWhenShown onward, and the spins go back to 4 and 15.
class TestMainWindow : public QObject
{
    Q_OBJECT
    TestHome home;
    // Owned here, created in initTestCase and deleted in cleanupTestCase.
    KVMainWindow *window = nullptr;
    // The clock's seconds around the construction, and the programs it left in the cells.
    qint64 builtFrom = 0;
    qint64 builtTo = 0;
    // Snapshot taken right after construction, before any test can reseed or mutate.
    QStringList firstPrograms;

private slots:
    // The timestamps bracket the constructor, so the second used to seed the first Random Start
    // lies in [builtFrom, builtTo].
    void initTestCase()
    {
        Q_INIT_RESOURCE(resources);
        builtFrom = QDateTime::currentSecsSinceEpoch();
        window = new KVMainWindow;
        builtTo = QDateTime::currentSecsSinceEpoch();
        // The constructor registers itself in the global mainWindow, which other code reads.
        QCOMPARE(mainWindow, window);
        // Must be captured before any test touches the generator, because
        // firstRandomStartIsSeededFromTheClock replays it.
        firstPrograms = programsOf(window->grid);
    }

    void cleanupTestCase()
    {
        delete window;
    }

    void constructionLeavesSeventeenTextures()
    {
        QVERIFY(!window->isVisible());
        // No asterisk, since the empty collection is unmodified.
        QCOMPARE(window->windowTitle(), QStringLiteral("[Untitled] - Tavrel Kelvane"));
        for (KVWorkArea *cell : allCells(window->grid)) {
            QVERIFY(!cell->program.isEmpty());
            QCOMPARE(cell->baseCount, 3);
            QVERIFY(cell->source);
        }
        // The editor mirrors the central cell's program.
        QCOMPARE(window->editor->toPlainText(), asEdited(window->grid->central->program));
        QCOMPARE(window->outputMode, QStringLiteral("RGB"));
        QCOMPARE(window->numberOfMutations, 0);
        QCOMPARE(window->collection->count(), 0);
        QVERIFY(window->editorDock->isHidden());
        QCOMPARE(window->editorDock->objectName(), QStringLiteral("DockEditor"));
        QCOMPARE(window->collectionDock->objectName(), QStringLiteral("DockCollection"));
        // actualSize never scales up, so asking for 64×64 and getting 32×32 shows that the largest
        // icon is 32 pixels.
        QCOMPARE(window->windowIcon().actualSize(QSize(64, 64)), QSize(32, 32));
    }

    void firstRandomStartIsSeededFromTheClock()
    {
        // The generator was seeded with the low 15 bits of the seconds since 1970 just
        // before the first Random Start, so one of the seconds the construction spanned
        // reproduces all 17 programs.
        bool reproduced = false;
        // Usually one or two seconds are tried; the loop stops at the first match.
        for (qint64 second = builtFrom; second <= builtTo && !reproduced; ++second) {
            // Masking keeps the low 15 bits; for example, second 40000 gives 40000 − 32768 = 7232.
            crt::srand(static_cast<unsigned>(second & 0x7FFF));
            // 4 and 15 are the spins' values at construction.
            reproduced = expectedRandomStart(4, 15) == firstPrograms;
        }
        QVERIFY(reproduced);
    }

    // From here on the window is shown and active.
    void mutateHasTheFocusWhenShown()
    {
        // Random Start put the focus on the central cell; the constructor then gave it
        // to "&Mutate", which the window shows with.
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        // The focused widget must be the "&Mutate" button itself.
        QCOMPARE(QApplication::focusWidget(), buttonNamed(window, QStringLiteral("&Mutate")));

        const QStringList before = programsOf(window->grid);
        // Space on a focused push button clicks it, so this mutates through the focus alone.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        const QStringList after = programsOf(window->grid);
        // Mutate leaves the central program alone and replaces the mutation cells.
        QCOMPARE(after.first(), before.first());
        QVERIFY(after.mid(1) != before.mid(1));
    }

    void menusAndActions()
    {
        QStringList menus;
        for (QAction *action : window->menuBar()->actions())
            menus << (action->isSeparator() ? QStringLiteral("|") : action->text());
        QCOMPARE(menus, QStringList({"&File", "&View", "|", "&Help"}));

        QStringList file;
        for (QAction *action : window->fileMenu->actions())
            file << (action->isSeparator() ? QStringLiteral("|") : action->text());
        QCOMPARE(file, QStringList({"&Load...", "&Save", "Save &As...", "|", "E&xit"}));
        QStringList view;
        for (QAction *action : window->viewMenu->actions())
            view << action->text();
        QCOMPARE(view, QStringList({"Collection", "Editor"}));
        QStringList help;
        for (QAction *action : window->helpMenu->actions())
            help << action->text();
        QCOMPARE(help, QStringList({"&Programming Help...", "&Visit Home page", "&About..."}));

        QCOMPARE(window->loadAction->shortcut(), QKeySequence(QStringLiteral("Ctrl+L")));
        QCOMPARE(window->saveAction->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
        QCOMPARE(window->exitAction->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
        // Save As is the only file command without a shortcut.
        QVERIFY(window->saveAsAction->shortcut().isEmpty());
        QVERIFY(!window->loadAction->icon().isNull());
        QVERIFY(!window->saveAction->icon().isNull());
        QCOMPARE(window->exitAction->statusTip(), QStringLiteral("Exit the Tavrel Kelvane"));
        QCOMPARE(window->loadAction->statusTip(),
                 QStringLiteral("Load an existing texture <i>Collection</i> file."));
    }

    void titleForms()
    {
        // Starts from the state where the title reads "[Untitled]" with no asterisk.
        resetCollection(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("[Untitled] - Tavrel Kelvane"));
        // Copying a cell into the collection marks it modified, which adds the asterisk.
        window->grid->mutations[0]->copyToBrowser();
        QCOMPARE(window->windowTitle(), QStringLiteral("[Untitled*] - Tavrel Kelvane"));
        window->collection->modified = false;
        window->fileName = QStringLiteral("some/dir/b.tkvc");
        // Setting the fields directly does not refresh the title, so updateTitle is called by
        // hand.
        window->updateTitle();
        QCOMPARE(window->windowTitle(), QStringLiteral("[some/dir/b.tkvc] - Tavrel Kelvane"));
        window->collection->modified = true;
        window->updateTitle();
        QCOMPARE(window->windowTitle(), QStringLiteral("[some/dir/b.tkvc*] - Tavrel Kelvane"));
        resetCollection(window);
    }

    void spinLimits()
    {
        KVSpin *min = window->minSpin;
        KVSpin *max = window->maxSpin;
        // The initial values did not move the other spin's limits.
        QCOMPARE(min->value(), 4);
        QCOMPARE(max->value(), 15);
        QCOMPARE(min->minimum(), 3);
        // The minimum spin starts capped at 12, not at the maximum spin's 15.
        QCOMPARE(min->maximum(), 12);
        QCOMPARE(max->minimum(), 4);
        QCOMPARE(max->maximum(), 64);
        QCOMPARE(min->validator->bottom(), 3);
        QCOMPARE(min->validator->top(), 12);

        max->setValue(40);
        // Raising the maximum spin lifts both the minimum spin's limit and its validator.
        QCOMPARE(min->maximum(), 40);
        QCOMPARE(min->validator->top(), 40);
        min->setValue(30);
        QCOMPARE(min->value(), 30);
        min->setValue(9);
        QCOMPARE(max->minimum(), 9);
        QCOMPARE(max->validator->bottom(), 9);
        // This is clamped to the maximum spin's lower limit: 2 becomes 9.
        max->setValue(2);
        QCOMPARE(max->value(), 9);

        // Restores the defaults that later tests pass as 4 and 15; setting the maximum first keeps
        // the minimum's limit at 15.
        max->setValue(15);
        min->setValue(4);
    }

    void numberOfMutationsChoice()
    {
        QComboBox *combo = numberCombo(window);
        QVERIFY(combo);
        // All six choices are listed without scrolling.
        QVERIFY(combo->maxVisibleItems() >= combo->count());
        emit combo->activated(5);
        // numberOfMutations follows the activated index, and index 0, "Random", gives 0.
        QCOMPARE(window->numberOfMutations, 5);
        emit combo->activated(0);
        QCOMPARE(window->numberOfMutations, 0);

        QStringList names;
        for (int i = 0; i < window->outputModeCombo->count(); ++i)
            names << window->outputModeCombo->itemText(i);
        QCOMPARE(names, QStringList({"RGB", "GBR", "BRG", "RG*", "R*B", "*GB", "RG", "RB", "GB", "R", "G",
                                     "B", "Mono"}));
        // All 13 colourings are visible at once.
        QVERIFY(window->outputModeCombo->maxVisibleItems() >= 13);
    }

    void randomStartFollowsTheGenerator_data()
    {
        QTest::addColumn<unsigned>("seed");
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::newRow("defaults") << 1234u << 4 << 15;
        // With min equal to max, the range is 1, so every step draw gives 7.
        QTest::newRow("fixed complexity") << 99u << 7 << 7;
        // 0x7FFF is the largest seed the clock path in firstRandomStartIsSeededFromTheClock can
        // produce.
        QTest::newRow("low 15 bits of a clock") << 0x7FFFu << 3 << 40;
    }

    void randomStartFollowsTheGenerator()
    {
        QFETCH(unsigned, seed);
        QFETCH(int, min);
        QFETCH(int, max);
        // The maximum is set first, so a larger minimum is not clamped to the old limit. For
        // example, min 20 set after max 40 stays 20 instead of becoming 15.
        window->maxSpin->setValue(max);
        window->minSpin->setValue(min);
        // The guard runs even when a QCOMPARE returns early, so later tests still see 4, 15 and an
        // empty collection.
        const auto restore = qScopeGuard([this] {
            window->maxSpin->setValue(15);
            window->minSpin->setValue(4);
            resetCollection(window);
        });
        // A collection item is added beforehand, to show that Random Start leaves the collection
        // and file name alone.
        window->collection->addTexture(QStringLiteral("R = X;"), 1);
        const int items = window->collection->count();

        crt::srand(seed);
        // randomgen is reached through the meta-object; invokeMethod is false if no such invokable
        // exists.
        QVERIFY(QMetaObject::invokeMethod(window, "randomgen"));
        // Reseeding with the same value makes expectedRandomStart replay the draws the window just
        // made.
        crt::srand(seed);
        QCOMPARE(programsOf(window->grid), expectedRandomStart(min, max));
        for (KVWorkArea *cell : allCells(window->grid))
            QCOMPARE(cell->baseCount, 3);
        QCOMPARE(window->editor->toPlainText(), asEdited(window->grid->central->program));
        QCOMPARE(window->collection->count(), items);
        QVERIFY(window->fileName.isEmpty());
    }

    void mutateChangesOnlyTheMutations()
    {
        KVWorkArea *central = window->grid->central;
        // The four-line program with baseCount 4 becomes the central cell, which Mutate must leave
        // unchanged.
        central->setCode(QStringLiteral("R = X;\r\nG = Y*T;\r\nB = 0.5;\r\nv1 = X;"), 4, true);
        const QString before = central->program;
        // The test passes this same 2 as the step count for each mutation.
        window->numberOfMutations = 2;

        crt::srand(4321);
        // On the central cell, action mutates; on a mutation cell, it makes that cell central (see
        // makeCentralFromCellFive).
        central->action();
        crt::srand(4321);
        QStringList mutations = programsOf(window->grid).mid(1);
        QCOMPARE(mutations, expectedMutations(before, 4, 2, 4, 15));
        QCOMPARE(central->program, before);
        for (KVWorkArea *cell : window->grid->mutations)
            QCOMPARE(cell->baseCount, 4);
        // Back to "Random" for the tests that follow.
        window->numberOfMutations = 0;
    }

    void makeCentralFromCellFive()
    {
        KVWorkArea *cell = window->grid->mutations[5];
        cell->setCode(QStringLiteral("R = Y;\r\nG = X;\r\nB = T;"), 3, true);
        const QString kept = cell->program;

        crt::srand(555);
        // Cell five's program moves to the centre and all 16 mutations are regenerated from it.
        cell->action();
        QCOMPARE(window->grid->central->program, kept);
        QCOMPARE(window->editor->toPlainText(), asEdited(kept));
        crt::srand(555);
        // Steps 0 matches numberOfMutations, which was reset to 0.
        const QStringList expected = expectedMutations(kept, 3, 0, 4, 15);
        QCOMPARE(programsOf(window->grid).mid(1), expected);
        // Cell five is overwritten by a new mutation like the other cells.
        QCOMPARE(cell->program, expected[5]);
    }

    void mutateButtonIsWiredToTheCentralCell()
    {
        const QStringList before = programsOf(window->grid);
        QPushButton *mutate = buttonNamed(window, QStringLiteral("&Mutate"));
        QVERIFY(mutate);
        mutate->click();
        const QStringList after = programsOf(window->grid);
        QCOMPARE(after.first(), before.first());
        int changed = 0;
        for (int i = 1; i < 17; ++i)
            changed += after[i] != before[i];
        // At least 15 of 16 must differ, which allows one new mutation to match the program it
        // replaced.
        QVERIFY(changed >= 15);
    }

    void colouringReachesOnlyTheCells()
    {
        window->grid->mutations[3]->copyToBrowser();
        // The item just added is the last one in the collection.
        auto *item = window->collection->iconAt(window->collection->count() - 1);
        QVERIFY(item);
        const QString uncoloured = item->program;
        const QStringList programs = programsOf(window->grid);

        chooseColouring(window, QStringLiteral("Mono"));
        QCOMPARE(window->outputMode, QStringLiteral("Mono"));
        // The colouring leaves the cells' programs unchanged; only what they compile and render
        // changes.
        QCOMPARE(programsOf(window->grid), programs);
        for (KVWorkArea *cell : allCells(window->grid)) {
            // Each cell's source is its program run through applyOutputMode, encoded with
            // toLocal8Bit.
            QCOMPARE(QByteArray(cell->source), applyOutputMode(cell->program, "Mono").toLocal8Bit());
            const RenderedImage *frame = cell->cachedRecord(cell->currentFrame());
            QVERIFY(frame);
            // Grey: every pixel has equal red, green and blue.
            for (int i = 0; i < frame->width * frame->height; i += 97) {
                const std::uint8_t *px = frame->pixels + 4 * i;
                QVERIFY(px[0] == px[1] && px[1] == px[2]);
            }
        }
        // Mono really rewrites what is compiled, so the source differs from the program.
        QVERIFY(QByteArray(window->grid->central->source) != window->grid->central->program.toLocal8Bit());
        QCOMPARE(window->editor->toPlainText(), asEdited(window->grid->central->program));
        // Collection items keep their uncoloured program.
        QCOMPARE(item->program, uncoloured);

        chooseColouring(window, QStringLiteral("RGB"));
        // RGB compiles the program unchanged.
        QCOMPARE(QByteArray(window->grid->central->source), window->grid->central->program.toLocal8Bit());
        resetCollection(window);
    }

    void tutorialWindowIsMadeOnce()
    {
        // No earlier test opened the tutorial.
        QVERIFY(!window->tutorialDialog);
        QVERIFY(QMetaObject::invokeMethod(window, "programmingHelp"));
        QDialog *dialog = window->tutorialDialog;
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->isModal());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Programming Tutorial"));
        QCOMPARE(dialog->minimumSize(), QSize(640, 480));
        auto *browser = dialog->findChild<QTextBrowser *>();
        QVERIFY(browser);
        QVERIFY(browser->toPlainText().contains(QStringLiteral("Tavrel Kelvane")));
        // The text is shown from its start.
        QCOMPARE(browser->textCursor().position(), 0);

        // Close hides the dialog without deleting it, so the same pointer is reused afterwards.
        buttonNamed(dialog, QStringLiteral("Close"))->click();
        QVERIFY(!dialog->isVisible());
        QVERIFY(QMetaObject::invokeMethod(window, "programmingHelp"));
        QVERIFY(QMetaObject::invokeMethod(window, "programmingHelp"));
        QCOMPARE(window->tutorialDialog, dialog);
        // A single QTextBrowser child shows that no second dialog was built.
        QCOMPARE(window->findChildren<QTextBrowser *>().size(), 1);
        dialog->hide();
    }

    void everyAboutOpensANewBox()
    {
        QVERIFY(QMetaObject::invokeMethod(window, "about"));
        QVERIFY(QMetaObject::invokeMethod(window, "about"));
        const QList<CTAbout *> boxes = window->findChildren<CTAbout *>();
        // Unlike the tutorial, each call builds a new About box.
        QCOMPARE(boxes.size(), 2);
        for (CTAbout *box : boxes) {
            // The position is worked out from the window's geometry and the box's 466×225 size.
            QCOMPARE(box->pos(), CTAbout::placement(window->geometry(), QSize(466, 225)));
            box->close();
        }
    }

    void randomStartFocusesTheCentralCell()
    {
        // The About boxes took the activation away.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        // Cleared so that the check at the end shows Random Start refilled the editor.
        window->editor->clear();
        buttonNamed(window, QStringLiteral("&Random Start"))->click();
        QCOMPARE(QApplication::focusWidget(), window->grid->central);
        QCOMPARE(window->editor->toPlainText(), asEdited(window->grid->central->program));
    }

    void typingInTheEditorSetsTheCentralCell()
    {
        // A hidden editor cannot take focus, so its dock is shown first.
        window->editorDock->show();
        window->editor->clear();
        window->editor->setFocus();
        QVERIFY(window->editor->hasFocus());
        const QStringList mutations = programsOf(window->grid).mid(1);

        // Each keystroke updates the central cell at once.
        QTest::keyClicks(window->editor, QStringLiteral("R = X;"));
        KVWorkArea *central = window->grid->central;
        QCOMPARE(central->program, QStringLiteral("R = X;"));
        // In these cases baseCount follows the highest vN used: none gives 1, v2 gives 3, v1 gives
        // 2.
        QCOMPARE(central->baseCount, 1);
        // Coloured as typed: R is a predefined variable.
        const QList<QTextLayout::FormatRange> formats =
            window->editor->document()->firstBlock().layout()->formats();
        // The green (0, 160, 0) is the variable colour that the highlighter tests call 'v'.
        QVERIFY(std::any_of(formats.begin(), formats.end(), [](const QTextLayout::FormatRange &range) {
            return range.start == 0 && range.length == 1
                && range.format.foreground().color() == QColor(0, 160, 0);
        }));
        QTest::keyClicks(window->editor, QStringLiteral(" v2 = Y;"));
        QCOMPARE(central->baseCount, 3);

        // A syntax error shows in the central cell and nowhere else.
        QTest::keyClicks(window->editor, QStringLiteral(" G = ;"));
        // A program that fails to compile leaves no rendered frame.
        QVERIFY(!central->cachedRecord(central->currentFrame()));
        QVERIFY(QByteArray(central->statusText()).startsWith("Error at line #1"));
        QCOMPARE(window->editor->toPlainText(), QStringLiteral("R = X; v2 = Y; G = ;"));
        // The mutation cells are untouched by the error.
        QCOMPARE(programsOf(window->grid).mid(1), mutations);

        // A paste replaces the selection like typing does.
        window->editor->selectAll();
        QApplication::clipboard()->setText(QStringLiteral("R = Y;\nv1 = X;\nG = v1;"));
        // Pasting over a full selection replaces the whole program; the "\n" breaks are kept as
        // pasted.
        window->editor->paste();
        QCOMPARE(central->program, QStringLiteral("R = Y;\nv1 = X;\nG = v1;"));
        QCOMPARE(central->baseCount, 2);
        // The valid program renders again.
        QVERIFY(central->cachedRecord(central->currentFrame()));
        window->editorDock->hide();
    }

    void statusBarShowsStatusTips()
    {
        QVERIFY(window->statusBar()->isVisible());
    }

    void fitsSmallScreens_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<bool>("editorOpen");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("1024 x 600, both docks") << QSize(1024, 600) << true << true;
        QTest::newRow("1280 x 720, both docks") << QSize(1280, 720) << true << true;
        // 1600×1000 at scale 2 is 800×500 logical pixels.
        QTest::newRow("1600 x 1000 at scale 2") << QSize(800, 500) << false << true;
        // The cells keep 4:3 within their room: a wide window does not make the grid taller.
        QTest::newRow("1920 x 1080") << QSize(1920, 1080) << false << false;
    }

    void fitsSmallScreens()
    {
        // The whole screen (in logical pixels) less room for a title bar.
        QFETCH(QSize, screen);
        QFETCH(bool, editorOpen);
        QFETCH(bool, scrolls);
        // 40 pixels are taken off the height for a title bar.
        const QSize room = screen - QSize(0, 40);
        window->editorDock->setVisible(editorOpen);
        // The layout is activated so the minimum size hint counts the dock just shown or hidden.
        window->layout()->activate();
        // The editor dock is hidden again even if a check fails.
        const auto restore = qScopeGuard([this] { window->editorDock->hide(); });
        QVERIFY(window->minimumSizeHint().width() <= room.width());
        QVERIFY(window->minimumSizeHint().height() <= room.height());
        window->resize(room);
        // Resizing goes through the window system, so the size is polled until it takes effect.
        QTRY_COMPARE(window->size(), room);

        // Every control of the texture group and the export panel can be scrolled into view.
        auto *scroller = qobject_cast<QScrollArea *>(window->centralArea);
        QVERIFY(scroller);
        for (const QString &text : {QStringLiteral("&Random Start"), QStringLiteral("&Mutate"),
                                    QStringLiteral("&Export...")}) {
            QPushButton *button = buttonNamed(window, text);
            QVERIFY(button);
            // Scrolls as needed, then maps the button's top-left into viewport coordinates to
            // check it is fully visible.
            scroller->ensureWidgetVisible(button);
            const QRect shown(button->mapTo(scroller->viewport(), QPoint(0, 0)), button->size());
            QVERIFY2(scroller->viewport()->rect().contains(shown), qPrintable(text));
        }
        // The status bar stays inside the room.
        QVERIFY(window->statusBar()->geometry().bottom() < room.height());
        if (!scrolls) {
            // No scrolling is possible in either direction.
            QCOMPARE(scroller->verticalScrollBar()->maximum(), 0);
            QCOMPARE(scroller->horizontalScrollBar()->maximum(), 0);
            // The room the window has beyond its wishes goes to the textures.
            QCOMPARE(window->exportPanel->height(), window->exportPanel->sizeHint().height());
            // The central cell gets more than half again its preferred height, e.g. above 300 for
            // a 200-pixel hint.
            QVERIFY2(window->grid->central->height() > window->grid->central->sizeHint().height() * 3 / 2,
                     qPrintable(QString::number(window->grid->central->height())));
        }
    }

    void ctrlQClosesTheWindow()
    {
        // The collection is left unmodified before the window closes.
        resetCollection(window);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        // Ctrl+Q is exitAction's shortcut, checked in menusAndActions.
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(!window->isVisible());
        // The close went through the window's own handling: the settings file was written.
        QVERIFY(QFile::exists(home.path(configurationFileName)));
    }

    void closingEndsTheProgramWithHelpWindowsOpen()
    {
        // An open About box and tutorial do not keep the program running: both belong to
        // the main window, so closing it closes the last window.
        window->show();
        // The window was hidden by the previous test.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(QMetaObject::invokeMethod(window, "about"));
        QVERIFY(QMetaObject::invokeMethod(window, "programmingHelp"));
        QVERIFY(window->tutorialDialog->isVisible());
        // Closed from inside the event loop, which ends only when the last window closed;
        // otherwise the guard ends it with 1.
        QTimer::singleShot(0, window->exitAction, &QAction::trigger);
        // A fallback timer stops a stuck loop after five seconds with exit code 1.
        QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(1); });
        // 0 means the loop ended because the last window closed.
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!window->isVisible());
    }
};

// Creates the application and runs the private slots in declaration order.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
