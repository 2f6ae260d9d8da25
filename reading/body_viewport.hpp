#pragma once
// Where a mail body is shown decides how tall its frame may grow.

#include <optional>
#include <string_view>

namespace parvel::reading {

enum class Viewport { Reading, Compact, Forward, Thread };

struct HeightLimits {
    int minimum = 120;
    std::optional<double> maxWindowFraction; // of the window's inner height
    std::optional<int> maxPixels;
};

// "reading", "compact", "forward", "thread"; nothing for any other text.
std::optional<Viewport> parseViewport(std::string_view text);
std::string_view viewportName(Viewport viewport);
HeightLimits heightLimits(Viewport viewport);

// The frame height for a measured content height (the larger scroll height of html and body):
// 8 px more, clamped by the limits; the minimum while nothing was measured.
int frameHeight(std::optional<int> contentHeight, int windowInnerHeight, Viewport viewport);

} // namespace parvel::reading
