#include "reading/active_content.hpp"

#include "reading/css_addresses.hpp"
#include "reading/object_url_registry.hpp"
#include "reading/url_parts.hpp"

#include <algorithm>
#include <array>

namespace parvel::reading {
namespace {

using core::HtmlNode;

bool nameIsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) {
        return n.size() == name.size() && core::startsWithIgnoringAsciiCase(name, n);
    });
}

// Whatever their namespace: an SVG "script" runs like an HTML one, and a name that means
// nothing in its namespace costs nothing to drop.
bool isDeniedElement(const HtmlNode& e) {
    return nameIsOneOf(
        e.name(),
        {"script",      "iframe",   "frame",    "frameset",  "object",        "embed",
         "applet",      "noembed",  "noframes", "meta",      "template",      "portal",
         "fencedframe", "param",    "animate",  "set",       "animatemotion", "animatetransform",
         "handler",     "listener", "mglyph",   "malignmark"});
}

// Where HTML may sit inside SVG or MathML: the integration points, whose content the parser
// reads as HTML.
bool isIntegrationPoint(const HtmlNode& e) {
    if (e.ns() == core::HtmlNamespace::Svg)
        return nameIsOneOf(e.name(), {"foreignObject", "desc", "title"});
    if (e.ns() == core::HtmlNamespace::MathMl)
        return nameIsOneOf(e.name(), {"mi", "mo", "mn", "ms", "mtext", "annotation-xml"});
    return false;
}

// An element whose namespace its parent cannot give it: parsers disagree on how such trees come
// about (an HTML p straight inside svg, a MathML mglyph read as HTML), and a browser reading the
// serialised tree builds another one, which is how sanitised mail turns hostile. Such an element
// goes with its content.
bool hasImpossibleNamespace(const HtmlNode& e) {
    const HtmlNode* parent = e.parent();
    const bool parentForeign =
        parent && parent->isElement() && parent->ns() != core::HtmlNamespace::Html;
    switch (e.ns()) {
    case core::HtmlNamespace::Html:
        return parentForeign && !isIntegrationPoint(*parent);
    case core::HtmlNamespace::Svg:
        return parentForeign ? parent->ns() != core::HtmlNamespace::Svg &&
                                   !(isIntegrationPoint(*parent) && e.name() == "svg")
                             : e.name() != "svg";
    case core::HtmlNamespace::MathMl:
        return parentForeign ? parent->ns() != core::HtmlNamespace::MathMl &&
                                   !(isIntegrationPoint(*parent) && e.name() == "math")
                             : e.name() != "math";
    }
    return false;
}

// A link element may bring a style sheet (judged by the frame's policy); prefetches, icons,
// manifests and imports are loads a mail has no use for.
bool isDeniedLink(const HtmlNode& e) {
    if (!e.is("link"))
        return false;
    const std::string* rel = e.attribute("rel");
    return !rel || core::lowerAscii(trimmedOfControls(*rel)) != "stylesheet";
}

// Attributes through which an element loads an address.
constexpr std::array kLoadingAttributes{"src",      "poster",   "background", "lowsrc",
                                        "dynsrc",   "data",     "codebase",   "profile",
                                        "manifest", "longdesc", "icon"};

// SVG presentation attributes take CSS values, so a url() there loads like one in a style.
constexpr std::array kCssValuedAttributes{"style",      "fill",   "stroke",       "clip-path",
                                          "mask",       "filter", "marker-start", "marker-mid",
                                          "marker-end", "cursor"};

bool isLinkElement(const HtmlNode& e) {
    return e.isElement() && (e.name() == "a" || e.name() == "area");
}

