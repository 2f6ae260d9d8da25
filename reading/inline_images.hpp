#pragma once
// Showing a mail's images from its attachments: `cid:` references resolved to the matching
// attachment, and a photo the body never shows placed after its first paragraph.

#include "core/cancellation.hpp"
#include "core/task.hpp"
#include "mail/records.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace parvel::reading {

// How images reach the view: fetching an attachment's inline file (nothing on failure or a
// non-2xx reply) and turning bytes into an object address.
struct InlineImageSource {
    std::function<core::Task<std::optional<std::string>>(std::string attachmentId)> fetch;
    std::function<std::string(std::string bytes, std::string contentType)> createObjectUrl;
};

struct ImageResolution {
    std::string html;
    std::vector<std::string> objectUrls; // created by this run; the caller owns them
};

// The single-reference condition: the body holds exactly one distinct content id.
bool hasSingleContentReference(std::string_view body);

// The attachment a reference shows, or nothing. `used` marks attachments taken by earlier
// references (still reachable by their content id, so a repeated id repeats its image).
std::optional<std::size_t> matchAttachment(std::string_view reference,
                                           const std::vector<mail::AttachmentMeta>& attachments,
                                           const std::vector<bool>& used, bool singleReference);

// Resolves `cid:` images, backgrounds and VML image data. Returns the body unchanged when it
// has no "cid:", no attachments or no targets. Stops early when the token is cancelled; the
// addresses made so far are still returned for the caller to revoke.
core::Task<ImageResolution> resolveInlineImages(std::string body,
                                                std::vector<mail::AttachmentMeta> attachments,
                                                InlineImageSource source,
                                                core::CancellationToken token);

// The largest real photo, shown after the first div or p, when the body shows no real image.
core::Task<ImageResolution> showOrphanImage(std::string html,
                                            std::vector<mail::AttachmentMeta> attachments,
                                            InlineImageSource source,
                                            core::CancellationToken token);

} // namespace parvel::reading
