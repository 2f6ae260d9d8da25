#pragma once
// What the root shows until sign-in and the main shell take its place.

#include "frame/engine/host_services.hpp"
#include "frame/engine/region.hpp"

namespace parvel::frame {

void renderRootPlaceholder(RegionWriter& out, Surface surface);

} // namespace parvel::frame
