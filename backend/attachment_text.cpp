/*
 * Pulls searchable text out of attachment bytes, picking the reader by the leading bytes first and
 * by the MIME type only as a fallback. PDFs are scanned for string literals followed by Tj. ZIP
 * containers are opened with libarchive, and their Word document, shared-strings and worksheet XML
 * parts are stripped of tags. Text-like types are taken as they stand, up to kMaxTextBytes. Every
 * result goes through collapsed, and an empty one becomes nullopt.
 */
#include "backend/attachment_text.hpp"

#include <archive.h>
#include <archive_entry.h>

namespace parvel::backend {
namespace {

// Inflated parts are capped: a small container must not unpack into gigabytes.
constexpr std::size_t kMaxPartBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxTextBytes = 64 * 1024;

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Turns each run of spaces, tabs and line breaks into one space, drops leading and trailing
// blanks, and stops once kMaxTextBytes have been written. Example: '  a \n\n b  ' gives 'a b'.
// blank is set only after output has begun, and a pending space is written only before the next
// visible character.
std::string collapsed(std::string_view text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            blank = !out.empty();
            continue;
        }
        if (blank)
            out.push_back(' ');
        blank = false;
        out.push_back(c);
        if (out.size() >= kMaxTextBytes)
            break;
    }
    return out;
}

// Text shown by "(…) Tj" operators in uncompressed content streams.
std::string pdfText(std::string_view bytes) {
    // Each '(' starts a literal that ends at the next ')'. A backslash takes the following byte as
    // it is, so '\)' does not end the literal and '\n' yields the letter n. Example: '(Hallo) Tj'
    // adds 'Hallo\n', while '(x) TJ' adds nothing.
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '(')
            continue;
        std::string literal;
        std::size_t j = i + 1;
        for (; j < bytes.size() && bytes[j] != ')'; ++j) {
            if (bytes[j] == '\\' && j + 1 < bytes.size())
                ++j;
            literal.push_back(bytes[j]);
        }
        std::size_t k = j + 1;
        while (k < bytes.size() && bytes[k] == ' ')
            ++k;
        if (bytes.substr(k, 2) == "Tj")
            out += literal + "\n";
        // Continues after the closing parenthesis so the literal's contents are not scanned again
        // for '('.
        i = j;
    }
    return out;
}

// Each tag becomes one space, so '<t>a</t><t>b</t>' gives ' a  b', which collapsed later turns
// into 'a b'.
std::string xmlText(std::string_view xml) {
    std::string out;
    bool inTag = false;
    for (char c : xml) {
        if (c == '<') {
            inTag = true;
            out.push_back(' ');
        } else if (c == '>') {
            inTag = false;
        } else if (!inTag) {
            out.push_back(c);
        }
    }
    return out;
}

// Parts that are not wanted are skipped without being read. A wanted part is read in 16 KiB chunks
// and stops once it passes kMaxPartBytes, so at most one chunk beyond the cap is kept. A container
// that fails to open gives empty text.
std::string officeText(std::string_view bytes) {
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    std::string out;
    if (archive_read_open_memory(a, bytes.data(), bytes.size()) == ARCHIVE_OK) {
        archive_entry* entry = nullptr;
        while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
            const std::string name = archive_entry_pathname(entry);
            const bool wanted = name == "word/document.xml" || name == "xl/sharedStrings.xml" ||
                                startsWith(name, "xl/worksheets/sheet");
            if (!wanted)
                continue;
            std::string part;
            char buffer[16384];
            la_ssize_t n = 0;
            while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0) {
                part.append(buffer, static_cast<std::size_t>(n));
                if (part.size() > kMaxPartBytes)
                    break;
            }
            out += xmlText(part) + "\n";
        }
    }
    // Reached whether or not the container opened, so the reader is always freed.
    archive_read_free(a);
    return out;
}

} // namespace

std::optional<std::string> extractAttachmentText(std::string_view bytes,
                                                 std::string_view mimeType) {
    std::string text;
    // The PDF header and the ZIP signature win over mimeType. Any ZIP goes to officeText, and one
    // without the wanted parts yields only newlines, which collapse to nullopt.
    if (startsWith(bytes, "%PDF-"))
        text = pdfText(bytes);
    else if (startsWith(bytes, "PK\x03\x04"))
        text = officeText(bytes);
    else if (startsWith(mimeType, "text/") || mimeType == "message/rfc822" ||
             mimeType == "application/json")
        text = std::string(bytes.substr(0, kMaxTextBytes));
    else
        return std::nullopt;
    // Also caps PDF and office output, which had no length limit up to here.
    auto result = collapsed(text);
    if (result.empty())
        return std::nullopt;
    return result;
}

} // namespace parvel::backend
