#pragma once
// Colouring modes: extra statements after a program that rearrange, combine or clear
// the outputs R, G and B.

#include "synthesis/textureprogram.h"

#include <QStringList>

// The colouring names in the order the "Coloring" choice lists them; "RGB" first.
QStringList outputModeNames();

// The program followed at once by the statements of the colouring; "RGB" and unknown
// names append nothing.
TextureProgram applyOutputMode(const TextureProgram &program, const QString &outputMode);
