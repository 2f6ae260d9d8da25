#pragma once
// Remembers what the client shows and turns a fresh render into the smallest patch: regions
// whose HTML is unchanged are not sent again, and of a region that changed, the blocks the
// client already holds unchanged are named instead of sent (a scroll step of a long list sends
// the rows that came into view, not all of them).

#include "frame/engine/patch.hpp"

namespace parvel::frame {

class RegionDiff {
public:
    // Fills `patch.layout` and `patch.regions` from the new render and remembers it as sent.
    void diff(std::vector<Region>&& next, Patch& patch);
    // Forgets what was sent: the next diff sends everything (a new page).
    void reset() { sent_.clear(); }

private:
    std::vector<Region> sent_;
};

} // namespace parvel::frame
