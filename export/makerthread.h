#pragma once
// A render worker: renders one frame of a texture program on a thread of its own, so that
// an export renders several frames at once, ahead of its writer.
// A worker serves exactly one frame and is never reused.

#include <QThread>

struct RenderedImage;

class KVMakerThread : public QThread
{
public:
    KVMakerThread(const char *text, double t, int width, int height);
    ~KVMakerThread() override;

    // Keeps a private copy of the text, so the cell it came from may change meanwhile.
    void setJob(const char *text, double t, int width, int height);

    // Written by run() on the worker's thread; read only after isFinished() returned true.
    char *jobText = nullptr;               // own copy (malloc); null when it could not be made
    RenderedImage *jobResult = nullptr;    // the frame, handed to waitRenderJob's caller
    char jobError[256] = {};               // the render's failure reason, empty on success
    double jobTime = 0.0;
    int jobWidth = 0;
    int jobHeight = 0;
    int jobThreads = 0; // engine threads for the frame; 0 lets the work decide

protected:
    // Draws random numbers from this thread's own generator, which a new thread starts
    // as if seeded with 1: the worker never seeds it.
    void run() override;
};

// Makes a worker for one frame and starts it at the priority of the calling thread.
KVMakerThread *startRenderJob(const char *text, double t, int width, int height, int threads = 0);

// Waits for the worker while keeping the GUI thread's events flowing (up to 50 ms of
// events, then up to 50 ms of waiting, until it has finished), copies its failure reason into errorText
// (at least 256 bytes; may be null), deletes it and returns its frame (null when none).
// A null worker gives null and "Render data passed is NULL".
RenderedImage *waitRenderJob(KVMakerThread *worker, char *errorText);
