#pragma once
// The one gate every signature HTML passes before it is stored or sent: an allow-list of
// elements, attributes, address schemes and style rules over the shared HTML tree. What is not
// on the list goes; scripts, handlers, frames, forms and script addresses can never get through.

#include <string>
#include <string_view>

namespace parvel::compose {

// The sanitised markup. Elements that are not allowed but hold text (an unknown wrapper) give
// up their children; elements that are dangerous or meaningless in a signature (script, style,
// iframe, object, form fields, svg, …) go with everything inside them.
std::string sanitiseSignatureHtml(std::string_view html);

} // namespace parvel::compose
