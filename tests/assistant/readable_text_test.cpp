#include "assistant/readable_text.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace parvel;
using namespace parvel::assistant;

namespace {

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
    EXPECT_EQ(readableText(m), "Hoi Eva,\nKun je de offerte & planning sturen?\nGroet, Jan");
}

TEST(ReadableText, LeavesOutForwardHeadersAndInvitationLines) {
    const auto m = mailOf("Zie hieronder.\n\n---------- Forwarded message ---------\n"
                          "From: Jan <jan@voorbeeld.nl>\nDate: ma 3 mrt 2026\n"
                          "Subject: Overleg\nTo: eva@voorbeeld.nl\n\nHet overleg gaat door.\n"
                          "Wanneer: dinsdag 10:00\nOrganisator: Jan\nJoin Zoom Meeting\n"
                          "Wanneer kan jij?");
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
    EXPECT_EQ(readableText(m), "Prima, tot dan.\n\nJan de Vries\n\n> Zullen we dinsdag "
                               "afspreken?\n\nZullen we dinsdag afspreken?");
}

TEST(ReadableText, RemovesImageReferencesAndCutsAtTheMaximum) {
    const auto m = mailOf("[cid:image001.png@01D] Nieuws [IMG] van [COMPANY] deze week, lees alles "
                          "op www.voorbeeld.nl/nieuws vandaag.");
    EXPECT_EQ(readableText(m), "Nieuws van deze week, lees alles op vandaag.");
    EXPECT_EQ(readableText(m, 10), "Nieuws van\u2026");
}
