#pragma once
// The interface languages. Dutch is the default and the fallback for anything unknown.

#include <string_view>

namespace parvel::frame {

enum class Locale { Nl, En };

// "en" gives English; every other text (including "" and unknown codes such as "de") gives
// Dutch, so a stored language we do not ship never leaves the interface without texts.
Locale parseLocale(std::string_view code);

// The stored form of a language: "nl" or "en".
std::string_view localeCode(Locale locale);

} // namespace parvel::frame
