#pragma once
// The product's interface: runs the start-up sequence and draws the root.

#include "frame/app/app_services.hpp"
#include "frame/engine/view_connection.hpp"

namespace parvel::frame {

// `services` is shared by every run of the process and must outlive the run.
std::unique_ptr<InterfaceRun> startParvelInterface(RunContext context, AppServices& services);

} // namespace parvel::frame
