/*
 * Maps between Locale values and their stored codes; only "en" parses as English.
 */
#include "frame/locale/locale.hpp"

namespace parvel::frame {

Locale parseLocale(std::string_view code) {
    return code == "en" ? Locale::En : Locale::Nl;
}

std::string_view localeCode(Locale locale) {
    return locale == Locale::En ? "en" : "nl";
}

} // namespace parvel::frame
