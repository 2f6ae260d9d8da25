/*
 * Produces small, fixed sample attachments in six formats from a recipe naming a kind and a
 * variant. recipeText writes a recipe as "name:variant" and parseRecipe reads it back; mimeTypeOf
 * and extensionOf look up the same kKinds table. renderFile builds the bytes on the first request
 * through the per-format renderers and keeps them in a process-wide cache shared by all threads,
 * so later requests for the same kind and variant return the stored string. The renderers take no
 * varying input, down to the ZIP timestamps, so a recipe renders the same content each time.
 */
#include "backend/seed/attachment_files.hpp"
#include "core/html_builder.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <array>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace parvel::backend::seed {
namespace {

// Every kind has four content variants; renderers and the cache take the variant modulo this,
// while parseRecipe refuses anything outside 0 to 3.
constexpr int kVariants = 4;

// name is the recipe prefix that parseRecipe matches; mime and extension are what mimeTypeOf and
// extensionOf return.
struct KindInfo {
    FileKind kind;
    const char* name;
    const char* mime;
    const char* extension;
};

constexpr std::array<KindInfo, 6> kKinds{{
    {FileKind::Pdf, "pdf", "application/pdf", "pdf"},
    {FileKind::Png, "png", "image/png", "png"},
    {FileKind::Docx, "docx",
     "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
    {FileKind::Xlsx, "xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
     "xlsx"},
    {FileKind::Ics, "ics", "text/calendar", "ics"},
    {FileKind::Eml, "eml", "message/rfc822", "eml"},
}};

// Linear search over six entries; a kind not in the table falls back to the PDF entry.
const KindInfo& infoOf(FileKind kind) {
    for (const auto& info : kKinds)
        if (info.kind == kind)
            return info;
    return kKinds[0];
}

// Literal strings in a PDF content stream escape these three characters.
std::string pdfEscaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        // "(Total)" becomes "\(Total\)", so a parenthesis cannot end the string early.
        if (c == '(' || c == ')' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Builds a one-page PDF by hand: five numbered objects, a cross-reference table of their byte
// offsets, and a trailer pointing at the catalog.
std::string renderPdf(int variant) {
    const std::array<std::vector<std::string>, kVariants> pages{{
        {"Offerte 2026-014", "Uitbreiding kantoorpand Eindhoven", "Totaal excl. btw: EUR 48.250,00",
         "Geldig tot 31 januari 2027"},
        {"Factuur F-2026-1187", "Adviesuren november", "Te betalen: EUR 3.146,00",
         "Betaling binnen 30 dagen"},
        {"Quarterly report Q3", "Revenue grew 18 percent year over year",
         "Churn stayed below 2 percent", "Next review in January"},
        {"Conceptovereenkomst", "Samenwerking tussen partijen", "Looptijd twaalf maanden",
         "Opzegtermijn drie maanden"},
    }};
    // Font F1 at 16 points, starting at (72, 760) with 22 points of leading; each T* moves down
    // one line, so the four lines sit at 760, 738, 716 and 694.
    std::string content = "BT /F1 16 Tf 72 760 Td 22 TL\n";
    for (const auto& line : pages[static_cast<std::size_t>(variant % kVariants)])
        content += "(" + pdfEscaped(line) + ") Tj T*\n";
    content += "ET\n";

    // Object i in this list becomes object i + 1 in the file, which the "2 0 R", "4 0 R" and "5 0
    // R" references rely on; reordering the list breaks them.
    std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Each offset is taken before its object is appended, since the xref table must point at
        // the first byte of "n 0 obj".
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // The table has one more entry than there are objects: entry 0 is the free head, so five
    // objects give 6 entries, matching /Size in the trailer.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto offset : offsets) {
        char line[21];
        // Each xref line is exactly 20 bytes (10 offset digits, a space, 5 generation digits, " n
        // " and a newline), and line has 21 bytes to hold the terminating NUL.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Most significant byte first, as PNG lengths and CRCs need: 96 becomes 00 00 00 60.
void appendBigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(value >> shift));
}

void appendPngChunk(std::string& out, const char* type, const std::string& data) {
    appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
    // The CRC covers the type and the data but not the length, hence the separate typed string.
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    const auto crc =
        crc32(0L, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
    appendBigEndian(out, static_cast<std::uint32_t>(crc));
}

// A 96 by 64 RGB gradient, tinted per variant.
std::string renderPng(int variant) {
    constexpr std::uint32_t kWidth = 96, kHeight = 64;
    const std::array<std::array<int, 3>, kVariants> tints{
        {{{20, 184, 166}}, {{37, 99, 235}}, {{249, 115, 22}}, {{167, 139, 250}}}};
    const auto& tint = tints[static_cast<std::size_t>(variant % kVariants)];
    // Each scanline is 1 filter byte plus 288 colour bytes, so raw holds 64 * 289 = 18,496 bytes.
    std::string raw;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        raw.push_back('\0'); // filter: none
        // Each channel is tint * (x + y) / 160; x + y is at most 158, so every value stays below
        // its tint and fits a byte, e.g. pixel (0, 0) is black.
        for (std::uint32_t x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c)
                raw.push_back(static_cast<char>((tint[static_cast<std::size_t>(c)] * (x + y)) /
                                                (kWidth + kHeight)));
    }
    // compressBound gives the largest size compress2 can produce; packedSize is updated to the
    // real size and the string is cut down to it.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    // compress2 writes a zlib stream, the form PNG's IDAT data takes; failure throws.
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("png: compress failed");
    packed.resize(packedSize);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    appendBigEndian(header, kWidth);
    appendBigEndian(header, kHeight);
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, no interlace
    appendPngChunk(png, "IHDR", header);
    appendPngChunk(png, "IDAT", packed);
    // IEND has no data, so its length field is 0 and its CRC covers just the type.
    appendPngChunk(png, "IEND", "");
    return png;
}

// Writes a ZIP of the given entries, in order, into a 256 KiB memory buffer; used holds how many
// bytes libarchive wrote, and only those are returned.
std::string zipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    std::vector<char> buffer(256 * 1024);
    std::size_t used = 0;
    if (archive_write_open_memory(a, buffer.data(), buffer.size(), &used) != ARCHIVE_OK) {
        archive_write_free(a);
        throw std::runtime_error("zip: open failed");
    }
    for (const auto& [name, data] : entries) {
        archive_entry* e = archive_entry_new();
        // Each entry is a regular file with mode 0644 whose size is set before its data is
        // written.
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_mtime(e, 1'765'800'000, 0); // fixed: the same recipe, the same bytes
        archive_write_header(a, e);
        archive_write_data(a, data.data(), data.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buffer.data(), used);
}

// A minimal wordprocessing package: the content-types part, a root relationship naming
// word/document.xml as the main document, and the document with one paragraph per line.
std::string renderDocx(int variant) {
    const std::array<std::vector<std::string>, kVariants> texts{{
        {"Notulen projectoverleg", "Aanwezig: Sanne, Ruben, Fatima",
         "Besluit: oplevering verschuift naar week 12"},
        {"Plan van aanpak", "Fase 1: inventarisatie", "Fase 2: ontwerp en begroting"},
        {"Meeting notes", "Attendees: Emma, Oliver", "Decision: launch the pilot in March"},
        {"Huurovereenkomst concept", "Ingangsdatum 1 februari", "Huurprijs per maand EUR 2.450"},
    }};
    std::string body;
    for (const auto& line : texts[static_cast<std::size_t>(variant % kVariants)])
        body += "<w:p><w:r><w:t>" + core::escapeHtml(line) + "</w:t></w:r></w:p>";
    return zipOf({
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" "
         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
         "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
        {"_rels/.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
         "relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
        {"word/document.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
         "<w:body>" +
             body + "</w:body></w:document>"},
    });
}

// A minimal spreadsheet package: content types, a root relationship to xl/workbook.xml, a workbook
// with one sheet, its relationship rId1 to the worksheet, and the sheet data.
std::string renderXlsx(int variant) {
    const std::array<std::vector<std::pair<std::string, int>>, kVariants> rows{{
        {{"Januari", 12400}, {"Februari", 13950}, {"Maart", 15120}},
        {{"Uren ontwerp", 36}, {"Uren bouw", 112}, {"Uren test", 24}},
        {{"Budget Q1", 50000}, {"Actual Q1", 47250}, {"Forecast Q2", 52000}},
        {{"Kantoor", 2450}, {"Software", 890}, {"Reiskosten", 310}},
    }};
    std::string sheet;
    int r = 1;
    for (const auto& [label, number] : rows[static_cast<std::size_t>(variant % kVariants)]) {
        // Rows count from 1 and give the cell references, so the second pair lands in A2 (inline
        // text) and B2 (number).
        const auto n = std::to_string(r++);
        sheet += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>" +
                 core::escapeHtml(label) + "</t></is></c><c r=\"B" + n + "\"><v>" +
                 std::to_string(number) + "</v></c></row>";
    }
    const std::string ns = "http://schemas.openxmlformats.org/";
    return zipOf({
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
         "<Types xmlns=\"" +
             ns +
             "package/2006/content-types\">"
             "<Default Extension=\"rels\" "
             "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
             "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
             "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
             "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
             "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/"
             "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>"},
        {"_rels/.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
         "<Relationships xmlns=\"" +
             ns +
             "package/2006/relationships\">"
             "<Relationship Id=\"rId1\" Type=\"" +
             ns +
             "officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
             "</Relationships>"},
        {"xl/workbook.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
         "<workbook xmlns=\"" +
             ns + "spreadsheetml/2006/main\" xmlns:r=\"" + ns +
             "officeDocument/2006/relationships\"><sheets><sheet name=\"Blad1\" sheetId=\"1\" "
             "r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
         "<Relationships xmlns=\"" +
             ns +
             "package/2006/relationships\">"
             "<Relationship Id=\"rId1\" Type=\"" +
             ns +
             "officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
             "</Relationships>"},
        {"xl/worksheets/sheet1.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                                     "<worksheet xmlns=\"" +
                                         ns + "spreadsheetml/2006/main\"><sheetData>" + sheet +
                                         "</sheetData></worksheet>"},
    });
}

std::string renderIcs(int variant) {
    const std::array<const char*, kVariants> titles{"Projectoverleg uitbreiding", "Kwartaalreview",
                                                    "Lunch met Emma", "Workshop roadmap"};
    // The day number is 10 plus the variant, so each variant gets its own day; the event runs one
    // hour from 09:00 UTC.
    const std::string day = "202701" + std::to_string(10 + variant);
    // Lines end in CRLF, as iCalendar requires, and METHOD:REQUEST marks the file as an
    // invitation.
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Parvel//Stand-in//NL\r\n"
           "METHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:seed-" +
           std::to_string(variant) + "@parvel.test\r\nDTSTAMP:20261201T090000Z\r\nDTSTART:" + day +
           "T090000Z\r\nDTEND:" + day +
           "T100000Z\r\nSUMMARY:" + titles[static_cast<std::size_t>(variant % kVariants)] +
           "\r\nLOCATION:Vergaderruimte 2\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

std::string renderEml(int variant) {
    const std::array<const char*, kVariants> subjects{
        "Bevestiging van je bestelling", "Re: planning oplevering", "Your invoice is ready",
        "Uitnodiging kennismaking"};
    // Headers end in CRLF, and a blank line separates them from the plain-text body.
    return std::string("From: Ruben de Vries <ruben@devries-advies.nl>\r\n"
                       "To: Sanne Jansen <sanne@jansen-ontwerp.nl>\r\n"
                       "Subject: ") +
           subjects[static_cast<std::size_t>(variant % kVariants)] +
           "\r\nDate: Tue, 01 Dec 2026 09:30:00 +0100\r\n"
           "Message-ID: <seed-" +
           std::to_string(variant) +
           "@devries-advies.nl>\r\n"
           "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
           "Hoi Sanne,\r\n\r\nHierbij het doorgestuurde bericht, zoals besproken.\r\n\r\n"
           "Groet,\r\nRuben\r\n";
}

// An unknown kind renders as an empty string.
std::string render(const FileRecipe& recipe) {
    switch (recipe.kind) {
    case FileKind::Pdf:
        return renderPdf(recipe.variant);
    case FileKind::Png:
        return renderPng(recipe.variant);
    case FileKind::Docx:
        return renderDocx(recipe.variant);
    case FileKind::Xlsx:
        return renderXlsx(recipe.variant);
    case FileKind::Ics:
        return renderIcs(recipe.variant);
    case FileKind::Eml:
        return renderEml(recipe.variant);
    }
    return {};
}

} // namespace

// Gives the textual form parseRecipe accepts, e.g. Png with variant 2 gives "png:2".
std::string recipeText(const FileRecipe& recipe) {
    return std::string(infoOf(recipe.kind).name) + ":" + std::to_string(recipe.variant);
}

std::optional<FileRecipe> parseRecipe(std::string_view text) {
    const auto colon = text.find(':');
    // Exactly one character must follow the colon, so "pdf:12" and "pdf:" are refused.
    if (colon == std::string_view::npos || colon + 2 != text.size())
        return std::nullopt;
    // That character is read as a digit; anything else falls outside 0 to 3 and is refused, e.g.
    // "pdf:a".
    const int variant = text[colon + 1] - '0';
    if (variant < 0 || variant >= kVariants)
        return std::nullopt;
    for (const auto& info : kKinds)
        if (text.substr(0, colon) == info.name)
            return FileRecipe{info.kind, variant};
    return std::nullopt;
}

const char* mimeTypeOf(FileKind kind) {
    return infoOf(kind).mime;
}
const char* extensionOf(FileKind kind) {
    return infoOf(kind).extension;
}

// Returns a reference into the cache; std::map keeps existing elements in place when others are
// inserted, so the reference stays valid for the rest of the program.
const std::string& renderFile(const FileRecipe& recipe) {
    static std::mutex mutex;
    static std::map<std::pair<int, int>, std::string> cache;
    // The lock covers both lookup and rendering, so two threads asking for the same new file
    // render it once, and other requests wait meanwhile.
    const std::lock_guard lock(mutex);
    // The key uses the variant modulo four, so variants 1 and 5 share one cached file.
    const auto key = std::make_pair(static_cast<int>(recipe.kind), recipe.variant % kVariants);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.emplace(key, render(recipe)).first;
    return it->second;
}

} // namespace parvel::backend::seed
