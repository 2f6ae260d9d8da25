#include "reading/link_rewriting.hpp"

#include "core/regex.hpp"
#include "reading/url_parts.hpp"

#include <algorithm>

namespace parvel::reading {
namespace {

using core::HtmlNode;

bool hasAllowedScheme(std::string_view value) {
    static const core::Regex allowed("^(https?|mailto|tel|sms|ftp):",
                                     core::RegexFlag::CaseInsensitive);
    return allowed.test(value);
}

bool startsWithCidOrMid(std::string_view value) {
    const std::string t = trimmedOfControls(value);
    return core::startsWithIgnoringAsciiCase(t, "cid:") ||
           core::startsWithIgnoringAsciiCase(t, "mid:");
}

std::optional<std::string> baseOfTree(HtmlNode& root, bool& found) {
    std::optional<std::string> base;
    found = false;
    for (HtmlNode* e : core::elementsIn(root, "base")) {
        if (!found && e->attribute("href")) {
            found = true;
            base = judgeBase(*e->attribute("href"));
        }
        // Every base goes: the document's own base is the application's, never the mail's.
        e->remove();
    }
    return base;
}

// Whether a link target is already known to be an http(s) address.
enum class HttpCheck { Known, Unknown };

// linkTarget, telling the caller when the answer already proved the address http(s): parsing
// addresses is the dearest step for link-heavy newsletters.
std::optional<std::string>
checkedLinkTarget(std::string_view href, const std::optional<std::string>& base, HttpCheck& check);

bool isFollowable(const std::string& address, HttpCheck check) {
    // An address that starts with http(s) has no unsafe scheme.
    if (check == HttpCheck::Known)
        return true;
    return isHttpAddress(address) && !hasUnsafeScheme(trimmedOfControls(address));
}

void rewriteLink(HtmlNode& link, const std::optional<std::string>& base) {
    const std::string* href = link.attribute("href");
    if (!href)
        return;
    HttpCheck check = HttpCheck::Unknown;
    if (auto target = checkedLinkTarget(*href, base, check))
        link.setAttribute("href", std::move(*target));
    if (!isFollowable(*link.attribute("href"), check)) {
        // A link that cannot be followed must not name a frame or window to load into.
        link.removeAttribute("target");
        return;
    }
    link.setAttribute("target", "_blank");
    std::vector<std::string> tokens;
    if (const std::string* rel = link.attribute("rel")) {
        std::size_t start = 0;
        const std::string& r = *rel;
        while (start < r.size()) {
            std::size_t end = r.find_first_of(" \t\n\r\f", start);
            if (end == std::string::npos)
                end = r.size();
            if (end > start) {
                std::string token = r.substr(start, end - start);
                if (std::find(tokens.begin(), tokens.end(), token) == tokens.end())
                    tokens.push_back(std::move(token));
            }
            start = end + 1;
        }
    }
    for (const char* needed : {"noopener", "noreferrer"})
        if (std::find(tokens.begin(), tokens.end(), needed) == tokens.end())
            tokens.emplace_back(needed);
    std::string rel;
    for (const auto& token : tokens)
        rel.append(rel.empty() ? "" : " ").append(token);
    link.setAttribute("rel", rel);
}

void cleanCidStyle(HtmlNode& e) {
    const std::string* style = e.attribute("style");
    if (!style || (!containsNoCase(*style, "cid:") && !containsNoCase(*style, "mid:")))
        return;
    static const core::Regex cidBackground(
        R"re(background(?:-image)?\s*:\s*url\(\s*(["']?)(?:cid|mid):[^)"']+\1\s*\)\s*;?)re",
        core::RegexFlag::CaseInsensitive);
    static const core::Regex spaceBeforeSemicolon(R"(\s+;)");
    std::string cleaned =
        trimmedOfControls(spaceBeforeSemicolon.replace(cidBackground.replace(*style, ""), ";"));
    if (cleaned.empty())
        e.removeAttribute("style");
    else
        e.setAttribute("style", std::move(cleaned));
}

// An image that cannot be shown leaves its description behind, as a browser shows it for an
// image that does not load: a link made of a social icon keeps "Volg ons op Facebook" instead of
// becoming an empty link nobody can see. The image's own style (its font size, often set against
// a link's font-size:0) goes with the text. Not where text cannot stand (inside a table's rows).
void removeImageKeepingItsText(HtmlNode& image) {
    HtmlNode* parent = image.parent();
    const std::string* alt = image.attribute("alt");
    std::string text = alt ? trimmedOfControls(*alt) : std::string();
    const bool textCanStand = parent && !parent->is("table") && !parent->is("tbody") &&
                              !parent->is("thead") && !parent->is("tfoot") && !parent->is("tr") &&
                              !parent->is("colgroup") && !parent->is("select") &&
                              !parent->is("optgroup");
    if (!text.empty() && textCanStand) {
        std::unique_ptr<HtmlNode> description = HtmlNode::textNode(std::move(text));
        if (const std::string* style = image.attribute("style"); style && !style->empty()) {
            auto span = HtmlNode::element("span");
            span->setAttribute("style", *style);
            cleanCidStyle(*span);
            span->appendChild(std::move(description));
            description = std::move(span);
        }
        parent->insertChild(image.indexInParent(), std::move(description));
    }
    image.remove();
}

