/*
 * Removes tracking from mail HTML in two passes. A regex pass over the raw text drops one-pixel
 * images. The text is then parsed, the head's style and base elements are moved to the front of
 * the body, and a tree walk removes tracking images, resource-hint links and tracker links, and
 * strips tracker addresses from CSS, srcset and loading attributes. isTrackerAddress decides every
 * address, and trackerTest wraps it for the CSS helpers. The result is the body's serialized
 * content.
 */
#include "reading/tracker_stripping.hpp"

#include "core/regex.hpp"
#include "reading/css_addresses.hpp"
#include "reading/tracker_address.hpp"
#include "reading/tracker_patterns.hpp"
#include "reading/url_parts.hpp"

#include <array>
#include <optional>

namespace parvel::reading {
namespace {

using core::HtmlNode;

// The leading whole number of a size attribute; nothing when it starts with no digit.
std::optional<long long> leadingNumber(const std::string* value) {
    // A missing attribute gives nothing, so an image without a width is not taken as one pixel
    // wide.
    if (!value)
        return std::nullopt;
    const std::string text = trimmedOfControls(*value);
    std::size_t digits = 0;
    // At most 12 digits are read, which keeps stoll within long long. For example, "1px" gives 1,
    // "100%" gives 100 and "px1" gives nothing.
    while (digits < text.size() && digits < 12 && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits == 0)
        return std::nullopt;
    return std::stoll(text.substr(0, digits));
}

const AddressTest& trackerTest() {
    // Built on first use and shared by every CSS cleaning call, so the address test is not rebuilt
    // for each attribute.
    static const AddressTest test = [](std::string_view a) { return isTrackerAddress(a); };
    return test;
}

// Attributes through which an element other than an image loads an address.
constexpr std::array kLoadingAttributes{"src",      "poster",  "background", "data",
                                        "lowsrc",   "dynsrc",  "codebase",   "longdesc",
                                        "manifest", "profile", "xlink:href", "ping"};

// SVG presentation attributes take CSS values, so a `url()` there loads like one in a style.
constexpr std::array kCssValuedAttributes{"fill",       "stroke",     "clip-path",
                                          "mask",       "filter",     "marker-start",
                                          "marker-mid", "marker-end", "cursor"};

bool isLinkElement(const HtmlNode& e) {
    // cleanLoadingAttributes keeps the href of these two elements and strips href on every other
    // element.
    return e.is("a") || e.is("area");
}

// `srcset` lists "address width" candidates; one tracker among them drops the whole list.
bool srcsetHasTracker(std::string_view srcset) {
    std::size_t start = 0;
    while (start < srcset.size()) {
        // On the last candidate find gives npos, so comma - start wraps to a huge count and substr
        // clamps it to the rest. For example, "a.png 1x, t.gif 2x" yields "a.png 1x" and then
        // "t.gif 2x".
        std::size_t comma = srcset.find(',', start);
        std::string candidate = trimmedOfControls(srcset.substr(start, comma - start));
        // The address ends at the first whitespace; a candidate without a descriptor is taken
        // whole because find_first_of gives npos.
        std::string address = candidate.substr(0, candidate.find_first_of(" \t\n\r\f"));
        if (isTrackerAddress(address))
            return true;
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return false;
}

bool isResourceHintLink(const HtmlNode& link) {
    const std::string* rel = link.attribute("rel");
    if (!rel)
        return false;
    // The lowercased rel is matched by substring, so "Preload" matches and a rel listing several
    // tokens matches if any one is a hint.
    const std::string lower = core::lowerAscii(*rel);
    for (std::string_view hint :
         {"prefetch", "preload", "prerender", "dns-prefetch", "preconnect", "modulepreload"})
        if (lower.find(hint) != std::string::npos)
            return true;
    return false;
}

// A `style` attribute, or an SVG attribute that takes a CSS value, without tracker url()s.
void cleanCssAttribute(HtmlNode& e, std::string_view name) {
    const std::string* value = e.attribute(name);
    // mayHoldCssAddress acts as a quick filter, so values with no address skip the removal pass.
    if (!value || !mayHoldCssAddress(*value))
        return;
    std::string cleaned = removeCssAddresses(*value, trackerTest());
    // The attribute is only rewritten when removal changed it, so untouched values stay exactly as
    // they were.
    if (cleaned != *value)
        e.setAttribute(name, std::move(cleaned));
}

void cleanStyleElement(HtmlNode& styleElement) {
    for (const auto& child : styleElement.children()) {
        // Only text children carry CSS; any other kind of child is left alone.
        if (child->kind() != core::HtmlNodeKind::Text)
            continue;
        std::string cleaned = removeCssAddresses(child->text(), trackerTest());
        if (cleaned != child->text())
            child->setText(std::move(cleaned));
    }
}

void cleanLoadingAttributes(HtmlNode& e) {
    // A single tracker candidate removes the whole srcset, as srcsetHasTracker reports on the full
    // list.
    if (const std::string* srcset = e.attribute("srcset"); srcset && srcsetHasTracker(*srcset))
        e.removeAttribute("srcset");
    for (std::string_view name : kLoadingAttributes) {
        const std::string* value = e.attribute(name);
        if (value && isTrackerAddress(*value))
            e.removeAttribute(name);
    }
    // href loads on everything but links (link, image, use, feImage, …).
    if (!isLinkElement(e)) {
        const std::string* href = e.attribute("href");
        if (href && isTrackerAddress(*href))
            e.removeAttribute("href");
    }
}

} // namespace

std::string removeOnePixelImages(std::string_view html) {
    std::string out = onePixelSizePattern().replace(html, "");
    return onePixelStylePattern().replace(out, "");
}

bool isTrackingImage(const HtmlNode& image) {
    auto width = leadingNumber(image.attribute("width"));
    auto height = leadingNumber(image.attribute("height"));
    // Either dimension at 0 or 1 is enough. For example, width="1" height="200" counts, while
    // width="100%" reads as 100 and does not.
    if ((width && *width <= 1) || (height && *height <= 1))
        return true;
    if (const std::string* style = image.attribute("style")) {
        static const core::Regex zeroSize(
            R"((?:^|;|\s)(?:width|height)\s*:\s*[01](?:px)?(?:\s|;|$))");
        static const core::Regex hidden(R"(display\s*:\s*none|visibility\s*:\s*hidden)");
        // Escapes and comments must not hide a rule: `dis\70lay:none`, `width/**/:1px`.
        const std::string lower = core::lowerAscii(decodedCss(*style));
        // Both regexes are written in lowercase and have no case flag, so they test the
        // lowercased, decoded style.
        if (zeroSize.test(lower) || hidden.test(lower))
            return true;
    }
    const std::string* src = image.attribute("src");
    return src && isTrackerAddress(*src);
}

void stripTrackersInTree(HtmlNode& root) {
    // Removing an element detaches its subtree, and elements of that subtree can still come up in
    // the walk; isAttached skips any that no longer hang under root.
    for (HtmlNode* e : core::elementsIn(root)) {
        if (!core::isAttached(*e, root))
            continue;
        if (e->is("img") && isTrackingImage(*e)) {
            // A removed image needs no further cleaning, so the walk moves on.
            e->remove();
            continue;
        }
        if (e->is("link") && (isResourceHintLink(*e) ||
                              (e->attribute("href") && isTrackerAddress(*e->attribute("href"))))) {
            e->remove();
            continue;
        }
        if (e->name() == "style") // the SVG one holds CSS too
            cleanStyleElement(*e);
        // Every element gets its style attribute and SVG presentation attributes cleaned, not only
        // images.
        cleanCssAttribute(*e, "style");
        for (std::string_view name : kCssValuedAttributes)
            cleanCssAttribute(*e, name);
        cleanLoadingAttributes(*e);
    }
}

core::HtmlDocument parseForStripping(std::string_view html) {
    core::HtmlDocument document = core::parseHtmlDocument(html);
    // Outlook and newsletters keep their CSS in the head; the base goes along for the link step.
    std::vector<std::unique_ptr<HtmlNode>> carried;
    // Elements are detached only after the head has been walked; isAttached skips any that are no
    // longer under the head.
    for (HtmlNode* e : core::elementsIn(*document.head))
        if ((e->is("style") || e->is("base")) && core::isAttached(*e, *document.head))
            carried.push_back(e->detach());
    for (std::size_t i = 0; i < carried.size(); ++i)
        document.body->insertChild(i, std::move(carried[i]));
    return document;
}

std::string stripTrackers(std::string_view html) {
    // The regex pass runs on the raw text before parsing. The tree rules then also catch what the
    // patterns miss, such as width="0", hidden styles or tracker src addresses.
    core::HtmlDocument document = parseForStripping(removeOnePixelImages(html));
    stripTrackersInTree(*document.body);
    // Only the body's children are returned, so head content other than the carried style and base
    // is left out.
    return core::serializeChildren(*document.body);
}

} // namespace parvel::reading
