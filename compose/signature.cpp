/*
 * Turns a stored signature into a Signature record and renders it as plain text or as sanitised
 * HTML. signatureFromSettings reads the design JSON through validating readers, chooseSignature
 * picks the record a mailbox uses, and signatureText and signatureTextForAssistant give text with
 * the display name filled in. buildSignatureHtml takes one of two paths. Logo-less signatures
 * whose HTML is complex, or that set a maximum width, are parsed, scaled from their design width
 * to a target width and wrapped in one fixed-width table. All others go into a designed table with
 * logo, divider and text style. Both paths end in sanitiseSignatureHtml.
 */
#include "compose/signature.hpp"

#include "compose/html_to_text.hpp"
#include "compose/signature_sanitiser.hpp"
#include "core/html_builder.hpp"
#include "core/html_tree.hpp"
#include "core/regex.hpp"
#include "core/text_folding.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace parvel::compose {
namespace {

using nlohmann::json;

// Bounds for the width a scaled signature is fitted to; a missing width becomes 400.
constexpr double kDefaultScaledWidth = 400;
constexpr double kMinScaledWidth = 260;
constexpr double kMaxScaledWidth = 640;
// A design width under 280 counts as not found and 560 is used instead; detected widths above 900
// are capped at 900.
constexpr double kMinDesignWidth = 280;
constexpr int kFallbackDesignWidth = 560;
constexpr int kMaxDesignWidth = 900;

bool isBlank(std::string_view text) {
    return core::trimmedText(text).empty();
}

// A missing key or a value of another JSON type gives nullopt, so signatureFromSettings keeps the
// field's default.
std::optional<std::string> textOf(const json& design, const char* key) {
    auto it = design.find(key);
    if (it == design.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// Only JSON numbers that are finite are returned; strings holding digits do not count.
std::optional<double> numberOf(const json& design, const char* key) {
    auto it = design.find(key);
    if (it == design.end() || !it->is_number())
        return std::nullopt;
    const double value = it->get<double>();
    return std::isfinite(value) ? std::optional(value) : std::nullopt;
}

std::optional<std::string> hexColour(const json& design, const char* key) {
    // Accepts #rgb, #rrggbb or #rrggbbaa only, so a stored colour cannot carry other text into a
    // style.
    static const core::Regex pattern(R"(^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$)");
    auto value = textOf(design, key);
    return value && pattern.test(*value) ? value : std::nullopt;
}

std::optional<std::string> imageDataAddress(const json& design, const char* key) {
    // Only base64 data addresses of png, jpeg, gif or webp images pass, in any letter case;
    // whitespace is allowed inside the base64 part.
    static const core::Regex pattern(
        R"(^data:image/(?:png|jpeg|jpg|gif|webp);base64,[A-Za-z0-9+/=\s]*$)",
        core::RegexFlag::CaseInsensitive);
    auto value = textOf(design, key);
    return value && pattern.test(*value) ? value : std::nullopt;
}

// An unknown name gives nullopt, so buildSignatureHtml later picks LogoLeft or NoLogo depending on
// whether a logo exists.
std::optional<LogoLayout> layoutNamed(std::string_view name) {
    if (name == "logo-left")
        return LogoLayout::LogoLeft;
    if (name == "logo-top")
        return LogoLayout::LogoTop;
    if (name == "logo-bottom")
        return LogoLayout::LogoBottom;
    if (name == "logo-right")
        return LogoLayout::LogoRight;
    if (name == "no-logo")
        return LogoLayout::NoLogo;
    return std::nullopt;
}

// A missing or unknown name falls to AccentBar, which is also the field's default.
SignatureDivider dividerNamed(std::string_view name) {
    if (name == "top-line")
        return SignatureDivider::TopLine;
    if (name == "none")
        return SignatureDivider::None;
    return SignatureDivider::AccentBar;
}

// An unknown id gets the first list, the Segoe one, so a stored font name never reaches the style
// as typed.
std::string fontList(std::string_view id) {
    static const std::pair<std::string_view, std::string_view> fonts[] = {
        {"segoe", "Segoe UI, Arial, Helvetica, sans-serif"},
        {"arial", "Arial, Helvetica, sans-serif"},
        {"verdana", "Verdana, Geneva, sans-serif"},
        {"trebuchet", "Trebuchet MS, Helvetica, sans-serif"},
        {"georgia", "Georgia, Times New Roman, serif"},
        {"times", "Times New Roman, Times, serif"},
        {"courier", "Courier New, Courier, monospace"},
    };
    for (const auto& [fontId, list] : fonts)
        if (fontId == id)
            return std::string(list);
    return std::string(fonts[0].second);
}

// Numbers in styles as a person writes them: "12", "12.5".
std::string number(double value) {
    // "%g" drops trailing zeros, so 12.0 prints as "12"; it keeps six significant digits, so very
    // large values switch to exponent form.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

struct LogoLimits {
    double height;
    double width;
};

// "s" gives 36 by 120, "l" gives 64 by 200 and any other size 48 by 160; a stored maximum height
// or width overrides only its own default.
LogoLimits logoLimits(const Signature& s) {
    LogoLimits bySize = s.logoSize == "s"   ? LogoLimits{36, 120}
                        : s.logoSize == "l" ? LogoLimits{64, 200}
                                            : LogoLimits{48, 160};
    return {s.logoMaxHeightPx.value_or(bySize.height), s.logoMaxWidthPx.value_or(bySize.width)};
}

// Each line becomes one div, and an empty line becomes a div holding a br so it keeps its height.
// Because the loop runs while start equals the size, "a\nb\n" gives three divs, the last one
// empty, and an empty body gives a single empty line. A trailing carriage return is dropped so
// CRLF text yields the same markup.
std::string bodyAsLines(std::string_view body) {
    std::string out;
    std::size_t start = 0;
    while (start <= body.size()) {
        const auto end = std::min(body.find('\n', start), body.size());
        auto line = body.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out += line.empty() ? "<div><br></div>" : "<div>" + core::escapeHtml(line) + "</div>";
        start = end + 1;
    }
    return out;
}

std::string withoutImageAlts(std::string_view html) {
    // Removes a double-quoted alt attribute from img tags and keeps the attributes written before
    // it.
    static const core::Regex alt(R"re(<img\b([^>]*?)\s+alt="[^"]*")re");
    return alt.replace(html, "<img$1");
}

// The accent is inserted as is; from settings it has passed the hex colour check. AccentBar, and
// any value outside the switch, falls through to the left bar.
std::string dividerStyle(const Signature& s) {
    switch (s.divider) {
    case SignatureDivider::None:
        return "border:none;padding:8px 0";
    case SignatureDivider::TopLine:
        return "border-top:2px solid " + s.accent + ";padding:10px 0 8px;border-left:none";
    case SignatureDivider::AccentBar:
        break;
    }
    return "border-left:3px solid " + s.accent + ";padding:8px 0 8px 12px";
}

// Style and rows are inserted verbatim; callers pass markup they built themselves.
std::string layoutTable(std::string_view style, std::string_view rows) {
    return "<table cellpadding=\"0\" cellspacing=\"0\" border=\"0\" role=\"presentation\" "
           "style=\"" +
           std::string(style) + "\">" + std::string(rows) + "</table>";
}

std::string cell(std::string_view style, std::string_view content) {
    return "<td style=\"" + std::string(style) + "\">" + std::string(content) + "</td>";
}

std::string row(std::string_view cells) {
    return "<tr>" + std::string(cells) + "</tr>";
}

// Without a logo, either through the NoLogo layout or because no logo data exists, the text sits
// in one cell that carries the divider and text style. With a logo, the text style moves to the
// table and the logo is an img whose address is escaped and whose size is capped by logoLimits.
std::string designedTable(const Signature& s, LogoLayout layout, const std::string& textBlock,
                          const std::string& textStyle) {
    const auto divider = dividerStyle(s);
    if (layout == LogoLayout::NoLogo || !s.logo)
        return layoutTable("margin-top:16px", row(cell(divider + ";" + textStyle, textBlock)));
    const auto limits = logoLimits(s);
    const std::string logo = "<img src=\"" + core::escapeHtml(*s.logo) +
                             "\" alt=\"\" style=\"max-height:" + number(limits.height) +
                             "px;max-width:" + number(limits.width) + "px;display:block\">";
    const std::string tableStyle = "margin-top:16px;" + textStyle;
    switch (layout) {
    case LogoLayout::LogoTop:
        return layoutTable(tableStyle,
                           row(cell("padding-bottom:8px", logo)) + row(cell(divider, textBlock)));
    case LogoLayout::LogoBottom:
        return layoutTable(tableStyle,
                           row(cell(divider, textBlock)) + row(cell("padding-top:8px", logo)));
    case LogoLayout::LogoRight:
        return layoutTable(tableStyle, row(cell(divider + ";vertical-align:top", textBlock) +
                                           cell("padding-left:12px;vertical-align:top", logo)));
    // LogoLeft lands here: the logo cell comes first with right padding. NoLogo never reaches this
    // switch because of the early return.
    default:
        return layoutTable(tableStyle, row(cell("padding-right:12px;vertical-align:top", logo) +
                                           cell(divider + ";vertical-align:top", textBlock)));
    }
}

// Example: no width gives 400, 1000 gives 640 and 100 gives 260.
double clampedWidth(std::optional<double> width) {
    return std::clamp(width.value_or(kDefaultScaledWidth), kMinScaledWidth, kMaxScaledWidth);
}

// ---- scaling

// A dimension of more than nine digits is not a real one; it is left alone rather than scaled.
bool allDigits(std::string_view text) {
    // Values with a unit, sign or decimal point, such as "100%" or "50px", also fail and keep
    // their text.
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The result is never below 1, so a 1px border at factor 0.4 stays 1px instead of vanishing.
long scaledWhole(double value, double factor) {
    return std::max(1L, static_cast<long>(core::rounded(value * factor)));
}

// Every number followed by px, and then every number followed by pt, becomes its scaled whole
// value with the spacing before the unit removed. At factor 0.5, "width:600px;font-size:10pt"
// becomes "width:300px;font-size:5pt". Decimals are not kept.
std::string scaledStyle(std::string_view style, double factor) {
    static const core::Regex px(R"((\d+(?:\.\d+)?)\s*px)", core::RegexFlag::CaseInsensitive);
    static const core::Regex pt(R"((\d+(?:\.\d+)?)\s*pt)", core::RegexFlag::CaseInsensitive);
    auto scaleWith = [factor](const char* unit) {
        return [factor, unit](const core::RegexMatch& m) {
            return std::to_string(scaledWhole(std::stod(std::string(m[1])), factor)) + unit;
        };
    };
    return pt.replace(px.replace(style, scaleWith("px")), scaleWith("pt"));
}

// Rules are passed with a leading semicolon; on an element with no style, or an empty one, that
// semicolon is dropped so the attribute does not start with one.
void appendStyle(core::HtmlNode& element, std::string_view rule) {
    const auto* style = element.attribute("style");
    std::string value = style ? *style : std::string();
    value += rule;
    if (!style || style->empty())
        value.erase(0, value.starts_with(';') ? 1 : 0);
    element.setAttribute("style", value);
}

// Scales width and height attributes that are plain digits, and every px and pt value in each
// element's style; other attribute forms stay as they are.
void scaleDimensions(core::HtmlNode& root, double factor) {
    for (auto* element : core::elementsIn(root)) {
        for (const char* name : {"width", "height"})
            if (const auto* value = element->attribute(name); value && allDigits(*value))
                element->setAttribute(name, std::to_string(scaledWhole(std::stod(*value), factor)));
        if (const auto* style = element->attribute("style"))
            element->setAttribute("style", scaledStyle(*style, factor));
    }
}

// Images get max-width:100% so they shrink inside the cell. Only the first table in walk order
// gets the fixed width as both style and attribute. Telephone links get nowrap unless their style
// already sets white-space, so a number does not break across lines.
void fitToWidth(core::HtmlNode& root, long width) {
    static const core::Regex whiteSpaceRule(R"(white-space\s*:)", core::RegexFlag::CaseInsensitive);
    bool firstTable = true;
    for (auto* element : core::elementsIn(root)) {
        if (element->is("img"))
            appendStyle(*element, ";max-width:100%;height:auto;display:block");
        if (element->is("table") && firstTable) {
            firstTable = false;
            const auto w = std::to_string(width);
            appendStyle(*element,
                        ";width:" + w + "px;max-width:" + w + "px;border-collapse:collapse");
            element->setAttribute("width", w);
        }
        const auto* href = element->is("a") ? element->attribute("href") : nullptr;
        if (href && href->starts_with("tel:")) {
            const auto* style = element->attribute("style");
            if (!style || !whiteSpaceRule.test(*style))
                appendStyle(*element, ";white-space:nowrap");
        }
    }
}

} // namespace

// An empty design text parses as an empty object. Invalid JSON gives a discarded value because
// exceptions are off; it is not an object, so the record keeps only id, name and body with every
// design default. A font size is taken only when above 0 and at most 72. A missing layout stays
// unset, and the font family and logo size are stored as written because fontList and logoLimits
// map unknown values.
Signature signatureFromSettings(const frame::Signature& stored) {
    Signature s;
    s.id = stored.id;
    s.name = stored.name;
    s.body = stored.body;
    const json design =
        stored.designJson.empty() ? json::object() : json::parse(stored.designJson, nullptr, false);
    if (!design.is_object())
        return s;
    s.bodyHtml = textOf(design, "bodyHtml");
    s.logo = imageDataAddress(design, "logo");
    if (auto layout = textOf(design, "layout"))
        s.layout = layoutNamed(*layout);
    s.accent = hexColour(design, "accent").value_or(s.accent);
    s.linkColor = hexColour(design, "linkColor");
    s.textColor = hexColour(design, "textColor").value_or(s.textColor);
    s.fontFamily = textOf(design, "fontFamily").value_or(s.fontFamily);
    if (auto size = numberOf(design, "fontSizePx"); size && *size > 0 && *size <= 72)
        s.fontSizePx = *size;
    s.divider = dividerNamed(textOf(design, "divider").value_or(""));
    s.logoSize = textOf(design, "logoSize").value_or(s.logoSize);
    s.logoMaxHeightPx = numberOf(design, "logoMaxHeightPx");
    s.logoMaxWidthPx = numberOf(design, "logoMaxWidthPx");
    s.signatureMaxWidthPx = numberOf(design, "signatureMaxWidthPx");
    s.signatureDesignWidthPx = numberOf(design, "signatureDesignWidthPx");
    return s;
}

// Example: a mailbox with its own entry uses that id. A blank or unmapped account id uses the
// account default, then the first signature's id. If the wanted id no longer exists in the list,
// the first signature is used too.
std::optional<Signature> chooseSignature(const frame::AccountSettings& account,
                                         std::string_view accountId) {
    const auto& list = account.signatures;
    if (list.empty())
        return std::nullopt;
    std::string wanted;
    const std::string key(core::trimmedText(accountId));
    if (auto it = account.defaultSignatureIdByMailbox.find(key);
        !key.empty() && it != account.defaultSignatureIdByMailbox.end())
        wanted = it->second;
    else if (!account.defaultSignatureId.empty())
        wanted = account.defaultSignatureId;
    else
        wanted = list.front().id;
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const frame::Signature& s) { return s.id == wanted; });
    return signatureFromSettings(found != list.end() ? *found : list.front());
}

// "Jij" is matched case-sensitively as a whole word, the placeholders in any case. The replacement
// is a callback that returns the name literally, so characters in a name are never read as
// substitution patterns. With a blank name the text is returned unchanged, "Jij" included.
std::string fillDisplayName(std::string_view text, std::string_view displayName) {
    static const core::Regex word(R"(\bJij\b)");
    static const core::Regex placeholder(R"(\{(?:naam|name|displayname)\})",
                                         core::RegexFlag::CaseInsensitive);
    const std::string name(core::trimmedText(displayName));
    if (name.empty())
        return std::string(text);
    auto literal = [&name](const core::RegexMatch&) { return name; };
    return placeholder.replace(word.replace(text, literal), literal);
}

// Non-blank HTML is preferred and converted to text; otherwise the trimmed plain body is used.
std::string signatureText(const Signature& signature, std::string_view displayName) {
    const std::string base = signature.bodyHtml && !isBlank(*signature.bodyHtml)
                                 ? htmlToText(*signature.bodyHtml)
                                 : std::string(core::trimmedText(signature.body));
    return fillDisplayName(core::trimmedText(base), displayName);
}

// The legacy account text gets the same name filling; the last fallback is a Dutch greeting on two
// lines.
std::string signatureTextForAssistant(const frame::AccountSettings& account,
                                      std::string_view accountId, std::string_view displayName) {
    if (auto chosen = chooseSignature(account, accountId))
        if (auto text = signatureText(*chosen, displayName); !text.empty())
            return text;
    if (auto legacy = fillDisplayName(core::trimmedText(account.signature), displayName);
        !legacy.empty())
        return legacy;
    const std::string name(core::trimmedText(displayName));
    return name.empty() ? std::string() : "Met vriendelijke groet,\n" + name;
}

// Tables and cells always count; an image counts only when the trimmed HTML is longer than 400
// characters.
bool isComplexSignatureHtml(std::string_view html) {
    static const core::Regex table(R"(<table[\s>])", core::RegexFlag::CaseInsensitive);
    static const core::Regex tableCell(R"(<t[dh][\s>])", core::RegexFlag::CaseInsensitive);
    static const core::Regex image(R"(<img[\s>])", core::RegexFlag::CaseInsensitive);
    const auto trimmed = core::trimmedText(html);
    if (trimmed.empty())
        return false;
    return table.test(trimmed) || tableCell.test(trimmed) ||
           (trimmed.size() > 400 && image.test(trimmed));
}

// Only width attributes that start with digits and "width:Npx" style declarations on these six
// element kinds count; digit strings are cut to 9 or 12 characters before conversion. Example: a
// table with width="600" and a cell styled "width:320px" gives 600; a widest value of 200 gives
// 560; 1200 gives 900. A "100%" attribute counts as 100.
int detectedDesignWidth(std::string_view html) {
    static const core::Regex leadingNumber(R"(^\s*(\d+))");
    static const core::Regex styleWidth(R"((?:^|;|\s)width:\s*(\d+(?:\.\d+)?)\s*px)",
                                        core::RegexFlag::CaseInsensitive);
    if (isBlank(html))
        return kFallbackDesignWidth;
    auto fragment = core::parseHtmlFragment(html);
    long widest = 0;
    for (auto* element : core::elementsIn(*fragment)) {
        if (!(element->is("table") || element->is("td") || element->is("th") ||
              element->is("img") || element->is("div") || element->is("span")))
            continue;
        if (const auto* width = element->attribute("width"))
            if (auto m = leadingNumber.search(*width))
                widest = std::max(widest, std::stol(std::string(m->str(1)).substr(0, 9)));
        if (const auto* style = element->attribute("style"))
            for (const auto& m : styleWidth.searchAll(*style))
                widest = std::max(widest, static_cast<long>(core::rounded(
                                              std::stod(std::string(m.str(1)).substr(0, 12)))));
    }
    return widest >= kMinDesignWidth ? static_cast<int>(std::min<long>(widest, kMaxDesignWidth))
                                     : kFallbackDesignWidth;
}

// Example: target 400 and design width 600 give factor 0.6667, so width="600" becomes 400 and
// "font-size:12px" becomes 8px. An explicit design width of 280 or more is used as given, without
// the 900 cap. At factor exactly 1 nothing is rescaled, so decimal values keep their form; fitting
// to the width always runs.
std::string scaledSignatureTable(std::string_view html, double targetWidthPx,
                                 std::optional<double> designWidthPx) {
    if (isBlank(html))
        return std::string(html);
    const long target = static_cast<long>(
        core::rounded(std::clamp(targetWidthPx, kMinScaledWidth, kMaxScaledWidth)));
    const double source = designWidthPx && *designWidthPx >= kMinDesignWidth
                              ? *designWidthPx
                              : detectedDesignWidth(html);
    const double factor = static_cast<double>(target) / source;
    auto fragment = core::parseHtmlFragment(html);
    if (factor != 1)
        scaleDimensions(*fragment, factor);
    fitToWidth(*fragment, target);
    const auto w = std::to_string(target);
    return "<table role=\"presentation\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
           "width=\"" +
           w + "\" style=\"width:" + w + "px;max-width:" + w +
           "px;margin-top:16px\"><tr><td style=\"padding:0;line-height:normal;width:" + w +
           "px\">" + core::serializeChildren(*fragment) + "</td></tr></table>";
}

// The layout defaults to LogoLeft when a logo exists and NoLogo otherwise. Trimmed HTML is used
// when not blank, else the plain body as one div per line. The display name is escaped before
// filling.
std::string buildSignatureHtml(const Signature& s, std::string_view displayName) {
    const LogoLayout layout = s.layout.value_or(s.logo ? LogoLayout::LogoLeft : LogoLayout::NoLogo);
    const bool hasHtml = s.bodyHtml && !isBlank(*s.bodyHtml);
    std::string content =
        hasHtml ? std::string(core::trimmedText(*s.bodyHtml)) : bodyAsLines(s.body);
    // The name goes into markup here, so it is escaped like any other typed text.
    content = fillDisplayName(withoutImageAlts(content), core::escapeHtml(displayName));

    const std::string textStyle = "font-family:" + fontList(s.fontFamily) +
                                  ";font-size:" + number(s.fontSizePx) +
                                  "pt;line-height:1.5;color:" + s.textColor;
    const bool withoutLogo = layout == LogoLayout::NoLogo || !s.logo;
    // The scaled path needs a signature without a logo, and either complex HTML or a set maximum
    // width; a set width sends even plain lines through it.
    if (withoutLogo && (isComplexSignatureHtml(content) || s.signatureMaxWidthPx))
        return sanitiseSignatureHtml(scaledSignatureTable(
            content, clampedWidth(s.signatureMaxWidthPx), s.signatureDesignWidthPx));

    // Only a lowercase "<a " with one space matches. Each match gets the link colour, the accent
    // when none is set, and an underline.
    static const core::Regex linkStart("<a ");
    const std::string linkStyle =
        "<a style=\"color:" + s.linkColor.value_or(s.accent) + ";text-decoration:underline\" ";
    content = linkStart.replace(content, [&](const core::RegexMatch&) { return linkStyle; });
    const std::string textBlock = "<div style=\"" + textStyle + "\">" + content + "</div>";
    return sanitiseSignatureHtml(designedTable(s, layout, textBlock, textStyle));
}

} // namespace parvel::compose
