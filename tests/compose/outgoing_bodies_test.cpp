// The outgoing bodies (signature once, escaping of every typed character, quoting, forwards)
// and the attachments the send request carries.
#include "compose/compose_attachments.hpp"
#include "compose/outgoing_bodies.hpp"
#include "compose/outgoing_message_input.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

namespace parvel::compose {
namespace {

// Builds a signature with a fixed id and only a body, so the rows below differ only in what was
// typed.
Signature plainSignature(std::string body) {
    Signature s;
    s.id = "sig-default";
    s.body = std::move(body);
    return s;
}

// Restarts each search one character past the previous hit, so overlapping matches are counted
// too: count("aaa", "aa") is 2.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(BuildOutgoingBodies, TextAndSignatureTable) {
    const auto sig = plainSignature("Groet,\nJij");
    // Each row holds the typed text, the signature if any, and the expected plain-text body for
    // display name "Mila". Across the rows, trailing spaces and newlines are trimmed before the
    // blank line and signature. With nothing typed, the signature stands alone. The "Jij" line of
    // the signature body comes out as the display name. No second signature is added when one is
    // already typed, even in another case or indented. A forward marker pushes the signature above
    // it.
    struct Case {
        std::string typed;
        std::optional<Signature> signature;
        std::string bodyText;
    } cases[] = {
        {"Hoi Bas,\n\nTot morgen.", std::nullopt, "Hoi Bas,\n\nTot morgen."},
        {"", std::nullopt, ""},
        {"Hoi Bas,  \n", sig, "Hoi Bas,\n\nGroet,\nMila"},
        {"", sig, "Groet,\nMila"},
        {"Hoi Bas,\n\ngroet,\n   mila", sig, "Hoi Bas,\n\ngroet,\n   mila"}, // already there
        {"Zie hieronder\n---------- Doorgestuurd bericht ----------\nVan: x", sig,
         "Zie hieronder\n\nGroet,\nMila\n\n---------- Doorgestuurd bericht ----------\nVan: x"},
    };
    // The typed text is streamed on failure so the failing row can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(buildOutgoingBodies(c.typed, c.signature, "Mila").text, c.bodyText) << c.typed;
}

TEST(BuildOutgoingBodies, HtmlIsLayoutTablesWithEveryTypedCharacterEscaped) {
    // Even an empty body produces a paragraph rather than an empty string.
    EXPECT_EQ(buildOutgoingBodies("", std::nullopt, "").html, "<p></p>");
    const auto html =
        buildOutgoingBodies("<b>vet</b> & \"quote\" 'x'\n\n**ster** _schuin_ [l](https://x.nl)",
                            std::nullopt, "")
            .html;
    // Tags, ampersands and both kinds of quote become entities, and a blank line becomes a div
    // holding a br. Markdown-like markers and the link stay literal text.
    EXPECT_NE(html.find("<div>&lt;b&gt;vet&lt;/b&gt; &amp; &quot;quote&quot; &#39;x&#39;</div>"
                        "<div><br></div><div>**ster** _schuin_ [l](https://x.nl)</div>"),
              std::string::npos)
        << html;
    // Counts only the opening of presentation tables, so a body wrapped twice would show up as a
    // higher number.
    EXPECT_EQ(count(html, "<table role=\"presentation\""), 2u) << "outer wrapper and text block";
    // The body style must appear as a whole style attribute exactly four times.
    EXPECT_EQ(count(html, std::string("style=\"") + std::string(kBodyStyle) + "\""), 4u);
}

// The typed text holds both an earlier-messages heading and a forward marker; the signature goes
// after the greeting and before the heading, not between the heading and the forward.
TEST(BuildOutgoingBodies, QuotedPartAndEarlierMessagesFollowTheSignature) {
    const std::string typed = "Hallo allen,\n\n---------- Eerdere berichten ----------\n\n"
                              "---------- Doorgestuurd bericht ----------\nVan: Bas <bas@x.nl>";
    const auto bodies = buildOutgoingBodies(typed, plainSignature("Groet,\nJij"), "Mila");
    EXPECT_EQ(bodies.text, "Hallo allen,\n\nGroet,\nMila\n\n---------- Eerdere berichten "
                           "----------\n\n---------- Doorgestuurd bericht ----------\nVan: Bas "
                           "<bas@x.nl>");
    // The signature's first line is the pivot. The greeting must come before it, and the heading
    // and the escaped forward header after it.
    const auto sig = bodies.html.find("Groet,");
    EXPECT_LT(bodies.html.find("Hallo allen,"), sig);
    EXPECT_GT(bodies.html.find("Eerdere berichten"), sig) << "the heading stays with its entries";
    EXPECT_GT(bodies.html.find("Van: Bas &lt;bas@x.nl&gt;"), sig);
    // The English forward marker is recognised as well, and the intro keeps the newline that
    // precedes the marker.
    EXPECT_EQ(splitAtForwardMarker("a\n---------- Forwarded message ----------\nb").intro, "a\n");
}

TEST(AppendForwardedMail, QuotesTheMailBelowAHeaderWithEscapedValues) {
    mail::Mail original;
    // The display name contains angle brackets, which stay as they are in the text body but must
    // be escaped in the HTML.
    original.from = {"bas@x.nl", "Bas <de baas>"};
    original.subject = "Offerte & planning";
    original.receivedAt = "2026-03-05T09:07:00Z";
    // Leading and trailing spaces of the original body are dropped in the quote, as the expected
    // ending "Regel 1\n<geen html>" shows.
    original.bodyText = "  Regel 1\n<geen html>  ";
    const auto start = buildOutgoingBodies("Zie onder", std::nullopt, "");
    // The header labels ("Van", "Datum", "Onderwerp") stay Dutch even with MailLocale::English.
    // Only the wording of the date follows the locale: "March ... at" here, "maart ... om" for
    // Dutch below.
    const auto out = appendForwardedMail(start, original, MailLocale::English);
    EXPECT_TRUE(out.text.starts_with("Zie onder\n\n---------- Doorgestuurd bericht ----------\n"
                                     "Van: Bas <de baas> <bas@x.nl>\nDatum: "))
        << out.text;
    EXPECT_NE(out.text.find(" March 2026 at "), std::string::npos) << out.text;
    EXPECT_TRUE(out.text.ends_with("Onderwerp: Offerte & planning\n\nRegel 1\n<geen html>"));
    EXPECT_NE(out.html.find("<b>Van:</b> Bas &lt;de baas&gt; &lt;bas@x.nl&gt;"), std::string::npos)
        << out.html;
    EXPECT_NE(out.html.find("<b>Onderwerp:</b> Offerte &amp; planning"), std::string::npos);
    // A text original is quoted escaped, with its newline kept, in a pre-wrap div inside the
    // parvel-forward-original container.
    EXPECT_NE(
        out.html.find(
            R"(<div class="parvel-forward-original"><div style="white-space:pre-wrap">Regel 1)"
            "\n&lt;geen html&gt;</div></div>"),
        std::string::npos)
        << out.html;
    // The start body was already wrapped, so this is the same count as before; the forward does
    // not end up as a wrapper inside a wrapper.
    EXPECT_EQ(count(out.html, "<table role=\"presentation\""), 2u)
        << "unwrapped, then wrapped once";
    EXPECT_NE(appendForwardedMail(start, original, MailLocale::Dutch).text.find(" maart 2026 om "),
              std::string::npos);

    // With no text body, the original HTML is inserted into the container unescaped, and the text
    // version is derived by dropping its tags.
    original.bodyText = "";
    original.bodyHtml = "<p>Origineel <b>HTML</b></p>";
    const auto withHtml = appendForwardedMail(start, original, MailLocale::Dutch);
    EXPECT_NE(withHtml.html.find(
                  "<div class=\"parvel-forward-original\"><p>Origineel <b>HTML</b></p></div>"),
              std::string::npos);
    EXPECT_TRUE(withHtml.text.ends_with("\n\nOrigineel HTML"));
}

TEST(Base64, EncodesEveryTailLengthAndRefusesWhatIsNotBase64) {
    // Inputs of zero to three bytes cover every padding case. The last input is built with an
    // explicit length of 4 so its NUL byte is kept. The literal is split so that "d" is not read
    // as another hex digit of \x10.
    const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                         {"a", "YQ=="},
                                                         {"ab", "YWI="},
                                                         {"abc", "YWJj"},
                                                         {std::string("\0\xff\x10"
                                                                      "d",
                                                                      4),
                                                          "AP8QZA=="}};
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64Encoded(bytes), text);
        EXPECT_EQ(base64Decoded(text), bytes);
    }
    // Spaces and newlines inside the input are skipped while decoding.
    EXPECT_EQ(base64Decoded("YW Jj\n"), "abc");
    // Decoding fails both for a character outside the alphabet and for a length that is not a
    // multiple of four.
    EXPECT_FALSE(base64Decoded("YW*j"));
    EXPECT_FALSE(base64Decoded("YWJ"));
}

