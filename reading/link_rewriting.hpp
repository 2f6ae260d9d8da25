#pragma once
// Links that open outside the application, and references that could not be resolved. Runs on
// every body, whether or not trackers are blocked.

#include "core/html_tree.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace parvel::reading {

enum class UnresolvedCid { Remove, Preserve };

// `javascript:`, `data:`, `vbscript:`, `cid:`, `mid:` (any case).
bool hasUnsafeScheme(std::string_view value);
// A base address worth keeping: an absolute http or https address (resolved), else nothing.
std::optional<std::string> judgeBase(std::string_view value);
// The first `<base href>` in the raw text, judged.
std::optional<std::string> baseFromRawHtml(std::string_view html);
// The mail's base: the first `<base href>` of the tree, else of the raw text, judged. The tree
// keeps its base elements (the link step removes them).
std::optional<std::string> mailBase(core::HtmlNode& root, std::string_view rawHtml);
// Where a link's href should lead, or nothing when it cannot be made safe.
std::optional<std::string> linkTarget(std::string_view href,
                                      const std::optional<std::string>& base);

// The step on a parsed tree below `root`; `rawHtml` is the text it came from (for the base).
void rewriteLinksInTree(core::HtmlNode& root, std::string_view rawHtml, UnresolvedCid cid);
// The step on text.
std::string rewriteLinks(std::string_view html, UnresolvedCid cid);

} // namespace parvel::reading
