#pragma once
// Weaving the two fields of an interlaced frame: each field is rendered as a frame of its own
// time, and every second row of the earlier one is copied into the later one.

struct RenderedImage;

// Copies every second row of source into target: the odd rows for upper field first, the
// even rows for lower field first (row 0 is the bottom line). Rows the source lacks are left.
void interlaceFields(RenderedImage *target, const RenderedImage *source, bool lowerFieldFirst);

// The field that a frame woven with the field setting `fields` (0 none, 1 upper field first, 2
// lower field first) shows first at this height, as a movie names it: 1 the top field (the
// one with the top line), 2 the bottom field, 0 none. The setting picks rows counted from the
// bottom line, which at an odd height belong to the other field.
int shownFieldOrder(int fields, int height);
