// The composers' shared rules as tables: recipients, reply-all, subjects, the signature, the
// history for new recipients and the texts of stopped or failed sends.
#include "compose/composer_rules.hpp"

#include <gtest/gtest.h>

#include <glib.h>

namespace parvel::compose {
namespace {

using mail::Participant;

// Only the addresses are compared, so names never take part in these equality checks.
std::vector<std::string> addresses(const std::vector<Participant>& list) {
    std::vector<std::string> out;
    for (const auto& p : list)
        out.push_back(p.email);
    return out;
}

// An empty receivedAt falls back to 1 December. Every mail gets the subject "Planning" and the
// body "Tekst van <id>", which the history test searches for.
mail::Mail mailFrom(std::string id, Participant from, std::vector<Participant> to,
                    std::vector<Participant> cc = {}, std::string receivedAt = "") {
    mail::Mail m;
    m.id = std::move(id);
    m.from = std::move(from);
    m.to = std::move(to);
    m.cc = std::move(cc);
    m.receivedAt = receivedAt.empty() ? "2026-12-01T10:00:00Z" : std::move(receivedAt);
    m.subject = "Planning";
    m.bodyText = "Tekst van " + m.id;
    return m;
}

const Participant kUser{"eva@parvel.nl", "Eva"};
const Participant kBas{"bas@x.nl", "Bas"};
const Participant kAnn{"ann@y.nl", "Ann"};
// Tim has no name, so labels that mention him show his address.
const Participant kTim{"tim@z.nl", std::nullopt};

TEST(ParseRecipients, SplitsTrimsLowersAndKeepsValidAddressesOnce) {
    struct Case {
        std::string text;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"Bas@X.nl", {"bas@x.nl"}},
        {" bas@x.nl,,ann@y.nl ; tim@z.nl\n", {"bas@x.nl", "ann@y.nl", "tim@z.nl"}},
        {"bas@x.nl BAS@x.nl", {"bas@x.nl"}},
        {"bas, bas@x, @x.nl, bas@x.", {}},
        {"bas@x.nl.", {"bas@x.nl."}}, // the rule is loose on purpose: a dot with text after it
        {"Bas <bas@x.nl>", {"<bas@x.nl>"}}, // a name is not parsed, the bracketed piece matches
    };
    for (const auto& c : cases)
        EXPECT_EQ(addresses(parseRecipients(c.text)), c.expected) << c.text;
}

TEST(ReplyAll, LeavesTheUserOutAndMovesTheFirstCcToToWhenNeeded) {
    // The user wrote to two people and put themself in Cc.
    auto own = mailFrom("m1", kUser, {kBas, kAnn}, {{"EVA@parvel.nl ", "Eva"}});
    auto r = replyAllRecipients(own, kUser.email, std::nullopt);
    EXPECT_EQ(addresses(r.to), (std::vector<std::string>{"bas@x.nl", "ann@y.nl"}));
    EXPECT_TRUE(r.cc.empty());
    // The label is the first recipient's name plus a count of the others: "1 ander", and "anderen"
    // from two on.
    EXPECT_EQ(replyAllLabel(r), "Bas en 1 ander");
    EXPECT_EQ(replyAllTooltip(r), "Bas <bas@x.nl>; Ann <ann@y.nl>");

    // Only Cc besides the user: the first Cc moves up.
    auto ccOnly = mailFrom("m2", kUser, {kUser}, {kTim, kAnn, {"geen-adres", std::nullopt}});
    r = replyAllRecipients(ccOnly, kUser.email, std::nullopt);
    EXPECT_EQ(addresses(r.to), std::vector<std::string>{"tim@z.nl"});
    EXPECT_EQ(addresses(r.cc), std::vector<std::string>{"ann@y.nl"});
    EXPECT_EQ(replyAllLabel(r), "tim@z.nl en 1 ander");

    // Nobody left: the reply target.
    auto toSelf = mailFrom("m3", kUser, {kUser});
    // The third argument is used only when nobody but the user is left.
    r = replyAllRecipients(toSelf, kUser.email, kBas);
    EXPECT_EQ(addresses(r.to), std::vector<std::string>{"bas@x.nl"});
    EXPECT_EQ(replyAllLabel(r), "Bas");

    auto many = mailFrom("m4", kBas, {kUser, kAnn, kTim}, {{"a@b.nl", ""}, {"c@d.nl", " "}});
    // Bas, the sender, is on the reply with Ann, Tim and both Cc addresses, which makes five. The
    // count in the label excludes the first recipient, so it reads 4.
    r = replyAllRecipients(many, kUser.email, std::nullopt);
    EXPECT_EQ(r.count(), 5u);
    EXPECT_EQ(replyAllLabel(r), "Bas en 4 anderen");
    EXPECT_FALSE(r.cc[0].name) << "a blank name is dropped";

    // Ann is already a recipient, matched without regard to case, so she is skipped. The repeated
    // new address is added once.
    appendExtraCc(r, "ANN@y.nl; nieuw@q.nl, nieuw@q.nl");
    EXPECT_EQ(addresses(r.cc), (std::vector<std::string>{"a@b.nl", "c@d.nl", "nieuw@q.nl"}));
}

TEST(ReplyTarget, PrefersTheBaseSenderThenTheNewestOtherSenderThenAParticipant) {
    const std::vector<mail::Mail> thread = {
        mailFrom("1", kAnn, {kUser}, {}, "2026-12-01T10:00:00Z"),
        mailFrom("2", kBas, {kUser}, {}, "2026-12-02T10:00:00Z"),
        mailFrom("3", kUser, {kTim}, {}, "2026-12-03T10:00:00Z"),
    };
    // The base mail's sender is the answer when that sender is not the user.
    EXPECT_EQ(replyTarget(thread, &thread[0], kUser.email)->email, "ann@y.nl");
    // The base mail is the user's own, so the newest sender who is not the user wins: Bas on the
    // 2nd over Ann on the 1st. The user's address matches without regard to case.
    EXPECT_EQ(replyTarget(thread, &thread[2], "EVA@parvel.nl")->email, "bas@x.nl");
    const std::vector<mail::Mail> ownOnly = {mailFrom("3", kUser, {kUser, kTim})};
    // With only the user's own mail, the first other participant is the target. When nobody else
    // is there, the result is nullopt.
    EXPECT_EQ(replyTarget(ownOnly, &ownOnly[0], kUser.email)->email, "tim@z.nl");
    const std::vector<mail::Mail> alone = {mailFrom("4", kUser, {kUser})};
    EXPECT_FALSE(replyTarget(alone, &alone[0], kUser.email));
}

TEST(Subjects, PrefixesFollowTheCaseSensitiveRules) {
    struct Case {
        std::string chosen, original, reply, forward;
    };
    // Only the exact "Re: " prefix stops another one from being added, so "RE:" gets a second
    // prefix. "Fwd: " works the same way for forwards. A chosen subject that is not blank replaces
    // the reply subject but never the forward subject.
    const std::vector<Case> cases = {
        {"", "Planning", "Re: Planning", "Fwd: Planning"},
        {"", "Re: Planning", "Re: Planning", "Fwd: Re: Planning"},
        {"", "RE: Planning", "Re: RE: Planning", "Fwd: RE: Planning"},
        {"", "Fwd: Planning", "Re: Fwd: Planning", "Fwd: Planning"},
        {"  ", "Planning", "Re: Planning", "Fwd: Planning"},
        {"Eigen", "Planning", "Eigen", "Fwd: Planning"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(replySubject(c.chosen, c.original), c.reply) << c.original;
        EXPECT_EQ(forwardPrefixed(c.original), c.forward) << c.original;
    }
    // A blank subject becomes the placeholder, and other subjects are trimmed.
    EXPECT_EQ(subjectToSend(" \n"), "(geen onderwerp)");
    EXPECT_EQ(subjectToSend(" Hoi "), "Hoi");
}

TEST(InitialBody, PutsTheSignatureBelowAReplyOnce) {
    const std::string sig = "Groet,\nEva";
    struct Case {
        std::string body;
        bool forward, onSendOnly;
        std::string expected;
    };
    // A blank body stays empty and gets no signature. Otherwise trailing whitespace is trimmed
    // before a blank line and the signature. A signature already present, matched ignoring case
    // and runs of whitespace, is not added again. Forwards and the send-only option leave the body
    // as it is.
    const std::vector<Case> cases = {
        {"", false, false, ""},
        {" \n ", false, false, ""},
        {"Hoi Bas  \n", false, false, "Hoi Bas\n\nGroet,\nEva"},
        {"Hoi Bas\n\nGROET,   eva", false, false, "Hoi Bas\n\nGROET,   eva"},
        {"Hoi Bas", true, false, "Hoi Bas"},
        {"Hoi Bas", false, true, "Hoi Bas"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(initialBody(c.body, sig, c.forward, c.onSendOnly), c.expected) << c.body;
    // A blank signature adds nothing.
    EXPECT_EQ(initialBody("Hoi", "  ", false, false), "Hoi");
}

TEST(EarlierMessages, ANewRecipientGetsAtMostTwelveMailsUpToTheAnchorNewestFirst) {
    std::vector<mail::Mail> thread;
    // Fifteen mails, one per day from 1 to 15 December. Odd-numbered mails come from Bas.
    for (int i = 1; i <= 15; ++i) {
        char when[32];
        std::snprintf(when, sizeof when, "2026-12-%02dT10:00:00Z", i);
        thread.push_back(
            mailFrom("m" + std::to_string(i), i % 2 ? kBas : kUser, {kUser, kBas}, {}, when));
    }
    // Anchored at m14, the history covers m14 back to m3: twelve mails. m15 is newer than the
    // anchor, and m2 would be the thirteenth.
    EarlierMessagesInput in{.body = "Zie hieronder.  ",
                            .threadMails = &thread,
                            .recipients = {kBas, {"nieuw@q.nl", std::nullopt}},
                            .userAddress = kUser.email,
                            .anchorMailId = std::string("m14")};
    const auto out = withEarlierMessages(in);
    // The user's text loses its trailing spaces and is followed by a heading. Each mail is then
    // laid out as a forwarded message.
    ASSERT_TRUE(out.body.starts_with("Zie hieronder.\n\n---------- Eerdere berichten ----------\n\n"
                                     "---------- Doorgestuurd bericht ----------\nVan: "))
        << out.body;
    EXPECT_NE(out.body.find("Tekst van m14"), std::string::npos);
    EXPECT_NE(out.body.find("Tekst van m3"), std::string::npos);
    EXPECT_EQ(out.body.find("Tekst van m15"), std::string::npos) << "after the anchor";
    EXPECT_EQ(out.body.find("Tekst van m2\n"), std::string::npos) << "more than twelve back";
    // Newest first: m14 comes before m13.
    EXPECT_LT(out.body.find("Tekst van m14"), out.body.find("Tekst van m13"));
    EXPECT_NE(out.body.find("Onderwerp: Planning"), std::string::npos);
    EXPECT_FALSE(out.replaceReplyQuote);

    in.recipients = {kBas, {"EVA@parvel.nl", std::nullopt}};
    // Bas already took part, and the user's address matches without regard to case. With nobody
    // new, the body comes back untouched, trailing spaces included.
    EXPECT_EQ(withEarlierMessages(in).body, "Zie hieronder.  ") << "nobody new";

    in.recipients = {{"nieuw@q.nl", std::nullopt}};
    in.outlook = true;
    in.body = out.body;
    // The body already holds the block, so it is not added a second time. With outlook set,
    // replaceReplyQuote becomes true.
    const auto again = withEarlierMessages(in);
    EXPECT_EQ(again.body, out.body) << "the block is added once";
    EXPECT_TRUE(again.replaceReplyQuote);

    in.forward = true;
    in.body = "fw";
    // Forwards never get the history block.
    EXPECT_EQ(withEarlierMessages(in).body, "fw");

    in.forward = false;
    in.body = "";
    in.locale = MailLocale::English;
    // With an empty body, the block starts the text. The English locale changes field labels such
    // as "From:", but this expectation keeps the Dutch heading.
    EXPECT_TRUE(withEarlierMessages(in).body.starts_with(
        "---------- Eerdere berichten ----------\n\n---------- Doorgestuurd bericht "
        "----------\nFrom: "));
}

TEST(OutlookForward, KeepsOnlyTheUsersOwnWords) {
    const std::string sig = "Groet,\nEva";
    // Everything from the forwarded-message marker onward is dropped. The signature is removed
    // wherever it stands, and the rest is trimmed.
    EXPECT_EQ(outlookForwardBody("Kijk even\n\n---------- Forwarded message ----------\nx", sig),
              "Kijk even");
    EXPECT_EQ(outlookForwardBody("Groet,\nEva\n", sig), "");
    EXPECT_EQ(outlookForwardBody("Kijk even\n\nGroet,\nEva", sig), "Kijk even");
    EXPECT_EQ(outlookForwardBody("Groet,\nEva\n\nKijk even", sig), "Kijk even");
}

TEST(SendTexts, WarningsFailuresAndDelays) {
    // A reply-all to 4 recipients gives no warning, nor does a send that is not a reply-all. Five
    // recipients, counting To and Cc together, do warn.
    EXPECT_FALSE(replyAllWarning(true, 2, 2));
    EXPECT_FALSE(replyAllWarning(false, 5, 5));
    EXPECT_EQ(replyAllWarning(true, 3, 2),
              "Je verstuurt naar 5 ontvangers (3 aan + 2 cc).\n\nWeet je zeker dat je naar "
              "iedereen wilt antwoorden?");

    struct Case {
        std::string error, reason;
    };
    // An empty error gets the generic text. Microsoft throttling and HTTP 429 pass through
    // unchanged. Network failures become the lost-connection text. Anything else is prefixed, and
    // cut to 200 characters when longer.
    const std::vector<Case> cases = {
        {"", "Verzenden mislukt"},
        {"Microsoft beperkt het verzenden", "Microsoft beperkt het verzenden"},
        {"HTTP (429)", "HTTP (429)"},
        {"Failed to fetch", "Verbinding verbroken (vaak bij grote bijlagen) — concept bewaard"},
        {"NetworkError when attempting",
         "Verbinding verbroken (vaak bij grote bijlagen) — concept bewaard"},
        {"Ontvanger bestaat niet", "Verzenden mislukt: Ontvanger bestaat niet"},
        {std::string(300, 'x'), "Verzenden mislukt: " + std::string(200, 'x')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sendFailureReason(c.error), c.reason) << c.error;
    EXPECT_EQ(sendFailureToast("x"),
              "Verzenden mislukt: x Concept staat in Concepten — niets verloren.");

    // 5000 ms is shown in whole seconds.
    EXPECT_EQ(undoDelayToast(core::Millis{5000}), "Mail wordt verzonden over 5s…");
    // The delay rounds to whole seconds: 5400 becomes 5000 and 2500 becomes 3000. It is clamped to
    // the range 0 to 30000.
    EXPECT_EQ(clampUndoDelay(5400).count(), 5000);
    EXPECT_EQ(clampUndoDelay(2500).count(), 3000);
    EXPECT_EQ(clampUndoDelay(-10).count(), 0);
    EXPECT_EQ(clampUndoDelay(99000).count(), 30000);
}

// The instant is formatted at minute precision in local time, so any seconds are dropped. Both the
// formatted text and the GDateTime are freed before returning.
std::string localField(core::Instant at) {
    GDateTime* local = g_date_time_new_from_unix_local(core::epochMillis(at) / 1000);
    char* text = g_date_time_format(local, "%Y-%m-%dT%H:%M");
    std::string out(text);
    g_free(text);
    g_date_time_unref(local);
    return out;
}

TEST(SendLaterField, PastAndNearAreUnsetBeyondAWeekIsRefused) {
    // Because now falls on a whole minute, the local field loses nothing when it drops seconds.
    const auto now = core::instantFromEpochMillis(1'765'800'000'000); // on a whole minute
    using std::chrono::minutes;
    // Empty or unparseable text, a time two minutes back and the current minute all count as
    // unset. Ninety minutes ahead is planned with exactly that delay, while eight days ahead is
    // refused as too far.
    EXPECT_EQ(checkSendLater("", now).check, SendLaterCheck::Unset);
    EXPECT_EQ(checkSendLater("morgen", now).check, SendLaterCheck::Unset);
    EXPECT_EQ(checkSendLater(localField(now - minutes(2)), now).check, SendLaterCheck::Unset);
    EXPECT_EQ(checkSendLater(localField(now), now).check, SendLaterCheck::Unset);
    const auto soon = checkSendLater(localField(now + minutes(90)), now);
    EXPECT_EQ(soon.check, SendLaterCheck::Planned);
    EXPECT_EQ(soon.delay, minutes(90));
    EXPECT_EQ(checkSendLater(localField(now + minutes(8 * 24 * 60)), now).check,
              SendLaterCheck::TooFar);
    // The flag switches the toast's closing sentence between the tap wording and the plain one.
    EXPECT_TRUE(sendLaterToast(now, true).starts_with("Wordt verzonden rond "));
    EXPECT_TRUE(sendLaterToast(now, true).ends_with(" — tik op Ongedaan om af te breken."));
    EXPECT_TRUE(sendLaterToast(now, false).ends_with(" — Ongedaan om te annuleren."));
}

} // namespace
} // namespace parvel::compose
