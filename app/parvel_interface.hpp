#pragma once
// The product's interface: runs the start-up sequence and draws the root.

#include "app/app_services.hpp"
#include "frame/engine/view_connection.hpp"

namespace parvel::app {

// `services` is shared by every run of the process and must outlive the run.
std::unique_ptr<frame::InterfaceRun> startParvelInterface(frame::RunContext context,
                                                          AppServices& services);

} // namespace parvel::app
