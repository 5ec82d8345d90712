#pragma once
// Where a dialog of the export opens: over the middle of the window it belongs to, whole on
// that window's screen.

class QWidget;

// Puts a dialog that is about to be shown over the middle of `owner`'s window, whole on that
// window's screen. The toolkit's own placement guesses the frame and keeps only the inside of
// the dialog on the screen, so a title bar could end up above it.
void centreOverWindow(QWidget *dialog, const QWidget *owner);
