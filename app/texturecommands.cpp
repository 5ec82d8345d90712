// The main window's slots that turn the user's choices into programs on the grid's cells.

#include "mainwindow.h"

#include "previewwindow.h"
#include "spin.h"
#include "workarea.h"

#include "crt/random.h"
#include "synthesis/mutation.h"

#include <QComboBox>
#include <QPlainTextEdit>

namespace {

// One random texture: a mutated base program, retried with time forced in while it
// still shows a still picture. The order of the draws is fixed: base program first,
// then the step count.
TextureProgram randomTexture(int min, int max, int timeRetries)
{
    const int span = max - min + 1;
    const TextureProgram base = randomBaseProgram(3);
    const int steps = min + crt::rand() % span;
    TextureProgram p = mutateProgram(base, 3, steps, min, max, false);
    for (int i = 0; i < timeRetries && !usesTime(p); ++i)
        p = mutateProgram(p, 3, 1, min, max, true);
    return p;
}

} // namespace

void KVMainWindow::randomgen()
{
    const int min = minSpin->value();
    const int max = qMax(maxSpin->value(), min);

    KVWorkArea::RenderTogether together;
    grid->central->setCode(randomTexture(min, max, 1), 3, true);
    for (KVWorkArea *cell : grid->mutations)
        cell->setCode(randomTexture(min, max, 2), 3, true);
    grid->central->setFocus(Qt::OtherFocusReason);
}

void KVMainWindow::textChanged()
{
    // Text a cell puts into the editor arrives while the editor has no focus: ignore it.
    if (!editor->hasFocus())
        return;
    grid->central->setCodeFromText(editor->toPlainText(), false);
}

void KVMainWindow::mutationChanged(int index)
{
    numberOfMutations = index;
}

void KVMainWindow::outputChanged(int)
{
    outputMode = outputModeCombo->currentText();
    KVWorkArea *central = grid->central;
    KVWorkArea::RenderTogether together;
    central->setCode(central->program, central->baseCount, true);
    for (KVWorkArea *cell : grid->mutations)
        cell->setCode(cell->program, cell->baseCount, true);
}
