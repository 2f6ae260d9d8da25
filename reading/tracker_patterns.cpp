/*
 * Builds each one-pixel image pattern once, as a function-local static compiled case-insensitive,
 * and returns that same regex on every call, so stripping and counting match the same images.
 */
#include "reading/tracker_patterns.hpp"

namespace parvel::reading {

const core::Regex& onePixelSizePattern() {
    static const core::Regex pattern(
        R"(<img\b[^>]*?\s(?:width|height)\s*=\s*(["']?)1(?:px)?\1(?=[\s/>])[^>]*>)",
        core::RegexFlag::CaseInsensitive);
    return pattern;
}

const core::Regex& onePixelStylePattern() {
    static const core::Regex pattern(
        R"(<img\b[^>]*?\sstyle\s*=\s*(["'])(?:[^"']*?[;\s])?(?:width|height)\s*:\s*1px\b[^"']*\1[^>]*>)",
        core::RegexFlag::CaseInsensitive);
    return pattern;
}

} // namespace parvel::reading
