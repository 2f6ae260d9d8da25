#pragma once
// Icons from the open icon library the build packs in (see icons.txt): drawn inline as SVG in
// the current text colour, so they follow the theme and the state of what holds them.

#include "core/html_builder.hpp"
#include "frame/kit/icon_table.hpp"

#include <string_view>

namespace parvel::frame::kit {

struct IconOptions {
    int size = 16;
    std::string_view className = {};
    // Icons beside a label are decoration; an icon on its own needs a name for screen readers.
    std::string_view label = {};
    double strokeWidth = 2;
};

void icon(core::HtmlBuilder& out, Icon which, const IconOptions& options = {});
std::string_view iconName(Icon which);

} // namespace parvel::frame::kit