TEST(SerializeComposeAttachments, EncodesAndRefusesWhatCannotBeSent) {
    // Stands in for stored objects by URL: a six-byte object containing a NUL and 0xff, an empty
    // object, and null for any other URL.
    auto objects = [](std::string_view url) -> std::shared_ptr<const std::string> {
        if (url == "/object/pdf")
            return std::make_shared<const std::string>(std::string("%PDF\0\xff", 6));
        if (url == "/object/leeg")
            return std::make_shared<const std::string>();
        return nullptr;
    };
    // Fields, as used here: id, filename, MIME type, size, an inline data URL and an object URL.
    // The first file carries its bytes in the data URL; the second has them only behind the object
    // URL.
    const std::vector<ComposeAttachment> fine = {
        {"att-1", "a.txt", "text/plain", 2, "data:text/plain;base64,aGk=", std::nullopt},
        {"att-2", "b.pdf", "application/pdf", 6, std::nullopt, "/object/pdf"},
    };
    const auto prepared = prepareAttachments(fine, objects);
    ASSERT_TRUE(prepared.sendOptions.serializedAttachments);
    const auto& list = *prepared.sendOptions.serializedAttachments;
    ASSERT_EQ(list.size(), 2u);
    // The base64 part of a data URL is passed through unchanged.
    EXPECT_EQ(list[0].contentBase64, "aGk=");
    EXPECT_EQ(base64Decoded(list[1].contentBase64), std::string("%PDF\0\xff", 6));
    EXPECT_EQ(prepared.metas[1].filename, "b.pdf");
    // The metas keep the filename and mark these files as not inline.
    EXPECT_EQ(prepared.metas[1].isInline, false);

    // Four refusals: an object URL that resolves to null, no source at all, an empty object, and a
    // data URL with an empty payload. The first two are reported as no longer available; the last
    // two as empty.
    struct Refused {
        ComposeAttachment attachment;
        std::string message;
    } refused[] = {
        {{"x", "weg.pdf", "", 9, std::nullopt, "/object/weg"},
         "Bijlage \"weg.pdf\" is niet meer beschikbaar — voeg het bestand opnieuw toe"},
        {{"x", "niets.txt", "", 0, std::nullopt, std::nullopt},
         "Bijlage \"niets.txt\" is niet meer beschikbaar — voeg het bestand opnieuw toe"},
        {{"x", "leeg.txt", "", 0, std::nullopt, "/object/leeg"},
         "Bijlage \"leeg.txt\" is leeg (0 bytes) — voeg het bestand opnieuw toe of verwijder het"},
        {{"x", "leeg2.txt", "", 0, "data:text/plain;base64,", std::nullopt},
         "Bijlage \"leeg2.txt\" is leeg (0 bytes) — voeg het bestand opnieuw toe of verwijder het"},
    };
    for (const auto& r : refused) {
        // Each bad file is appended after the two good ones, so the whole list must be refused
        // because of that one entry.
        auto attachments = fine;
        attachments.push_back(r.attachment);
        try {
            // The call must throw AttachmentError; reaching the next line means the bad file was
            // accepted.
            serializeComposeAttachments(attachments, objects);
            ADD_FAILURE() << r.attachment.filename << " was accepted";
        } catch (const AttachmentError& error) {
            EXPECT_EQ(error.what(), r.message);
        }
    }
}

} // namespace
} // namespace parvel::compose

