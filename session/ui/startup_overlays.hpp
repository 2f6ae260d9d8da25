#pragma once
// The two overlays of connecting a mailbox, drawn over everything from the UI state: the
// announcement of the provider's sign-in, and the import with its progress. At most one shows.

#include "core/html_builder.hpp"
#include "frame/engine/view.hpp"
#include "frame/state/ui_store.hpp"

#include <string>

namespace parvel::session::ui {

// Draws nothing when neither overlay is shown.
void startupOverlays(core::HtmlBuilder& out, const frame::UiState& state);
std::string startupOverlaysHtml(const frame::UiState& state);

class StartupOverlays final : public frame::View {
public:
    explicit StartupOverlays(const frame::UiStore& ui) : ui_(ui) {}
    void render(frame::Canvas& out) const override { startupOverlays(out, ui_.state()); }

private:
    const frame::UiStore& ui_;
};

} // namespace parvel::session::ui
