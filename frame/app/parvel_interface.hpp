#pragma once
// The product's interface: runs the start-up sequence and draws the root.

#include "frame/engine/view_connection.hpp"

namespace parvel::frame {

std::unique_ptr<InterfaceRun> startParvelInterface(RunContext context);

} // namespace parvel::frame
