// The kept storage: the frames' storage given back, and lent again.
#include "language/scratchlease.h"

#include "crt/processors.h"

#include <mutex>

namespace blocks {

namespace {

struct Kept {
    std::mutex mutex;
    // As many as the processors the process may use, and one for the thread that waits
    // on them: more frames than that at once are rare, and each keeps a few megabytes.
    const std::size_t most = static_cast<std::size_t>(crt::usableProcessors()) + 1;
    std::vector<std::unique_ptr<Scratch>> free;
    Kept() { free.reserve(most); } // so that giving one back never allocates
};

Kept &keptScratch()
{
    static Kept kept;
    return kept;
}

} // namespace

ScratchLease::ScratchLease()
{
    Kept &kept = keptScratch();
    {
        std::lock_guard<std::mutex> lock(kept.mutex);
        if (!kept.free.empty()) {
            held_ = std::move(kept.free.back());
            kept.free.pop_back();
        }
    }
    if (!held_)
        held_ = std::make_unique<Scratch>();
}

ScratchLease::~ScratchLease()
{
    Kept &kept = keptScratch();
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (kept.free.size() < kept.most)
        kept.free.push_back(std::move(held_));
    // Else more frames rendered at once than are kept: this one's storage goes.
}

} // namespace blocks
