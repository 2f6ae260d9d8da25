#pragma once
// Removing what would tell a sender that the mail was opened (only when the user blocks
// tracking): one-pixel and hidden images, images from tracker addresses, and tracker
// addresses wherever else the view would load them (CSS, srcset, link, poster, …). Works on a
// parsed copy and never touches the network.

#include "core/html_tree.hpp"

#include <string>
#include <string_view>

namespace parvel::reading {

// The pattern pass over the raw text: one-pixel images by attribute or style.
std::string removeOnePixelImages(std::string_view html);

// Whether an image would be removed by the image rules (size, style, hidden, tracker src).
bool isTrackingImage(const core::HtmlNode& image);

// The rules on a parsed tree, below `root`.
void stripTrackersInTree(core::HtmlNode& root);

// Parses the (pattern-cleaned) text as a whole document and returns its body, with the head's
// style elements and base carried in front, so a mail keeps its CSS when blocking is on.
core::HtmlDocument parseForStripping(std::string_view html);

// The whole step on text: patterns, parse, rules; the body's inner HTML.
std::string stripTrackers(std::string_view html);

} // namespace parvel::reading
