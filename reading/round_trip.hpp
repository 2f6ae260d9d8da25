#pragma once
// The tree the pipeline judged must be the tree the browser builds from the markup it is given.
// Serialising a tree and parsing the text again does not always give the same tree (foreign
// content, raw-text elements, nested forms, misplaced table content), and that difference is
// where sanitised mail turns hostile in other clients. This step serialises, parses the result
// as the view will, and compares.

#include "core/html_tree.hpp"

#include <string>
#include <string_view>

namespace parvel::reading {

// Whether two nodes hold the same content to a browser: kinds, names, namespaces, attributes in
// order and text of everything below them (adjacent text nodes read as one, as a parse joins
// them). The two nodes themselves may differ (a parsed fragment's container, a body element).
bool sameHtmlContent(const core::HtmlNode& a, const core::HtmlNode& b);

// Whether `markup`, parsed as the content of the body, gives the children of `judged`.
bool reparsesTo(std::string_view markup, const core::HtmlNode& judged);

// The text of a tree as plain, escaped markup that keeps its lines: what a mail falls back to
// when no rendering of it survives a round trip.
std::string textOnlyMarkup(const core::HtmlNode& root);

} // namespace parvel::reading
