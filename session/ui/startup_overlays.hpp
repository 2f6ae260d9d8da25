#pragma once
// The two overlays of connecting a mailbox, drawn over everything from the UI state: the
// announcement of the provider's sign-in, and the import with its progress. At most one shows.

#include "frame/state/ui_state.hpp"

#include <string>

namespace parvel::session::ui {

// The region's inner HTML: empty when neither overlay is shown.
std::string startupOverlaysHtml(const frame::UiState& state);

} // namespace parvel::session::ui
