/*
 * Classifies a mail's attachments as embedded pictures or real files, and uses that to decide
 * whether a thread shows a paperclip. isEmbeddedImage first applies Outlook's naming, then checks
 * for generated inline names, and finally applies a size limit to images whose names do not look
 * like real files. isInlinePart also accepts a part flagged as inline, and hasRealAttachments and
 * threadShowsPaperclip build on it. Names are trimmed of control characters before they are
 * tested.
 */
#include "reading/attachment_kinds.hpp"

#include "core/regex.hpp"
#include "reading/url_parts.hpp"

#include <algorithm>
#include <array>

namespace parvel::reading {
namespace {

using core::Regex;
using core::RegexFlag;

// Outlook names pasted parts "Outlook-<random>"; octet-stream ones can be larger pictures.
constexpr long long kOutlookBinaryMaxBytes = 1'200'000;

// Matches whole names such as inline_image1.png, image001.jpg or ATT00012.png, ignoring case.
bool isGeneratedInlineName(std::string_view name) {
    static const Regex generated(
        R"(^(?:inline[_\s-]*image\d*|image\d{3,}|img\d{3,})(?:\.[a-z0-9]{2,5})?$)",
        RegexFlag::CaseInsensitive);
    static const Regex attNumbered(R"(^att\d{5,}\.(?:png|gif|jpe?g|webp|bmp)$)",
                                   RegexFlag::CaseInsensitive);
    return generated.test(name) || attNumbered.test(name);
}

std::string extensionOf(std::string_view name) {
    auto dot = name.rfind('.');
    // Example: report.PDF gives pdf, while a name without a dot, or one ending in a dot, gives an
    // empty string.
    return dot == std::string_view::npos ? std::string() : core::lowerAscii(name.substr(dot + 1));
}

std::string stemOf(std::string_view name) {
    auto dot = name.rfind('.');
    return trimmedOfControls(dot == std::string_view::npos ? name : name.substr(0, dot));
}

bool isSmall(long long size) {
    // A size of zero or less means unknown and never counts as small.
    return size > 0 && size <= kEmbeddedImageMaxBytes;
}

// Step one: Outlook's own embedded parts. Nothing means "decide by the general rules".
std::optional<bool> outlookEmbedded(std::string_view name, std::string_view mime, long long size) {
    if (!core::startsWithIgnoringAsciiCase(name, "outlook-"))
        return std::nullopt;
    if (mime.starts_with("image/"))
        return isSmall(size) ? std::optional(true) : std::nullopt;
    static constexpr std::array kImageExtensions{"png", "jpg", "jpeg", "gif", "webp", "bmp"};
    const std::string ext = extensionOf(name);
    if (std::find(kImageExtensions.begin(), kImageExtensions.end(), ext) != kImageExtensions.end())
        return isSmall(size) ? std::optional(true) : std::nullopt;
    const bool binary = mime == "application/octet-stream" || mime == "binary/octet-stream" ||
                        mime == "application/mac-binhex40";
    static const Regex bareOutlook("^outlook-[a-z0-9]+$", RegexFlag::CaseInsensitive);
    // Example: Outlook-ab12 sent as application/octet-stream at 900000 bytes is embedded, because
    // binary parts are allowed up to 1200000 bytes.
    if ((binary && size > 0 && size <= kOutlookBinaryMaxBytes) ||
        (isSmall(size) && name.find('.') == std::string_view::npos && bareOutlook.test(name)))
        return true;
    return std::nullopt;
}

} // namespace

bool looksLikeRealFile(std::string_view filename) {
    const std::string name = trimmedOfControls(filename);
    const std::string stem = stemOf(name);
    static const Regex decorative(R"(^(?:logo|signature|sig|icon|social)[-_\s])",
                                  RegexFlag::CaseInsensitive);
    // Names starting with outlook- never count as real files, whatever their size.
    if (stem.empty() || isGeneratedInlineName(name) ||
        core::startsWithIgnoringAsciiCase(name, "outlook-") || decorative.test(stem))
        return false;
    static const Regex documentPrefix(
        "^(?:IMG_|IMG-|DSC|DSCN|DCIM|scan|document|factuur|invoice|offerte|quote|paspoort|"
        "passport|pasp)",
        RegexFlag::CaseInsensitive);
    // Camera and scan prefixes, and document words such as factuur or invoice, make a real file
    // whatever follows them.
    if (documentPrefix.test(stem))
        return true;
    static const Regex letters4(R"(\p{L}{4})");
    static const Regex letters2(R"(\p{L}{2})");
    static const Regex digitOrCapitals(R"(\d|\p{Lu}{2})");
    static const Regex imageNumber(R"(^image\d+$)", RegexFlag::CaseInsensitive);
    static const Regex anyChar(".");
    const std::size_t length = anyChar.searchAll(stem).size(); // characters, not bytes
    // Example: holidaymap has ten characters, including four letters in a row, so it is real by
    // this rule.
    if (length >= 10 && letters4.test(stem) && !imageNumber.test(stem))
        return true;
    // Example: ab1234 has six characters, two letters and a digit, so it is real, while abcdef has
    // no digit and no two capitals in a row, so it is not.
    return length >= 6 && letters2.test(stem) && digitOrCapitals.test(stem);
}

bool isEmbeddedImage(std::string_view filename, std::string_view mimeType, long long sizeBytes) {
    const std::string name = trimmedOfControls(filename);
    const std::string mime = core::lowerAscii(trimmedOfControls(mimeType));
    // Outlook's verdict, when it gives one, overrides every check below, including the empty-name
    // check.
    if (auto outlook = outlookEmbedded(name, mime, sizeBytes))
        return *outlook;
    if (name.empty())
        return false;
    // Generated names count as embedded whatever their type, and even when their size is unknown.
    if (isGeneratedInlineName(name))
        return true;
    if (!mime.starts_with("image/") || sizeBytes <= 0)
        return false;
    if (looksLikeRealFile(name))
        return false;
    // true is reached only by an image with a known size, a name that does not look real, and a
    // size no larger than kEmbeddedImageMaxBytes.
    return sizeBytes <= kEmbeddedImageMaxBytes;
}

bool isInlinePart(const mail::AttachmentMeta& attachment) {
    // An explicit inline flag wins; otherwise the part is judged by its name, type and size.
    if (attachment.isInline == true)
        return true;
    return isEmbeddedImage(attachment.filename, attachment.mimeType, attachment.sizeBytes);
}

bool hasRealAttachments(const mail::Mail& mail) {
    return std::any_of(mail.attachments.begin(), mail.attachments.end(),
                       [](const mail::AttachmentMeta& a) { return !isInlinePart(a); });
}

bool threadShowsPaperclip(const mail::Thread& thread, const mail::Mail* latest) {
    if (!thread.hasAttachments)
        return false;
    // Without the newest mail or its attachment list, the thread's own flag is trusted.
    if (!latest || latest->attachments.empty() || hasRealAttachments(*latest))
        return true;
    // Only inline parts in the newest mail: an older mail may still carry the real file.
    return thread.mailIds.size() > 1;
}

} // namespace parvel::reading
