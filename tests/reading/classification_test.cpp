// The attachment classification and the content id rule, as one table each.

#include "reading/attachment_kinds.hpp"
#include "reading/content_id.hpp"

#include <gtest/gtest.h>

namespace {

using namespace parvel;
using reading::isEmbeddedImage;

// Outlook-prefixed names match in any case. With an extension they count as embedded at 20 000 and
// 40 000 bytes, but at 60 000 they fall to the general rules. Without an extension they count up
// to 900 000 bytes, but not at 2 000 000 and not with .dat. Generated names such as image001 count
// at any size. Under the general rules, logo.png is embedded at 40 000 bytes but not at 50 000;
// camera names, dated names, a zero size and an empty name are not embedded. The mime type
// compares without case.
TEST(EmbeddedImage, DecidesByNameTypeAndSize) {
    struct Case {
        const char* name;
        const char* mime;
        long long size;
        bool embedded;
    };
    const Case cases[] = {
        // Outlook's pasted parts
        {"Outlook-abc123.png", "image/png", 20'000, true},
        {"outlook-abc123.png", "", 40'000, true},
        {"Outlook-abc123.png", "image/png", 60'000, false}, // large: decided by the general rules
        {"Outlook-x1y2", "application/octet-stream", 900'000, true},
        {"Outlook-x1y2", "", 30'000, true},
        {"Outlook-x1y2.dat", "", 30'000, false},
        {"Outlook-x1y2", "application/octet-stream", 2'000'000, false},
        // generated names
        {"image001.png", "image/png", 200'000, true},
        {"inline_image2.jpg", "image/jpeg", 5, true},
        {"ATT00012.png", "", 0, true},
        {"img1234", "", 0, true},
        // the general rules
        {"", "image/png", 100, false},
        {"logo.png", "image/png", 40'000, true},
        {"logo.png", "image/png", 50'000, false},
        {"IMG_2024.jpg", "image/jpeg", 40'000, false},
        {"DSC01234.JPG", "image/jpeg", 10'000, false},
        {"factuur-2024.png", "image/png", 20'000, false},
        {"signature_bart.png", "image/png", 20'000, true},
        {"icon-linkedin.png", "image/png", 3'000, true},
        {"vakantiefoto.jpg", "image/jpeg", 30'000, false}, // long stem with words
        {"image12345678.png", "image/png", 30'000, true},  // generated, not a real file
        {"report.pdf", "application/pdf", 10'000, false},
        {"photo.png", "image/png", 0, false},
        {"ab.png", "IMAGE/PNG", 1'000, true},
        {"Kaart2B.png", "image/png", 20'000, false}, // short stem with a digit
    };
    for (const auto& c : cases)
        EXPECT_EQ(isEmbeddedImage(c.name, c.mime, c.size), c.embedded)
            << c.name << " " << c.mime << " " << c.size;
}

mail::AttachmentMeta attachment(std::string name, std::string mime, long long size,
                                std::optional<bool> isInline = std::nullopt) {
    // The id is copied from the filename before the filename is moved in. isInline stays unset
    // unless given.
    mail::AttachmentMeta a;
    a.id = name;
    a.filename = std::move(name);
    a.mimeType = std::move(mime);
    a.sizeBytes = size;
    a.isInline = isInline;
    return a;
}

TEST(Paperclip, FollowsTheLatestMailAndTheThreadLength) {
    mail::Thread thread;
    thread.hasAttachments = true;
    thread.mailIds = {"m1"};
    mail::Mail onlyLogo;
    onlyLogo.attachments = {attachment("logo.png", "image/png", 2'000)};
    mail::Mail withPdf;
    withPdf.attachments = {attachment("logo.png", "image/png", 2'000),
                           attachment("offerte.pdf", "application/pdf", 90'000)};
    mail::Mail flaggedInline;
    flaggedInline.attachments = {attachment("offerte.pdf", "application/pdf", 90'000, true)};
    mail::Mail none;

    // A small logo alone is not a real attachment and a PDF is. A PDF flagged inline is not, and a
    // mail without attachments has none.
    EXPECT_FALSE(reading::hasRealAttachments(onlyLogo));
    EXPECT_TRUE(reading::hasRealAttachments(withPdf));
    EXPECT_FALSE(reading::hasRealAttachments(flaggedInline));
    EXPECT_FALSE(reading::hasRealAttachments(none));

    // With no latest mail, or a latest mail without attachments, the thread's own hasAttachments
    // decides.
    EXPECT_TRUE(reading::threadShowsPaperclip(thread, nullptr));
    EXPECT_TRUE(reading::threadShowsPaperclip(thread, &none));
    EXPECT_TRUE(reading::threadShowsPaperclip(thread, &withPdf));
    // With a single mail whose only attachment is a logo, the paperclip hides. Once the thread
    // holds two mails, an earlier one may carry the attachment, so the paperclip shows again.
    EXPECT_FALSE(reading::threadShowsPaperclip(thread, &onlyLogo));
    thread.mailIds = {"m0", "m1"};
    EXPECT_TRUE(reading::threadShowsPaperclip(thread, &onlyLogo));
    thread.hasAttachments = false;
    // hasAttachments false hides the paperclip even when the latest mail holds a PDF.
    EXPECT_FALSE(reading::threadShowsPaperclip(thread, &withPdf));
}

TEST(ContentId, EverySpellingNormalisesToOne) {
    // Angle brackets, a cid: prefix in any case, surrounding spaces and letter case all give way.
    // "<>" leaves an empty id.
    for (const char* spelling : {"<Logo@01D9>", "cid:logo@01d9", " CID:<logo@01D9> ", "logo@01d9"})
        EXPECT_EQ(reading::normalizeContentId(spelling), "logo@01d9") << spelling;
    EXPECT_EQ(reading::normalizeContentId("<>"), "");
}

} // namespace
