#pragma once

#include <QPixmap>
#include <QString>

// Renders `program` (uncoloured, passed to the engine in UTF-8) at T = 0 into a width x height
// pixmap that shows like a cell (frame row 0 at the bottom). A null pixmap when the program does
// not compile or the frame cannot be allocated.
QPixmap renderTexturePixmap(const QString &program, int width, int height);