void removeUnresolvedReferences(HtmlNode& root) {
    for (HtmlNode* e : core::elementsIn(root)) {
        if (!core::isAttached(*e, root))
            continue;
        if (e->is("img")) {
            const std::string* src = e->attribute("src");
            if (!src || trimmedOfControls(*src).empty() || startsWithCidOrMid(*src)) {
                removeImageKeepingItsText(*e);
                continue;
            }
        }
        if (const std::string* bg = e->attribute("background"); bg && startsWithCidOrMid(*bg))
            e->removeAttribute("background");
        cleanCidStyle(*e);
    }
}

} // namespace

bool hasUnsafeScheme(std::string_view value) {
    static const core::Regex unsafe("^(javascript|data|vbscript|cid|mid):",
                                    core::RegexFlag::CaseInsensitive);
    // Over ASCII the pattern is a plain prefix test; past ASCII, case folding can make other
    // letters match (U+017F is an 's'), so only the pattern decides there.
    const std::string_view head = value.substr(0, 12);
    if (std::any_of(head.begin(), head.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return unsafe.test(value);
    for (std::string_view scheme : {"javascript:", "data:", "vbscript:", "cid:", "mid:"})
        if (core::startsWithIgnoringAsciiCase(value, scheme))
            return true;
    return false;
}

std::optional<std::string> judgeBase(std::string_view value) {
    const std::string v = trimmedOfControls(value);
    if (v.empty() || hasUnsafeScheme(v))
        return std::nullopt;
    // A relative base would only resolve against our placeholder: that is no base at all.
    if (!isHttpAddress(v) && !v.starts_with("//"))
        return std::nullopt;
    auto parts = resolveUrl(v);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https"))
        return std::nullopt;
    return parts->full;
}

std::optional<std::string> baseFromRawHtml(std::string_view html) {
    if (!containsNoCase(html, "<base"))
        return std::nullopt;
    static const core::Regex basePattern(
        R"re(<base\b[^>]*\bhref\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))re",
        core::RegexFlag::CaseInsensitive);
    auto m = basePattern.search(html);
    if (!m)
        return std::nullopt;
    for (std::size_t group : {1u, 2u, 3u})
        if (m->matched(group))
            return judgeBase(m->str(group));
    return std::nullopt;
}

std::optional<std::string> mailBase(HtmlNode& root, std::string_view rawHtml) {
    for (HtmlNode* e : core::elementsIn(root, "base"))
        if (const std::string* href = e->attribute("href"))
            return judgeBase(*href);
    return baseFromRawHtml(rawHtml);
}

std::optional<std::string> linkTarget(std::string_view href,
                                      const std::optional<std::string>& base) {
    HttpCheck check = HttpCheck::Unknown;
    return checkedLinkTarget(href, base, check);
}

namespace {

std::optional<std::string>
checkedLinkTarget(std::string_view href, const std::optional<std::string>& base, HttpCheck& check) {
    const std::string v = trimmedOfControls(href);
    if (v.empty() || v == "#" || hasUnsafeScheme(v))
        return std::nullopt;
    if (isHttpAddress(v)) {
        check = HttpCheck::Known;
        return v;
    }
    if (v.starts_with("//"))
        return "https:" + v;
    if (core::startsWithIgnoringAsciiCase(v, "www."))
        return "https://" + v;
    if (!base)
        return std::nullopt;
    auto resolved = resolveUrl(v, *base);
    if (!resolved)
        return std::nullopt;
    if ((hasAllowedScheme(resolved->full) && !hasUnsafeScheme(resolved->full)) ||
        isHttpAddress(resolved->full))
        return resolved->full;
    return std::nullopt;
}

} // namespace

void rewriteLinksInTree(HtmlNode& root, std::string_view rawHtml, UnresolvedCid cid) {
    bool found = false;
    std::optional<std::string> base = baseOfTree(root, found);
    if (!found)
        base = baseFromRawHtml(rawHtml);
    for (HtmlNode* e : core::elementsIn(root))
        if (e->is("a") || e->is("area"))
            rewriteLink(*e, base);
    if (cid == UnresolvedCid::Remove)
        removeUnresolvedReferences(root);
}

std::string rewriteLinks(std::string_view html, UnresolvedCid cid) {
    auto root = core::parseHtmlFragment(html);
    rewriteLinksInTree(*root, html, cid);
    return core::serializeChildren(*root);
}

} // namespace parvel::reading
