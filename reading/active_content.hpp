#pragma once
// What a mail never needs and the view must never act on, removed from the parsed body whatever
// the user's settings: scripts and event handlers, script-style addresses, frames and plug-ins,
// refresh, and any load from the application's own origin. The frame's sandbox and policy stop
// the same things; this is the wall that still holds the day one of those has a hole.
//
// The choice is a deny list, not an allow list: mail is a wide and old dialect of HTML (tables,
// fonts, bgcolor, VML, SVG logos) and an allow list drops real design for no gain, while the
// things that can act are few and named here.

#include "core/html_tree.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace parvel::reading {

// An address the view may load: remote (http, https, protocol-relative), an image data address,
// an object address the engine serves, a cid:/mid: reference (resolved or dropped later). Any
// other, relative ones included, would load from the application's origin or run something.
bool isLoadableAddress(std::string_view address);

// Whether a value names a script-running scheme (javascript:, vbscript:, livescript:) the way a
// browser reads it: leading blanks and control characters skipped, tabs and line breaks ignored.
bool hasScriptScheme(std::string_view value);

// Removes below `root`: script, frames, plug-ins, meta, template and their kin (with content);
// event handlers; script-style and data addresses outside images; form actions; loads that are
// not loadable addresses (a relative one is resolved against the mail's http(s) base when it
// has one). xmp and plaintext become pre, so their text stays as text.
void removeActiveContent(core::HtmlNode& root, const std::optional<std::string>& base);

// Links that cannot be followed lose their address (the words stay): a frame that shares the
// app's origin would otherwise take a relative or fragment link to the app's own pages.
void removeDeadLinks(core::HtmlNode& root);

} // namespace parvel::reading
