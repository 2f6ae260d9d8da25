/*
 * Converts HTML to plain text by walking the parsed document's body. Text nodes are copied, a
 * fixed set of elements start and end lines, cells become one trimmed line each, and links are
 * reduced to their address or their text. The result then goes through regex clean-up that removes
 * invisible characters, splits glued contact labels from the text before them and collapses runs
 * of blank lines.
 */
#include "compose/html_to_text.hpp"

#include "core/html_tree.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/text_folding.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace parvel::compose {
namespace {

// Elements that put their content on its own line; td and th are handled separately in
// walkElement.
constexpr std::string_view kBlockElements[] = {
    "div", "p",  "li",    "tr",         "h1",      "h2",      "h3",     "h4",
    "h5",  "h6", "table", "blockquote", "section", "article", "header", "footer",
};

// The namespace check means same-named elements outside HTML, such as in SVG, are walked as inline
// content.
bool isBlock(const core::HtmlNode& element) {
    return element.ns() == core::HtmlNamespace::Html &&
           std::find(std::begin(kBlockElements), std::end(kBlockElements), element.name()) !=
               std::end(kBlockElements);
}

std::string withoutTrailingSpace(std::string_view text) {
    return std::string(core::trimmedEnd(text));
}

void walkChildren(const core::HtmlNode& node, std::string& out);

std::string innerText(const core::HtmlNode& node) {
    std::string text;
    walkChildren(node, text);
    return text;
}

void addLink(const core::HtmlNode& a, std::string& out) {
    // A missing href is treated as empty, which falls through to the last branch and keeps only
    // the link text.
    const std::string href(core::trimmedText(a.attribute("href") ? *a.attribute("href") : ""));
    const std::string lower = core::lowerAscii(href);
    if (lower.starts_with("mailto:")) {
        // Everything after the seven characters of "mailto:" is kept as written, so "MAILTO:a@b"
        // gives "a@b".
        out += href.substr(7) + "\n";
    } else if (lower.starts_with("tel:")) {
        // White space is removed from the number: "tel:+31 20 123" gives "+3120123".
        for (char c : href.substr(4))
            if (!std::isspace(static_cast<unsigned char>(c)))
                out.push_back(c);
        out += "\n";
    } else if (lower.starts_with("http:") || lower.starts_with("https:") ||
               lower.starts_with("www.")) {
        const std::string text(core::trimmedText(innerText(a)));
        // A web link shows its visible text, and the href only when that text is blank.
        out += (text.empty() ? href : text) + "\n";
    } else {
        out += innerText(a);
    }
}

void walkElement(const core::HtmlNode& element, std::string& out) {
    if (element.is("br")) {
        out += "\n";
    } else if (element.is("img")) {
    } else if (element.is("a")) {
        addLink(element, out);
    } else if (element.is("td") || element.is("th")) {
        const std::string text(core::trimmedText(innerText(element)));
        // Empty cells add nothing, so layout tables do not leave blank lines.
        if (!text.empty())
            out += text + "\n";
    } else if (isBlock(element)) {
        // A newline is added only when the output is not already at a line start, so nested blocks
        // do not stack empty lines.
        if (!out.empty() && out.back() != '\n')
            out += "\n";
        out += withoutTrailingSpace(innerText(element));
        out += "\n";
    } else {
        walkChildren(element, out);
    }
}

void walkChildren(const core::HtmlNode& node, std::string& out) {
    for (const auto& child : node.children()) {
        // Comment and other non-text, non-element nodes are ignored; script, style, head and title
        // are skipped with their whole subtree.
        if (child->kind() == core::HtmlNodeKind::Text)
            out += child->text();
        else if (child->isElement() && !child->is("script") && !child->is("style") &&
                 !child->is("head") && !child->is("title"))
            walkElement(*child, out);
    }
}

std::string cleaned(std::string text) {
    static const core::Regex invisible(R"(\x{FFFD}|[\x{200B}-\x{200D}]|\x{FEFF})");
    // Drops a capital E glued to a preceding non-space character before an address: "123Ea@b"
    // becomes "123a@b", with no line break added.
    static const core::Regex mailLabel(R"(([^\s])([E])(?=\s*[\w.+-]*@))");
    // Case-insensitive, so "t" also matches: ".nlT +31 6" becomes ".nl\n +31 6".
    static const core::Regex phoneLabel(R"((\.nl)([T])(?=\s*\+?\d))",
                                        core::RegexFlag::CaseInsensitive);
    static const core::Regex webLabel(R"(([a-z])([W])(?=\s*www\.))",
                                      core::RegexFlag::CaseInsensitive);
    // "bvA Dorpsstraat 1" becomes "bv\n Dorpsstraat 1".
    static const core::Regex addressLabel(R"(([a-z])([A])(?=\s+[A-Z][a-z]+straat))");
    static const core::Regex manyBreaks(R"(\n{3,})");
    text = invisible.replace(text, "");
    text = mailLabel.replace(text, "$1");
    text = phoneLabel.replace(text, "$1\n");
    text = webLabel.replace(text, "$1\n");
    text = addressLabel.replace(text, "$1\n");
    // Three or more newlines become one blank line; the final trim removes leading and trailing
    // ones.
    text = manyBreaks.replace(text, "\n\n");
    return std::string(core::trimmedText(text));
}

} // namespace

std::string htmlToText(std::string_view html) {
    // Blank or white-space-only input returns "" without parsing.
    if (core::trimmedText(html).empty())
        return {};
    const auto document = core::parseHtmlDocument(html);
    std::string text;
    walkChildren(*document.body, text);
    return cleaned(std::move(text));
}

} // namespace parvel::compose
