#pragma once
// The self-contained document a mail body is shown as: trackers stripped (when blocked), links
// made to open outside, unresolved references dropped, the theme's style table in front.

#include "reading/link_rewriting.hpp"

#include <string>
#include <string_view>

namespace parvel::reading {

enum class TrackerBlocking { Off, On };
enum class Theme { Light, Dark };

struct BodyDocumentOptions {
    TrackerBlocking blockTrackers = TrackerBlocking::On;
    Theme theme = Theme::Light;
    UnresolvedCid unresolvedCid = UnresolvedCid::Remove;

    bool operator==(const BodyDocumentOptions&) const = default;
};

// The style element's rules for one theme.
std::string_view bodyDocumentStyle(Theme theme);

// The content security policy the document states for itself.
std::string_view bodyContentPolicy(TrackerBlocking blocking);

// The body's HTML after stripping and link rewriting (what goes inside <body>).
std::string buildBodyHtml(std::string_view html, const BodyDocumentOptions& options);
// The whole document (doctype, head with charset, viewport and style, body).
std::string buildBodyDocument(std::string_view html, const BodyDocumentOptions& options);

} // namespace parvel::reading
