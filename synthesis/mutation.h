#pragma once
// Random texture programs and their mutation.

#include "synthesis/textureprogram.h"

// A program of n initial statements for "R", "G", "B", "v1", "v2", ...
TextureProgram randomBaseProgram(int n);

// Mutates `source` by a number of random steps (below 1: a random count of 1 to 5), each of
// which deletes, rewrites or appends one statement while steering the statement count into
// minCount..maxCount. With timeWanted the steps favour statements that read T.
// The source is not changed.
TextureProgram mutateProgram(const TextureProgram &source, int baseCount, int steps,
                             int minCount, int maxCount, bool timeWanted);

// True when the text contains a capital "T" anywhere.
bool usesTime(const TextureProgram &program);
