#pragma once
// Addresses inside CSS (style attributes and style elements) that would make the view load
// something: url(…), @import "…", and the strings of image-set() and its kin. CSS is read the
// way a browser tokenizes it, so escapes (`\75 rl(`, `@\69mport`, `tr\61 ck`) and line
// continuations inside strings hide nothing.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::reading {

using AddressTest = std::function<bool(std::string_view address)>;

// Removes every address that passes `drop`: a url(…) goes whole, an @import rule goes up to its
// semicolon, an image-set() string becomes "". Quoted absolute addresses elsewhere are judged
// too, as a browser may yet load them through a function we do not know. Everything else is
// kept byte for byte.
std::string removeCssAddresses(std::string_view css, const AddressTest& drop);

// The addresses removeCssAddresses would judge, escapes decoded, in the order they appear.
std::vector<std::string> cssAddresses(std::string_view css);

// False when the text cannot hold an address (no parenthesis and no quote): a quick check before
// the full reading.
bool mayHoldCssAddress(std::string_view css);

// The text with CSS escapes decoded and comments dropped, for pattern tests on a declaration
// (`dis\70lay:none`, `width/**/:1px`). Unchanged when it holds neither.
std::string decodedCss(std::string_view css);

} // namespace parvel::reading
