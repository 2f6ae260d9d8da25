/*
 * Tests how a DocumentAppearance becomes attributes and CSS custom properties for the document
 * root, and how pageWithAppearance writes them into a page's opening html tag. It also covers
 * AppearanceBinding, which sends a root patch through the engine once at start and again only when
 * appearance or language settings change. The last test checks that UiText follows the locale
 * setting.
 */
#include "frame/state/appearance.hpp"
#include "frame/state/ui_text.hpp"

#include "../engine_fixture.hpp"
#include "frame/settings/local_keys.hpp"

#include <gtest/gtest.h>

namespace parvel::frame {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Returns "(absent)" for a missing name, so an attribute that is present but empty can be told
// apart from one that is not there.
std::string attribute(const RootAttributes& root, std::string_view name) {
    for (const auto& [n, v] : root.attributes)
        if (n == name)
            return v;
    return "(absent)";
}

// Same lookup as attribute, but over the CSS custom properties.
std::string property(const RootAttributes& root, std::string_view name) {
    for (const auto& [n, v] : root.properties)
        if (n == name)
            return v;
    return "(absent)";
}

TEST(RootAttributes, CarryTheThemeDensityLanguageAndAccentShades) {
    // Fields in order: theme, density, accent colour, locale.
    DocumentAppearance a{Theme::Dark, Density::Compact, "#14b8a6", Locale::En};
    auto root = rootAttributesOf(a);
    EXPECT_EQ(attribute(root, "data-theme-choice"), "dark");
    EXPECT_EQ(attribute(root, "data-theme"), "dark");
    EXPECT_EQ(attribute(root, "data-density"), "compact");
    EXPECT_EQ(attribute(root, "lang"), "en");
    EXPECT_EQ(property(root, "--accent"), "#14b8a6");
    // 20,184,166 × 0.88 = 17.6,161.92,146.08; × 0.65 = 13,119.6,107.9 (rounded half up)
    EXPECT_EQ(property(root, "--accent-hover"), "#12a292");
    // 0.65 gives 13, 120, 108 after rounding, which is #0d786c.
    EXPECT_EQ(property(root, "--accent-deep"), "#0d786c");
    // The soft, faint and glow shades reuse the unscaled RGB values with fixed alphas 0.18, 0.06
    // and 0.3.
    EXPECT_EQ(property(root, "--accent-soft"), "rgba(20, 184, 166, 0.18)");
    EXPECT_EQ(property(root, "--accent-faint"), "rgba(20, 184, 166, 0.06)");
    EXPECT_EQ(property(root, "--accent-glow"), "rgba(20, 184, 166, 0.3)");

    a.theme = Theme::System;
    a.accentColor = "#FFFFFF";
    root = rootAttributesOf(a);
    EXPECT_EQ(attribute(root, "data-theme-choice"), "system");
    // A System choice keeps data-theme in the list but empty.
    EXPECT_EQ(attribute(root, "data-theme"), "") << "the page resolves the system theme";
    EXPECT_EQ(property(root, "--accent"), "#FFFFFF");
    // 255 × 0.88 = 224.4, which rounds to 224 = e0. The accent itself is passed through in its
    // original upper case, while derived shades are written in lower-case hex.
    EXPECT_EQ(property(root, "--accent-hover"), "#e0e0e0");

    a.accentColor = "red"; // never reaches the page as it is
    // A colour that is not hex falls back to the default accent #14b8a6.
    EXPECT_EQ(property(rootAttributesOf(a), "--accent"), "#14b8a6");
}

// Only the opening html tag is rewritten: the doctype and everything after the tag stay byte for
// byte, and the page's own lang is replaced.
TEST(PageWithAppearance, WritesTheRootTagOnly) {
    const std::string page = "<!doctype html>\n<html lang=\"nl\">\n<head></head><body>"
                             "<p>html</p></body></html>";
    auto out =
        pageWithAppearance(page, {Theme::Light, Density::Comfortable, "#3b82f6", Locale::En});
    EXPECT_EQ(out.substr(0, 16), "<!doctype html>\n");
    EXPECT_NE(out.find("<html data-theme-choice=\"light\" data-theme=\"light\" "
                       "data-density=\"comfortable\" lang=\"en\" style=\"--accent: #3b82f6; "),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("lang=\"nl\""), std::string::npos);
    EXPECT_NE(out.find("\n<head></head><body><p>html</p></body></html>"), std::string::npos);

    // A default appearance is the system theme, and in the page the empty data-theme attribute is
    // left out altogether rather than written as empty.
    auto system = pageWithAppearance(page, {});
    EXPECT_EQ(system.find("data-theme=\""), std::string::npos) << system;
    EXPECT_NE(system.find("data-theme-choice=\"system\""), std::string::npos);
    // A page without an html tag is returned unchanged.
    EXPECT_EQ(pageWithAppearance("<p>geen root</p>", {}), "<p>geen root</p>");
}

class AppearanceBindingTest : public testing::EngineFixture {
protected:
    // Picks the "root" object out of every patch the fixture recorded as sent, in send order.
    std::vector<nlohmann::json> rootPatches() const {
        std::vector<nlohmann::json> out;
        for (const auto& p : sent)
            if (p.contains("root"))
                out.push_back(p["root"]);
        return out;
    }

