#pragma once
// A fast HTML parser for the markup mail bodies are made of. It builds exactly the tree the
// full parser (gumbo) builds, and gives up — returning nothing — the moment it meets a
// construct it does not reproduce exactly (framesets, templates, select, foreign content,
// mis-nested formatting, foster parenting, quirks-dependent tables, nesting beyond the limit,
// …). Callers then parse with gumbo; the result is the same either way, only slower.

#include "core/html_tree.hpp"

#include <memory>
#include <optional>
#include <string_view>

namespace parvel::core {

// The children of a `div` holding `html` (the fragment algorithm), in a Container node.
std::unique_ptr<HtmlNode> fastParseHtmlFragment(std::string_view html);
// A whole document: the html element with its head and body.
std::optional<HtmlDocument> fastParseHtmlDocument(std::string_view html);

} // namespace parvel::core
