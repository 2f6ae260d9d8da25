#pragma once
// The interface texts in the user's current language: `translate` bound to the settings'
// `locale`, so screens need not pass it and a change of language shows at the next redraw.

#include "frame/locale/text_key.hpp"
#include "frame/locale/translate.hpp"
#include "frame/settings/settings_store.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

namespace parvel::frame {

class UiText {
public:
    // `settings` must outlive this object.
    explicit UiText(const SettingsStore& settings) : settings_(settings) {}

    Locale locale() const { return settings_.state().locale; }

    // The text of `key` in the current language (Dutch where it has none, else the key) with
    // its "{name}" parameters filled.
    std::string t(TextKey key, std::initializer_list<TranslationParam> params = {}) const {
        return translate(key.view(), params, locale());
    }

private:
    const SettingsStore& settings_;
};

} // namespace parvel::frame