bool isObjectAddress(std::string_view address) {
    if (!address.starts_with(ObjectUrlRegistry::kPathPrefix))
        return false;
    std::string_view id = address.substr(ObjectUrlRegistry::kPathPrefix.size());
    return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// A fragment (#id) names something in the same document: SVG gradients, masks, `use`.
bool isFragmentOnly(std::string_view address) {
    return trimmedOfControls(address).starts_with('#');
}

// What to do with a loading attribute's value: keep it, drop it, or load the mail's base's
// reading of it instead.
std::optional<std::string> loadableOrResolved(std::string_view value,
                                              const std::optional<std::string>& base) {
    if (isLoadableAddress(value))
        return std::string(value);
    if (!base || hasScriptScheme(value))
        return std::nullopt;
    const std::string v = trimmedOfControls(value);
    if (v.find(':') != std::string::npos && v.find(':') < v.find_first_of("/?#"))
        return std::nullopt; // another scheme (file:, blob:, about:, the app's own)
    auto resolved = resolveUrl(v, *base);
    if (!resolved || !isHttpAddress(resolved->full))
        return std::nullopt;
    return resolved->full;
}

bool srcsetIsLoadable(std::string_view srcset) {
    std::size_t start = 0;
    while (start < srcset.size()) {
        std::size_t comma = srcset.find(',', start);
        std::string candidate = trimmedOfControls(srcset.substr(start, comma - start));
        std::string address = candidate.substr(0, candidate.find_first_of(" \t\n\r\f"));
        if (!address.empty() && !isLoadableAddress(address))
            return false;
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return true;
}

void cleanCssValue(HtmlNode& e, std::string_view name) {
    const std::string* value = e.attribute(name);
    if (!value || !mayHoldCssAddress(*value))
        return;
    static const AddressTest notLoadable = [](std::string_view a) {
        return !isLoadableAddress(a) && !isFragmentOnly(a);
    };
    std::string cleaned = removeCssAddresses(*value, notLoadable);
    if (cleaned != *value)
        e.setAttribute(name, std::move(cleaned));
}

void cleanStyleElement(HtmlNode& style) {
    static const AddressTest notLoadable = [](std::string_view a) {
        return !isLoadableAddress(a) && !isFragmentOnly(a);
    };
    for (const auto& child : style.children()) {
        if (child->kind() != core::HtmlNodeKind::Text || !mayHoldCssAddress(child->text()))
            continue;
        std::string cleaned = removeCssAddresses(child->text(), notLoadable);
        if (cleaned != child->text())
            child->setText(std::move(cleaned));
    }
}

// Event handlers, form actions, pings, and any value that would run a script.
void removeActingAttributes(HtmlNode& e) {
    std::vector<std::string> doomed;
    for (const auto& a : e.attributes()) {
        const bool handler = a.name.size() > 2 && core::startsWithIgnoringAsciiCase(a.name, "on");
        if (handler || hasScriptScheme(a.value) ||
            nameIsOneOf(a.name,
                        {"action", "formaction", "formtarget", "ping", "srcdoc", "http-equiv"}))
            doomed.push_back(a.name);
    }
    for (const auto& name : doomed)
        e.removeAttribute(name);
}

void cleanLinkHref(HtmlNode& e, std::string_view name) {
    const std::string* href = e.attribute(name);
    // A data: link would open a page made by the sender; it cannot be followed anyway.
    if (href && core::startsWithIgnoringAsciiCase(trimmedOfControls(*href), "data:"))
        e.removeAttribute(name);
}

void cleanLoads(HtmlNode& e, const std::optional<std::string>& base) {
    for (std::string_view name : kLoadingAttributes) {
        const std::string* value = e.attribute(name);
        if (!value || trimmedOfControls(*value).empty())
            continue;
        if (auto kept = loadableOrResolved(*value, base)) {
            if (*kept != *value)
                e.setAttribute(name, std::move(*kept));
        } else if (name == "src" && e.is("img")) {
            // The image stays as the broken image it would be anywhere else, alt text and
            // size included, so the layout holds; it loads nothing.
            e.setAttribute(name, std::string(kNothingToLoad));
        } else {
            e.removeAttribute(name);
        }
    }
    if (const std::string* srcset = e.attribute("srcset"); srcset && !srcsetIsLoadable(*srcset))
        e.removeAttribute("srcset");
    if (isLinkElement(e)) {
        cleanLinkHref(e, "href");
        cleanLinkHref(e, "xlink:href");
        return;
    }
    // href loads on everything but links (link, image, use, feImage, …); an SVG reference to
    // its own document stays.
    for (std::string_view name : {"href", "xlink:href"}) {
        const std::string* value = e.attribute(name);
        if (!value || trimmedOfControls(*value).empty())
            continue;
        if (e.ns() != core::HtmlNamespace::Html && isFragmentOnly(*value))
            continue;
        if (auto kept = loadableOrResolved(*value, base)) {
            if (*kept != *value)
                e.setAttribute(name, std::move(*kept));
        } else {
            e.removeAttribute(name);
        }
    }
}

// xmp and plaintext read their content as raw text; as pre the same text is ordinary, escaped
// text that no parser can read as markup.
void turnIntoPre(HtmlNode& e) {
    auto pre = HtmlNode::element("pre");
    std::string text;
    for (const auto& child : e.children())
        if (child->kind() == core::HtmlNodeKind::Text)
            text += child->text();
    pre->appendChild(HtmlNode::textNode(std::move(text)));
    HtmlNode* parent = e.parent();
    const std::size_t at = e.indexInParent();
    e.remove();
    parent->insertChild(at, std::move(pre));
}

// A link the view can follow: to the web (opened outside) or to mail, phone and text handlers.
bool isFollowableLink(std::string_view href) {
    const std::string v = trimmedOfControls(href);
    return isHttpAddress(v) || core::startsWithIgnoringAsciiCase(v, "mailto:") ||
           core::startsWithIgnoringAsciiCase(v, "tel:") ||
           core::startsWithIgnoringAsciiCase(v, "sms:");
}

} // namespace

void removeDeadLinks(HtmlNode& root) {
    for (HtmlNode* e : core::elementsIn(root)) {
        if (!isLinkElement(*e))
            continue;
        bool kept = false;
        for (std::string_view name : {"href", "xlink:href"}) {
            const std::string* href = e->attribute(name);
            if (!href)
                continue;
            if (isFollowableLink(*href))
                kept = true;
            else
                e->removeAttribute(name);
        }
        if (!kept)
            e->removeAttribute("target");
    }
}

bool hasScriptScheme(std::string_view value) {
    std::string compact;
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (compact.empty() && u <= 0x20)
            continue; // leading blanks and control characters
        if (c == '\t' || c == '\n' || c == '\r')
            continue;
        compact.push_back(c);
        if (compact.size() > 12)
            break;
    }
    return core::startsWithIgnoringAsciiCase(compact, "javascript:") ||
           core::startsWithIgnoringAsciiCase(compact, "vbscript:") ||
           core::startsWithIgnoringAsciiCase(compact, "livescript:");
}

