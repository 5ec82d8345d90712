#pragma once
// Weaving the two fields of an interlaced frame: each field is rendered as a frame of its own
// time, and every second row of the earlier one is copied into the later one.

struct RenderedImage;

// Copies every second row of source into target: the odd rows for upper field first, the
// even rows for lower field first (row 0 is the bottom line). Rows the source lacks are left.
void interlaceFields(RenderedImage *target, const RenderedImage *source, bool lowerFieldFirst);
