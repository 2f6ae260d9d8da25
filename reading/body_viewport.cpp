/*
 * Translates viewport names to and from the enum and turns a measured content height into a frame
 * height; frameHeight takes its caps from heightLimits, and only Compact and Forward have any.
 */
#include "reading/body_viewport.hpp"

#include <algorithm>
#include <cmath>

namespace parvel::reading {

std::optional<Viewport> parseViewport(std::string_view text) {
    if (text == "reading")
        return Viewport::Reading;
    if (text == "compact")
        return Viewport::Compact;
    if (text == "forward")
        return Viewport::Forward;
    if (text == "thread")
        return Viewport::Thread;
    return std::nullopt;
}

std::string_view viewportName(Viewport viewport) {
    switch (viewport) {
    case Viewport::Compact:
        return "compact";
    case Viewport::Forward:
        return "forward";
    case Viewport::Thread:
        return "thread";
    case Viewport::Reading:
        // Reading falls out of the switch, so the name after it also covers any value outside the
        // four.
        break;
    }
    return "reading";
}

HeightLimits heightLimits(Viewport viewport) {
    switch (viewport) {
    case Viewport::Compact:
        return {100, 0.42, 520};
    case Viewport::Forward:
        return {120, 0.55, 720};
    default:
        return {120, std::nullopt, std::nullopt};
    }
}

int frameHeight(std::optional<int> contentHeight, int windowInnerHeight, Viewport viewport) {
    const HeightLimits limits = heightLimits(viewport);
    if (!contentHeight)
        return limits.minimum;
    int height = std::max(*contentHeight + 8, limits.minimum);
    // Example, Compact with content 600 and window 1000: 608, then capped by min(420, 520) = 420.
    if (limits.maxWindowFraction && limits.maxPixels) {
        const double byWindow = *limits.maxWindowFraction * windowInnerHeight;
        const int maximum = static_cast<int>(std::min(byWindow, double(*limits.maxPixels)));
        // The minimum outranks the cap: a 200 px window gives Compact 84, raised to 100.
        height = std::min(height, std::max(maximum, limits.minimum));
    }
    return height;
}

} // namespace parvel::reading
