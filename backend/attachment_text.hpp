#pragma once
// Readable text of an attachment, so a search can find words inside files. Judged by the
// bytes, not the name: PDF text operators, the XML parts of DOCX/XLSX containers, and
// text-like files as they stand. Images and unknown formats give nothing.

#include <optional>
#include <string>
#include <string_view>

namespace parvel::backend {

std::optional<std::string> extractAttachmentText(std::string_view bytes, std::string_view mimeType);

} // namespace parvel::backend
