/*
 * Tests readableText, which turns a mail into plain text. It reads the HTML body when the text
 * body is empty, turns blocks and breaks into newlines and decodes entities. It drops style and
 * script contents, forward headers, invitation lines, address and link lines and image references.
 * Quoted replies and the name line of a signature stay. An optional maximum cuts the text and
 * appends an ellipsis. The last test feeds HTML shaped like the replies and forwards of three
 * common mail programs.
 */
#include "assistant/readable_text.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace parvel;
using namespace parvel::assistant;

namespace {

// Builds a mail with only its two bodies set; an empty text body makes the HTML the source.
mail::Mail mailOf(std::string text, std::string html = {}) {
    mail::Mail m;
    m.bodyText = std::move(text);
    m.bodyHtml = std::move(html);
    return m;
}

} // namespace

TEST(ReadableText, ReadsTheHtmlWhenTheTextBodyIsEmpty) {
    const auto m = mailOf("", "<html><head><style>p{color:red}</style><script>x()</script></head>"
                              "<body><p>Hoi Eva,</p><div>Kun je de offerte &amp; planning "
                              "sturen?<br>Groet,&nbsp;Jan</div></body></html>");
    // &nbsp; becomes a plain space and <br> a newline, and the style and script contents leave
    // nothing behind.
    EXPECT_EQ(readableText(m), "Hoi Eva,\nKun je de offerte & planning sturen?\nGroet, Jan");
}

TEST(ReadableText, LeavesOutForwardHeadersAndInvitationLines) {
    const auto m = mailOf("Zie hieronder.\n\n---------- Forwarded message ---------\n"
                          "From: Jan <jan@voorbeeld.nl>\nDate: ma 3 mrt 2026\n"
                          "Subject: Overleg\nTo: eva@voorbeeld.nl\n\nHet overleg gaat door.\n"
                          "Wanneer: dinsdag 10:00\nOrganisator: Jan\nJoin Zoom Meeting\n"
                          "Wanneer kan jij?");
    // The whole forward header block goes, and so do the "Wanneer:" and "Organisator:" lines and
    // the join line, while the question "Wanneer kan jij?" stays.
    EXPECT_EQ(readableText(m), "Zie hieronder.\n\nHet overleg gaat door.\nWanneer kan jij?");
}

TEST(ReadableText, KeepsQuotedRepliesAndSignaturesButDropsAddressLines) {
    // Gmail-style attribution (an address, no sentence mark), Outlook-style header block, a
    // signature with separator and address lines.
    const auto m = mailOf(
        "Prima, tot dan.\n\n-- \nJan de Vries\njan@voorbeeld.nl\nhttps://voorbeeld.nl\n\n"
        "Op ma 3 mrt 2026 om 10:00 schreef Eva <eva@voorbeeld.nl>:\n> Zullen we dinsdag "
        "afspreken?\n\nVan: Eva\nVerzonden: maandag 3 maart 2026 10:00\nAan: jan@voorbeeld.nl\n"
        "Onderwerp: Afspraak\n\nZullen we dinsdag afspreken?");
    // Only the name is kept from the signature. The attribution line and the
    // Van/Verzonden/Aan/Onderwerp block are dropped, while the quoted "> " line and the repeated
    // body stay.
    EXPECT_EQ(readableText(m), "Prima, tot dan.\n\nJan de Vries\n\n> Zullen we dinsdag "
                               "afspreken?\n\nZullen we dinsdag afspreken?");
}

TEST(ReadableText, RemovesImageReferencesAndCutsAtTheMaximum) {
    const auto m = mailOf("[cid:image001.png@01D] Nieuws [IMG] van [COMPANY] deze week, lees alles "
                          "op www.voorbeeld.nl/nieuws vandaag.");
    // The bracketed tags and the web address go, and the spaces around them collapse to one.
    EXPECT_EQ(readableText(m), "Nieuws van deze week, lees alles op vandaag.");
    // With a maximum of 10 the text is cut after "Nieuws van" (10 characters) and U+2026 is
    // appended.
    EXPECT_EQ(readableText(m, 10), "Nieuws van\u2026");
}

TEST(ReadableText, ReadsRepliesAndForwardsOfCommonMailPrograms) {
    struct Case {
        const char* program;
        std::string html;
        std::string expected;
    };
    // gmail keeps the blockquote text but drops the attribution and the phone and address line of
    // the signature; outlook drops the whole header block after the rule; the invitation keeps
    // only the sentences around the forwarded meeting details.
    const Case cases[] = {
        {"gmail",
         R"(<div dir="ltr">Hoi Eva,<div><br></div><div>Dinsdag past prima.</div><div><br></div>)"
         R"(<div>Groet,</div><div>Jan</div><div><br></div>-- <br><div class="gmail_signature">)"
         R"(<div>Jan de Vries | Projectleider</div><div>T 06-12345678 | <a href="mailto:jan@)"
         R"(voorbeeld.nl">jan@voorbeeld.nl</a></div></div></div><br><div class="gmail_quote">)"
         R"(<div class="gmail_attr">Op ma 3 mrt 2026 om 09:12 schreef Eva Jansen &lt;<a )"
         R"(href="mailto:eva@voorbeeld.nl">eva@voorbeeld.nl</a>&gt;:<br></div><blockquote )"
         R"(class="gmail_quote">Hoi Jan,<br>Past dinsdag?<br>Eva</blockquote></div>)",
         "Hoi Eva,\n\nDinsdag past prima.\n\nGroet,\nJan\n\nJan de Vries | Projectleider\n\n"
         "Hoi Jan,\nPast dinsdag?\nEva"},
        {"outlook",
         R"(<html><body><div>Prima, ik kijk ernaar.</div><div><br></div><hr>)"
         R"(<div id="divRplyFwdMsg"><font face="Calibri"><b>Van:</b> Eva Jansen )"
         R"(&lt;eva@voorbeeld.nl&gt;<br><b>Verzonden:</b> maandag 3 maart 2026 09:12<br>)"
         R"(<b>Aan:</b> Jan de Vries &lt;jan@voorbeeld.nl&gt;<br><b>Onderwerp:</b> Offerte)"
         R"(</font><div>&nbsp;</div></div><div>Kun je de offerte nakijken?</div></body></html>)",
         "Prima, ik kijk ernaar.\n\nKun je de offerte nakijken?"},
        {"forwarded invitation",
         R"(<p>Ter info.</p><p>---------- Forwarded message ---------<br>From: <strong>Team)"
         R"( Zoom</strong> &lt;no-reply@zoom.us&gt;<br>Date: di 4 mrt 2026 om 11:00<br>)"
         R"(Subject: Uitnodiging<br>To: &lt;eva@voorbeeld.nl&gt;<br></p><p>Wanneer: di 4 mrt )"
         R"(2026 14:00 - 15:00</p><p>Join Zoom Meeting</p><p>https://zoom.us/j/123</p><p>Het )"
         R"(overleg gaat over de begroting.</p><img src="cid:image001.png"> [cid:image001.png])",
         "Ter info.\n\nHet overleg gaat over de begroting."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readableText(mailOf("", c.html)), c.expected) << c.program;
}
