/*
 * Reduces a content id to one spelling so a body's cid: reference and an attachment header's id
 * compare equal.
 */
#include "reading/content_id.hpp"

#include "reading/url_parts.hpp"

namespace parvel::reading {

std::string normalizeContentId(std::string_view contentId) {
    std::string id = trimmedOfControls(contentId);
    if (core::startsWithIgnoringAsciiCase(id, "cid:"))
        id.erase(0, 4);
    if (!id.empty() && id.front() == '<')
        id.erase(0, 1);
    if (!id.empty() && id.back() == '>')
        id.pop_back();
    return core::lowerAscii(trimmedOfControls(id));
}

} // namespace parvel::reading