bool isLoadableAddress(std::string_view address) {
    const std::string v = trimmedOfControls(address);
    if (v.empty() || hasScriptScheme(v))
        return false;
    if (v == kNothingToLoad)
        return true;
    if (isObjectAddress(v))
        return true;
    if (v.starts_with("//") || isHttpAddress(v))
        return true;
    if (core::startsWithIgnoringAsciiCase(v, "data:image/"))
        return true;
    return core::startsWithIgnoringAsciiCase(v, "cid:") ||
           core::startsWithIgnoringAsciiCase(v, "mid:");
}

void removeActiveContent(HtmlNode& root, const std::optional<std::string>& base) {
    // Removal frees a subtree whose elements are still in the list, so removals wait for the end
    // and an element inside one that goes is skipped.
    std::vector<HtmlNode*> doomed;
    const auto insideDoomed = [&doomed](const HtmlNode& node) {
        for (const HtmlNode* n = &node; n; n = n->parent())
            if (std::find(doomed.begin(), doomed.end(), n) != doomed.end())
                return true;
        return false;
    };
    for (HtmlNode* e : core::elementsIn(root)) {
        if (!core::isAttached(*e, root) || insideDoomed(*e))
            continue;
        if (isDeniedElement(*e) || isDeniedLink(*e) || hasImpossibleNamespace(*e)) {
            doomed.push_back(e);
            continue;
        }
        if (e->is("xmp") || e->is("plaintext")) {
            turnIntoPre(*e);
            continue;
        }
        removeActingAttributes(*e);
        cleanLoads(*e, base);
        if (e->name() == "style") // the SVG one holds CSS too
            cleanStyleElement(*e);
        for (std::string_view name : kCssValuedAttributes)
            cleanCssValue(*e, name);
    }
    for (HtmlNode* e : doomed)
        e->remove();
}

} // namespace parvel::reading
