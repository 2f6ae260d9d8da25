#pragma once
// Readable text of signature or mail HTML: block elements and cells on their own lines, links
// as their address where the address is what a reader needs (mail, phone, web), and the
// one-letter labels that signature layouts glue to contact lines taken apart again.

#include <string>
#include <string_view>

namespace parvel::compose {

std::string htmlToText(std::string_view html);

} // namespace parvel::compose