    core::MemoryKeyValueStore storage;
    // Declared after storage because the settings store is given its address.
    SettingsStore settings{&storage, nullptr, scheduler};
};

TEST_F(AppearanceBindingTest, AppliesAtOnceAndAgainOnlyWhenAppearanceOrLanguageChange) {
    // Constructing the binding schedules the first patch, which carries the defaults: system
    // theme, nl and #14b8a6.
    AppearanceBinding binding(settings, engine);
    scheduler.runUntilIdle();
    ASSERT_EQ(rootPatches().size(), 1u);
    EXPECT_EQ(rootPatches()[0]["attributes"]["data-theme-choice"], "system");
    EXPECT_EQ(rootPatches()[0]["attributes"]["lang"], "nl");
    EXPECT_EQ(rootPatches()[0]["properties"]["--accent"], "#14b8a6");

    AppearancePatch dark;
    dark.theme = Theme::Dark;
    settings.setAppearance(dark);
    scheduler.runUntilIdle();
    ASSERT_EQ(rootPatches().size(), 2u);
    EXPECT_EQ(rootPatches()[1]["attributes"]["data-theme"], "dark");

    AiPatch ai;
    ai.autoDrafts = true;
    settings.setAI(ai);
    AppearancePatch collapse; // not part of the document root
    collapse.sidebarCollapsed = true;
    settings.setAppearance(collapse);
    scheduler.runUntilIdle();
    // Neither an AI setting nor the sidebar flag adds a patch, so the count stays at 2.
    EXPECT_EQ(rootPatches().size(), 2u);

    settings.setLocale(Locale::En);
    scheduler.runUntilIdle();
    ASSERT_EQ(rootPatches().size(), 3u);
    EXPECT_EQ(rootPatches()[2]["attributes"]["lang"], "en");
}

TEST_F(AppearanceBindingTest, UiTextFollowsTheLanguageSetting) {
    // The name parameter fills the welcome text. The language switch shows without any scheduler
    // run, so t reads the locale at call time.
    UiText text(settings);
    EXPECT_EQ(text.t("onboarding.welcome", {{"name", "Anna"}}), "Welkom Anna. ");
    settings.setLocale(Locale::En);
    EXPECT_EQ(text.t("onboarding.welcome", {{"name", "Anna"}}), "Welcome Anna. ");
    // An unknown key no longer compiles through UiText; at run time it still shows as itself.
    EXPECT_EQ(translate("geen.sleutel", {}, text.locale()), "geen.sleutel");
}

} // namespace
} // namespace parvel::frame