namespace parvel::compose {
namespace {

TEST(OutgoingMessageFromInput, BuildsTheWholeMessageFromOneDescription) {
    // One JSON description carries the text, display name, recipients, signature, a mail to
    // forward, and attachments given directly as base64.
    const auto input = nlohmann::json::parse(R"({
        "text": "Zie onder", "displayName": "Mila", "subject": "",
        "to": [{"email": "bas@x.nl", "name": "Bas"}],
        "signature": {"id": "sig-1", "name": "Werk", "body": "Groet,\nJij", "layout": "no-logo",
                      "textColor": "#101010"},
        "forward": {"id": "m1", "accountId": "c1", "threadId": "t1",
                    "from": {"email": "eva@x.nl", "name": "Eva"}, "to": [], "cc": [], "bcc": [],
                    "subject": "Origineel", "bodyHtml": "", "bodyText": "Oude tekst",
                    "attachments": [], "receivedAt": "2026-03-05T09:07:00Z", "status": "read",
                    "labels": []},
        "attachments": [{"filename": "a.txt", "mimeType": "text/plain", "contentBase64": "aGk="}]
    })");
    const auto out = outgoingMessageFromInput(input);
    ASSERT_TRUE(out.contains("message")) << out.dump();
    const auto& m = out["message"];
    // An empty subject is replaced by the placeholder subject.
    EXPECT_EQ(m["subject"], "(geen onderwerp)");
    EXPECT_TRUE(
        m["bodyText"].get<std::string>().starts_with("Zie onder\n\nGroet,\nMila\n\n---------- "
                                                     "Doorgestuurd bericht"));
    // The signature's textColor ends up in the HTML as a CSS colour.
    EXPECT_NE(m["bodyHtml"].get<std::string>().find("color:#101010"), std::string::npos);
    EXPECT_EQ(m["attachments"][0]["sizeBytes"], 3);
    // The same base64 content appears in the send options' serialized attachments.
    EXPECT_EQ(out["sendOptions"]["serializedAttachments"][0]["contentBase64"], "aGk=");

    // An empty attachment is reported under "error" in the result rather than thrown.
    auto empty = input;
    empty["attachments"] =
        nlohmann::json::parse(R"([{"filename": "leeg.txt", "contentBase64": ""}])");
    EXPECT_EQ(
        outgoingMessageFromInput(empty)["error"],
        "Bijlage \"leeg.txt\" is leeg (0 bytes) — voeg het bestand opnieuw toe of verwijder het");
    // Input whose "to" is not a list throws invalid_argument instead of returning an error.
    EXPECT_THROW(outgoingMessageFromInput(nlohmann::json::parse(R"({"to": "bas"})")),
                 std::invalid_argument);
}

} // namespace
} // namespace parvel::compose
