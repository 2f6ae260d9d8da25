/*
 * Drives a ManualScheduler and the default GLib context until `done()` holds. Scheduled tasks go
 * first. While transfers are active it polls GLib, sleeping 200 µs between idle polls and
 * advancing the scheduler by one task after 200 idle polls. Otherwise it drains GLib and steps the
 * scheduler, stopping when nothing remains.
 */
#include "tests/support/virtual_loop.hpp"

#include <glib.h>

namespace parvel::testsupport {

void driveVirtualLoop(core::ManualScheduler& scheduler, core::HttpClient& http,
                      const std::function<bool()>& done) {
    int quiet = 0;
    while (!done()) {
        if (scheduler.runUntilIdle() > 0)
            continue;
        if (http.activeTransfers() > 0) {
            if (g_main_context_iteration(nullptr, FALSE)) {
                quiet = 0;
            } else if (++quiet > 200) {
                scheduler.runNext(); // a timer of the transfer itself
                quiet = 0;
            } else {
                g_usleep(200);
            }
            continue;
        }
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (!scheduler.runNext())
            break;
    }
}

} // namespace parvel::testsupport
