#pragma once
// Drives code that mixes real loopback HTTP with virtual time: the GLib loop carries the
// transfers, the manual scheduler the timers. Timers fire only when no request is in flight and
// nothing else is ready, so a test's clock never runs ahead of an answer that is on its way.

#include "core/http_client.hpp"
#include "core/manual_scheduler.hpp"

#include <functional>

namespace parvel::testsupport {

// Runs until `done`, or until nothing is left to wait for.
void driveVirtualLoop(core::ManualScheduler& scheduler, core::HttpClient& http,
                      const std::function<bool()>& done);

} // namespace parvel::testsupport
