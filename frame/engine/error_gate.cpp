#include "frame/engine/error_gate.hpp"

#include "core/html_builder.hpp"
#include "core/log.hpp"
#include "frame/kit/components.hpp"
#include "frame/locale/text_key.hpp"

namespace parvel::frame {

std::string renderErrorCard(std::string_view message) {
    core::HtmlBuilder b(640 + message.size());
    b.open("div", {{"class", "error-gate"}, {"role", "alert"}});
    b.open("div", {{"class", "error-card"}});
    b.element("h1", {{"class", "error-title"}}, dutch("Parvel liep tegen een fout aan").text);
    b.element("p", {{"class", "error-text"}},
              dutch("De pagina kan niet worden getoond. Vaak helpt het om opnieuw te laden.").text);
    // The limits sit on the element itself so the card holds even without the style sheet.
    b.element("pre",
              {{"class", "error-message"},
               {"style", "max-height:200px;overflow:auto;"
                         "font-family:'JetBrains Mono',ui-monospace,monospace"}},
              message);
    // The engine's own command, registered before any screen; it lives as long as the engine.
    b.open("button", {{"type", "button"},
                      {"class", "k-button k-button-primary error-reload"},
                      {"data-cmd", kReloadCommand}});
    b.text(dutch("Herladen").text);
    b.close("button");
    b.close("div");
    b.close("div");
    return b.take();
}

void logRenderFailure(std::string_view message, std::string_view where) {
    std::string line = "[Parvel] AppErrorBoundary caught: ";
    line += message;
    if (!where.empty()) {
        line += "\n    ";
        line += where;
    }
    core::logError(line);
}

} // namespace parvel::frame
