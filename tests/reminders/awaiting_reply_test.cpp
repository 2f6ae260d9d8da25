/*
 * Checks the local heuristic that decides whether an outgoing reply should be tracked as awaiting
 * an answer. Each table row gives a subject, a body, the last inbound mail and a language,
 * together with the expected track flag, confidence and reason. The rows are placed in an
 * OutgoingMailContext marked as a reply. The reason text follows the language field, not the
 * language of the mail: the third row is Dutch text with English set, and it expects the English
 * reason.
 */
#include "reminders/awaiting_reply.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace parvel::reminders;

TEST(AwaitingReplyLocally, TracksAsksUnlessTheyOnlyAcknowledgeTheOtherSide) {
    const InboundMail inbound{"Offerte", "Hier is de offerte.", "klant@example.nl", "Klant"};
    struct Case {
        std::string subject;
        std::string body;
        std::optional<InboundMail> lastInbound;
        ReplyLanguage language;
        bool track;
        int confidence;
        std::string reason;
    };
    const std::string trackNl = "Signalen wijzen op een verwachte reactie van de ontvanger.";
    const std::string skipNl = "Lijkt afsluitend of informatief — geen automatische follow-up.";
    const std::string trackEn = "Patterns suggest you may be waiting on their reply.";
    const std::string skipEn = "Looks informational or closing — no auto follow-up.";
    // The first two rows differ only in lastInbound. A bare "Bedankt!" is skipped when there is an
    // inbound mail to acknowledge, but tracked when there is none. "Top, dank je." and a thanks
    // followed by a question are still tracked. The empty mail is skipped.
    const Case cases[] = {
        {"Re: Kun je de offerte sturen?", "Bedankt!", inbound, ReplyLanguage::Dutch, false, 24,
         skipNl},
        {"Re: Kun je de offerte sturen?", "Bedankt!", std::nullopt, ReplyLanguage::Dutch, true, 78,
         trackNl},
        {"Re: Kun je de offerte sturen?", "Bedankt!", inbound, ReplyLanguage::English, false, 24,
         skipEn},
        {"Re: Can you send it?", "  Thanks.  \n", inbound, ReplyLanguage::English, false, 24,
         skipEn},
        {"Re: Offerte?", "Oké!", inbound, ReplyLanguage::Dutch, false, 24, skipNl},
        {"Re: Offerte?", "Top, dank je.", inbound, ReplyLanguage::Dutch, true, 78, trackNl},
        {"Re: Offerte", "Bedankt! Kun je ook de planning sturen?", inbound, ReplyLanguage::English,
         true, 78, trackEn},
        {"Planning", "Laat me weten of het past.", std::nullopt, ReplyLanguage::English, true, 78,
         trackEn},
        {"Planning", "Hierbij de planning.", inbound, ReplyLanguage::Dutch, false, 24, skipNl},
        {"", "", std::nullopt, ReplyLanguage::Dutch, false, 24, skipNl},
    };
    for (const auto& c : cases) {
        const OutgoingMailContext mail{c.subject,  c.body,        "klant@example.nl",
                                       c.language, c.lastInbound, ThreadPosition::Reply};
        const auto verdict = classifyAwaitingReplyLocally(mail);
        EXPECT_EQ(verdict.shouldTrack, c.track) << c.subject << " / " << c.body;
        EXPECT_EQ(verdict.confidence, c.confidence) << c.subject << " / " << c.body;
        EXPECT_EQ(verdict.reason, c.reason) << c.subject << " / " << c.body;
        // Whatever the inputs, each verdict in these rows must report the heuristic method.
        EXPECT_EQ(classificationMethodName(verdict.method), "heuristic");
    }
}
