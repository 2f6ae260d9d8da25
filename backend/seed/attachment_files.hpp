#pragma once
// Real files for seeded attachments: every rendered file is a valid PDF, PNG, DOCX, XLSX,
// iCalendar or e-mail message that ordinary readers open. A seeded attachment stores only its
// recipe ("pdf:3"); the bytes are rendered on request and cached, so sizes stay exact without
// keeping megabytes per mailbox.

#include <optional>
#include <string>
#include <string_view>

namespace parvel::backend::seed {

enum class FileKind { Pdf, Png, Docx, Xlsx, Ics, Eml };

struct FileRecipe {
    FileKind kind = FileKind::Pdf;
    int variant = 0; // a handful of variants per kind keep the cache small
};

std::string recipeText(const FileRecipe& recipe);
std::optional<FileRecipe> parseRecipe(std::string_view text);

const char* mimeTypeOf(FileKind kind);
const char* extensionOf(FileKind kind);

// The bytes of the file; the same recipe always gives the same bytes. Thread-safe.
const std::string& renderFile(const FileRecipe& recipe);

} // namespace parvel::backend::seed
