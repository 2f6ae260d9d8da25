/*
 * Turns attachments chosen in the composer into the base64 payloads and metadata a send needs. An
 * attachment's payload is the text after the first comma of its data URL, taken without decoding,
 * or else the bytes behind its object URL, read through a LocalObjectReader and encoded here. An
 * attachment that cannot be read, or whose payload is empty, throws an AttachmentError with a
 * Dutch message naming the file. prepareAttachments serializes everything before it builds any
 * metadata, so a throw leaves nothing half built.
 */
#include "compose/compose_attachments.hpp"

#include "reading/object_url_registry.hpp"

#include <glib.h>

namespace parvel::compose {
namespace {

std::string quoted(std::string_view filename) {
    return "\"" + std::string(filename) + "\"";
}

AttachmentError unavailable(std::string_view filename) {
    return AttachmentError("Bijlage " + quoted(filename) +
                           " is niet meer beschikbaar — voeg het bestand opnieuw toe");
}

AttachmentError emptyFile(std::string_view filename) {
    return AttachmentError("Bijlage " + quoted(filename) +
                           " is leeg (0 bytes) — voeg het bestand opnieuw toe of verwijder het");
}

std::string afterFirstComma(std::string_view dataUrl) {
    const auto comma = dataUrl.find(',');
    return std::string(comma == std::string_view::npos ? dataUrl : dataUrl.substr(comma + 1));
}

} // namespace

// The reader captures the registry by reference, so the registry must outlive every use of the
// returned function.
LocalObjectReader objectRegistryReader(const reading::ObjectUrlRegistry& registry) {
    return [&registry](std::string_view objectUrl) -> std::shared_ptr<const std::string> {
        auto entry = registry.find(objectUrl);
        return entry ? entry->bytes : nullptr;
    };
}

std::string base64Encoded(std::string_view bytes) {
    // Encoded straight into the result: a 10 MB file costs its base64 once, not twice.
    std::string out((bytes.size() / 3 + 1) * 4 + 4, '\0');
    // State and save carry the 1–2 leftover bytes between the encode step and the close, which
    // writes them out with padding.
    gint state = 0;
    gint save = 0;
    auto* target = reinterpret_cast<gchar*>(out.data());
    gsize length = g_base64_encode_step(reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                        FALSE, target, &state, &save);
    length += g_base64_encode_close(FALSE, target + length, &state, &save);
    // The buffer is sized for GLib's worst case, (n/3+1)*4+4: for 10 bytes that is 20 characters,
    // of which 16 are used.
    out.resize(length);
    return out;
}

std::optional<std::string> base64Decoded(std::string_view text) {
    std::string compact;
    compact.reserve(text.size());
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
            continue;
        const bool valid = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
        if (!valid)
            return std::nullopt;
        compact.push_back(c);
    }
    // Whitespace is dropped first, so only the compacted length must be a multiple of 4; any other
    // character rejects the whole text.
    if (compact.size() % 4 != 0)
        return std::nullopt;
    gsize length = 0;
    guchar* decoded = g_base64_decode(compact.c_str(), &length);
    std::string out(reinterpret_cast<const char*>(decoded), length);
    g_free(decoded);
    return out;
}

// Counts every character as payload, including padding and whitespace: 8 characters give (24+3)/4
// = 6.
std::int64_t base64DecodedSize(std::string_view text) {
    return (static_cast<std::int64_t>(text.size()) * 3 + 3) / 4;
}

std::vector<mail::SerializedAttachment>
serializeComposeAttachments(const std::vector<ComposeAttachment>& attachments,
                            const LocalObjectReader& readObject) {
    std::vector<mail::SerializedAttachment> out;
    out.reserve(attachments.size());
    for (const auto& a : attachments) {
        std::string content;
        if (a.dataUrl) {
            // A data URL wins over an object URL when both are set; a data URL without a comma is
            // used whole.
            content = afterFirstComma(*a.dataUrl);
        } else if (a.objectUrl) {
            const auto bytes = readObject ? readObject(*a.objectUrl) : nullptr;
            if (!bytes)
                throw unavailable(a.filename);
            content = base64Encoded(*bytes);
        } else {
            // Leaving it out would report a send as complete that lacks a file the user chose.
            throw unavailable(a.filename);
        }
        // A payload made only of whitespace and '=' padding counts as a 0-byte file.
        if (content.find_first_not_of(" \r\n\t=") == std::string::npos)
            throw emptyFile(a.filename);
        out.push_back({a.filename, a.mimeType, std::move(content)});
    }
    return out;
}

PreparedAttachments prepareAttachments(const std::vector<ComposeAttachment>& attachments,
                                       const LocalObjectReader& readObject, mail::SendMode mode) {
    PreparedAttachments prepared;
    prepared.sendOptions.mode = mode;
    prepared.sendOptions.serializedAttachments =
        serializeComposeAttachments(attachments, readObject);
    // The metadata follows the input order, so it lines up with serializedAttachments; the sizes
    // come from the attachments as given, not from the encoded payloads.
    for (const auto& a : attachments) {
        mail::AttachmentMeta meta;
        meta.id = a.id;
        meta.filename = a.filename;
        meta.mimeType = a.mimeType;
        meta.sizeBytes = a.sizeBytes;
        meta.isInline = false;
        prepared.metas.push_back(std::move(meta));
    }
    return prepared;
}

} // namespace parvel::compose
