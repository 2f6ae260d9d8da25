/*
 * Writes the root region as a fixed placeholder: a logo and a Dutch notice inside a main element.
 * Its data-surface attribute is "desktop" for the desktop surface and "browser" for any other
 * surface.
 */
#include "frame/app/root_placeholder.hpp"

#include "core/html_builder.hpp"

namespace parvel::frame {

void renderRootPlaceholder(RegionWriter& out, Surface surface) {
    out.enter("root");
    core::HtmlBuilder b(256);
    b.open("main", {{"class", "placeholder"},
                    {"data-surface", surface == Surface::Desktop ? "desktop" : "browser"}});
    b.voidElement("img", {{"class", "placeholder-logo"},
                          {"src", "/parvel-logo-full-trimmed.png"},
                          {"alt", "Parvel"},
                          {"width", 240},
                          {"height", 64}});
    b.element("p", {{"class", "placeholder-text"}}, "Parvel wordt opgebouwd.");
    b.close("main");
    out.region("root", b.take());
}

} // namespace parvel::frame
