#pragma once
// Which attachments a user would call attachments: a signature logo, a social icon or a pasted
// inline image is not one; a scanned invoice or a camera photo is. The thread view, the
// attachment tiles, the composer and the thread list's paperclip all decide with these.

#include "mail/records.hpp"

#include <optional>
#include <string_view>

namespace parvel::reading {

// Embedded images are at most this large (bytes); larger images are real files.
inline constexpr long long kEmbeddedImageMaxBytes = 48'000;

// A small decorative or embedded image rather than something the user attached.
bool isEmbeddedImage(std::string_view filename, std::string_view mimeType, long long sizeBytes);
// Whether the name looks like a real photo or document (camera names, invoices, scans, …).
bool looksLikeRealFile(std::string_view filename);

// Flagged inline by the provider, or an embedded image.
bool isInlinePart(const mail::AttachmentMeta& attachment);
// At least one attachment that is not an inline part.
bool hasRealAttachments(const mail::Mail& mail);
// The paperclip of a thread; `latest` is its newest mail when loaded.
bool threadShowsPaperclip(const mail::Thread& thread, const mail::Mail* latest);

} // namespace parvel::reading
