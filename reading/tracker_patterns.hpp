#pragma once
// The two patterns of a one-pixel image, shared by tracker stripping and the tracker count.
// They match a size of exactly 1 (width="1", height='1px', style "width:1px"), never 100% or
// 120, and never a line-height.

#include "core/regex.hpp"

namespace parvel::reading {

const core::Regex& onePixelSizePattern();
const core::Regex& onePixelStylePattern();

} // namespace parvel::reading
