/*
 * Derives the document root's theme, density, language and accent values from the settings and
 * delivers them in two ways. They are either spliced into a served page's <html> tag or pushed to
 * an engine by AppearanceBinding. appearanceOf takes a snapshot of the settings, and
 * rootAttributesOf turns it into attribute pairs and style-property pairs. pageWithAppearance and
 * the binding both consume those pairs, and the accent shades are computed from the hex colour.
 */
#include "frame/state/appearance.hpp"

#include "core/html_builder.hpp"
#include "core/regex.hpp"
#include "frame/settings/settings_json.hpp"

#include <cstdio>

namespace parvel::frame {
namespace {

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
};

// Expects "#rrggbb" and reads two hex digits at offsets 1, 3 and 5, so "#14b8a6" gives 20, 184 and
// 166. A short or non-hex string makes std::stoi or substr throw, which is why the caller checks
// isHexColour first.
Rgb parseRgb(std::string_view hex) {
    auto channel = [&](std::size_t at) {
        return static_cast<int>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16));
    };
    return {channel(1), channel(3), channel(5)};
}

// The colour mixed with black in sRGB: `share` of the colour, the rest black.
std::string withBlack(Rgb c, double share) {
    // Each channel is scaled toward zero and rounded. With share 0.88, a channel of 184 becomes
    // 161.92, which rounds to 162 (a2).
    auto mix = [&](int v) { return static_cast<int>(core::rounded(v * share)); };
    // Seven characters plus the terminator are enough because every share used here is below 1,
    // which keeps each channel within two hex digits.
    char out[8];
    std::snprintf(out, sizeof out, "#%02x%02x%02x", mix(c.r), mix(c.g), mix(c.b));
    return out;
}

std::string overTransparent(Rgb c, std::string_view alpha) {
    return "rgba(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
           ", " + std::string(alpha) + ")";
}

} // namespace

DocumentAppearance appearanceOf(const SettingsState& settings) {
    DocumentAppearance a;
    a.theme = settings.appearance.theme;
    a.density = settings.appearance.density;
    // When trimmedHexColour yields nothing, the default accent is used instead of the stored
    // value.
    a.accentColor = trimmedHexColour(settings.appearance.accentColor)
                        .value_or(std::string(kDefaultAccentColor));
    a.locale = settings.locale;
    return a;
}

RootAttributes rootAttributesOf(const DocumentAppearance& a) {
    RootAttributes root;
    root.attributes.emplace_back("data-theme-choice", choiceText(a.theme));
    // An empty value removes the attribute: with "system" the page decides.
    root.attributes.emplace_back("data-theme",
                                 a.theme == Theme::System ? "" : std::string(choiceText(a.theme)));
    root.attributes.emplace_back("data-density", choiceText(a.density));
    root.attributes.emplace_back("lang", localeCode(a.locale));
    // Checked again because a DocumentAppearance can also be built directly, not only through
    // appearanceOf, and parseRgb needs the six-digit form.
    auto accent = isHexColour(a.accentColor) ? a.accentColor : std::string(kDefaultAccentColor);
    auto rgb = parseRgb(accent);
    root.properties = {
        {"--accent", accent},
        {"--accent-hover", withBlack(rgb, 0.88)},
        {"--accent-deep", withBlack(rgb, 0.65)},
        {"--accent-soft", overTransparent(rgb, "0.18")},
        {"--accent-faint", overTransparent(rgb, "0.06")},
        {"--accent-glow", overTransparent(rgb, "0.3")},
    };
    return root;
}

std::string pageWithAppearance(std::string_view page, const DocumentAppearance& appearance) {
    // Matches the first <html ...> start tag in any case, and \b stops it from matching a longer
    // tag name such as <htmlx>. The pattern is static, so it is built once.
    static const core::Regex htmlTag(R"(<html\b[^>]*>)", core::RegexFlag::CaseInsensitive);
    auto tag = htmlTag.search(page);
    if (!tag)
        return std::string(page);
    auto root = rootAttributesOf(appearance);
    std::string out = "<html";
    for (const auto& [name, value] : root.attributes) {
        // Skipping empty values is how data-theme is left out of the served page under the
        // "system" choice.
        if (!value.empty())
            out += " " + name + "=\"" + core::escapeHtml(value) + "\"";
    }
    std::string style;
    for (const auto& [name, value] : root.properties)
        style += name + ": " + value + "; ";
    // Removes the trailing blank of the last "; ", so the style ends in "…0.3);".
    if (!style.empty())
        style.pop_back();
    // The new tag replaces the old one whole, so any attributes the page's own <html> tag carried
    // are not kept.
    out += " style=\"" + core::escapeHtml(style) + "\">";
    std::string result(page.substr(0, tag->position()));
    result += out;
    result += page.substr(tag->end());
    return result;
}

AppearanceBinding::AppearanceBinding(SettingsStore& settings, Engine& engine) : engine_(engine) {
    // Applied once at construction, so the engine has the look before any change arrives.
    engine_.setRootAttributes(rootAttributesOf(appearanceOf(settings.state())));
    engine_.setLocale(settings.state().locale);
    subscription_ = settings.subscribe([this](const SettingsState& state,
                                              const SettingsChange& change) {
        // The root attributes are rebuilt only for appearance or locale changes, because lang
        // depends on the locale. The locale itself is handed to the engine on every notification.
        if (change.touches(SettingsSection::Appearance) || change.touches(SettingsSection::Locale))
            engine_.setRootAttributes(rootAttributesOf(appearanceOf(state)));
        engine_.setLocale(state.locale);
    });
}

} // namespace parvel::frame
