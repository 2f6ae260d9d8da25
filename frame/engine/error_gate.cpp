#include "frame/engine/error_gate.hpp"

#include "core/html_builder.hpp"
#include "core/log.hpp"

namespace parvel::frame {

std::string renderErrorCard(std::string_view message) {
    core::HtmlBuilder b(640 + message.size());
    b.open("div", {{"class", "error-gate"}, {"role", "alert"}});
    b.open("div", {{"class", "error-card"}});
    b.element("h1", {{"class", "error-title"}}, "Parvel liep tegen een fout aan");
    b.element("p", {{"class", "error-text"}},
              "De pagina kan niet worden getoond. Vaak helpt het om opnieuw te laden.");
    // The limits sit on the element itself so the card holds even without the style sheet.
    b.element("pre",
              {{"class", "error-message"},
               {"style", "max-height:200px;overflow:auto;"
                         "font-family:'JetBrains Mono',ui-monospace,monospace"}},
              message);
    b.element("button",
              {{"type", "button"}, {"class", "error-reload"}, {"data-cmd", kReloadCommand}},
              "Herladen");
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
