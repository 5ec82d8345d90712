#pragma once
// Begins a writer as the export panel does: its own questions first (answered by whatever
// plays the user in the test), then begin() with what was chosen. False on a cancel, or when
// begin fails.

#include "baseexporter.h"

inline bool beginChosen(BaseExporter &writer, QWidget *parent, const QString &path)
{
    const SettingsAnswer answer = writer.chooseSettings(parent);
    return answer.chosen && writer.begin(*answer.chosen, path);
}
