/*
 * Writes one icon as an inline SVG element. The drawing looked up for `which` gives both the class
 * suffix and the path markup placed inside the element. The options set the size, the stroke
 * width, any extra classes and whether the icon is named for screen readers.
 */
#include "frame/kit/icon.hpp"

#include <cstdio>

namespace parvel::frame::kit {

std::string_view iconName(Icon which) {
    return iconDrawing(which).name;
}

void icon(core::HtmlBuilder& out, Icon which, const IconOptions& options) {
    const auto& drawing = iconDrawing(which);
    std::string cls = "k-icon k-icon-";
    cls += drawing.name;
    if (!options.className.empty())
        cls.append(" ").append(options.className);
    char stroke[16];
    // `%g` prints the width without trailing zeros (2 gives "2", 1.5 gives "1.5"), and its longest
    // form fits in 16 bytes.
    std::snprintf(stroke, sizeof stroke, "%g", options.strokeWidth);
    // With a label the SVG gets role "img" and that label as its name; without one, role and
    // aria-label get nullptr and aria-hidden gets "true".
    const bool named = !options.label.empty();
    out.open("svg", {{"class", cls},
                     {"xmlns", "http://www.w3.org/2000/svg"},
                     {"viewBox", "0 0 24 24"},
                     {"width", options.size},
                     {"height", options.size},
                     {"fill", "none"},
                     {"stroke", "currentColor"},
                     {"stroke-width", stroke},
                     {"stroke-linecap", "round"},
                     {"stroke-linejoin", "round"},
                     {"role", named ? "img" : nullptr},
                     named ? core::HtmlAttribute("aria-label", options.label)
                           : core::HtmlAttribute("aria-label", nullptr),
                     {"aria-hidden", named ? nullptr : "true"},
                     {"focusable", "false"}});
    // The library's own drawing, packed at build time; never text from outside.
    out.rawHtmlUnchecked(drawing.markup);
    out.close("svg");
}

} // namespace parvel::frame::kit
