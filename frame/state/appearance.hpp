#pragma once
// The interface's look from the settings: theme, density, accent colour and language as
// attributes and style properties of the document root, which the style sheet reads.
//
// Two paths put them there, so the first paint already has them and every change follows:
// - before the page paints, the host writes them into the page it serves (pageWithAppearance,
//   from the settings store's state: appearanceOf);
// - while a run lives, AppearanceBinding sends them with the engine's patches whenever the
//   appearance or the language changes.
// The theme "system" is resolved where the operating system's preference is known: in the page,
// by the style sheet (prefers-color-scheme) and the client script, which follows it live.

#include "core/key_value_store.hpp"
#include "frame/engine/engine.hpp"
#include "frame/engine/patch.hpp"
#include "frame/settings/settings_store.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace parvel::frame {

inline constexpr std::string_view kDefaultAccentColor = "#14b8a6";

struct DocumentAppearance {
    Theme theme = Theme::System;
    Density density = Density::Comfortable;
    std::string accentColor{kDefaultAccentColor}; // "#" and six hexadecimal digits
    Locale locale = Locale::Nl;
    friend bool operator==(const DocumentAppearance&, const DocumentAppearance&) = default;
};

DocumentAppearance appearanceOf(const SettingsState& settings);

// The root's attributes and properties:
// - `data-theme-choice` "system", "light" or "dark"; `data-theme` "light" or "dark" when the
//   choice is not "system" (the page resolves "system" itself);
// - `data-density`, `lang`;
// - the accent properties --accent, --accent-hover (88 % with black), --accent-deep (65 % with
//   black), --accent-soft (18 % over transparent), --accent-faint (6 %), --accent-glow (30 %).
RootAttributes rootAttributesOf(const DocumentAppearance& appearance);

// `page` with its <html> start tag replaced by one that carries the appearance. A page without
// an <html> tag is returned as it is.
std::string pageWithAppearance(std::string_view page, const DocumentAppearance& appearance);

// Keeps one engine's document root in step with the settings: applies them when made, and
// again on every change of the appearance or the language.
class AppearanceBinding {
public:
    // Both must outlive the binding.
    AppearanceBinding(SettingsStore& settings, Engine& engine);

private:
    Engine& engine_;
    core::Subscription subscription_;
};

} // namespace parvel::frame
