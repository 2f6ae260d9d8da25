/*
 * Generates synthetic mailboxes from a seed. A Builder draws people, companies and message
 * templates from fixed tables and fills the template placeholders to produce threads of nine
 * kinds. generateMailbox spaces the threads' latest times backwards from spec.newest, denser near
 * the present. The first nine threads follow a fixed showcase order; after that, kinds are drawn
 * at random. Every random choice flows through the one Rng inside the Builder, so the order of
 * draws fixes the result. generateIncomingThread makes a single-mail arrival from a fresh Builder
 * whose seed is mixed with a sequence number.
 */
#include "backend/seed/mailbox_generator.hpp"

#include "core/text.hpp"

#include "backend/seed/attachment_files.hpp"
#include "backend/thread_builder.hpp"
#include "core/html_builder.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <string_view>

namespace parvel::backend::seed {
namespace {

using core::Millis;

// splitmix64: small, fast and the same on every platform.
class Rng {
public:
    // The seed becomes the first state, so the same seed yields the same sequence of values.
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Maps a draw onto 0..n-1 by remainder; n must be positive.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    // chance(0) is never true and chance(100) always is.
    bool chance(int percent) { return below(100) < percent; }
    // Picks an element by a uniform index draw, using one draw per call.
    template <typename T, std::size_t N> const T& pick(const std::array<T, N>& items) {
        return items[static_cast<std::size_t>(below(static_cast<int>(N)))];
    }

private:
    std::uint64_t state_;
};

enum class Language { Dutch, English };

struct Person {
    std::string_view first;
    std::string_view last;
    Language language;
};

struct Company {
    std::string_view name;
    std::string_view domain;
    std::string_view label; // "klanten/…" path
};

// Sixteen Dutch people and then eight English ones. A person's language selects which template
// text, subject, day names and project names a thread uses.
constexpr std::array<Person, 24> kPeople{{
    {"Ruben", "de Vries", Language::Dutch},  {"Fatima", "El Amrani", Language::Dutch},
    {"Daan", "Bakker", Language::Dutch},     {"Lotte", "Visser", Language::Dutch},
    {"Bram", "Smit", Language::Dutch},       {"Noor", "Meijer", Language::Dutch},
    {"Thijs", "de Boer", Language::Dutch},   {"Eva", "Mulder", Language::Dutch},
    {"Jeroen", "de Groot", Language::Dutch}, {"Anouk", "Bos", Language::Dutch},
    {"Mehmet", "Yilmaz", Language::Dutch},   {"Sophie", "Hendriks", Language::Dutch},
    {"Joris", "van Dijk", Language::Dutch},  {"Iris", "Peters", Language::Dutch},
    {"Koen", "Vos", Language::Dutch},        {"Maud", "Willems", Language::Dutch},
    {"Emma", "Clarke", Language::English},   {"Oliver", "Bennett", Language::English},
    {"Amelia", "Hughes", Language::English}, {"Jack", "Turner", Language::English},
    {"Grace", "Walsh", Language::English},   {"Harry", "Patel", Language::English},
    {"Chloe", "Morgan", Language::English},  {"Samuel", "Reid", Language::English},
}};

constexpr std::array<Company, 8> kCompanies{{
    {"Bouwbedrijf Zuid", "bouwbedrijf-zuid.nl", "klanten/bouwbedrijf-zuid"},
    {"Van Dijk Advocaten", "vandijk-advocaten.nl", "juridisch/contracten"},
    {"Noordlicht Media", "noordlichtmedia.nl", "klanten/noordlicht"},
    {"Groenveld Installatietechniek", "groenveld-installatie.nl", "klanten/groenveld"},
    {"Hollands Glorie Catering", "hollandsglorie-catering.nl", "leveranciers/catering"},
    {"Brightside Analytics", "brightside-analytics.co.uk", "klanten/brightside"},
    {"Northwind Logistics", "northwind-logistics.com", "klanten/northwind"},
    {"Harbour & Finch", "harbourfinch.com", "investors"},
}};

// One message written in both languages. Only the Dutch text is checked when deciding whether a
// turn exists.
struct Turn {
    std::string_view nl;
    std::string_view en;
};

struct Conversation {
    std::string_view subjectNl;
    std::string_view subjectEn;
    std::array<Turn, 3> turns; // contact, owner, contact; empty turns are skipped
};

// {first} the contact, {me} the owner, {company}, {day}, {amount}, {project}.
constexpr std::array<Conversation, 8> kConversations{{
    {"Offerteaanvraag {project}",
     "Quote request: {project}",
     {{{"Beste {me},\n\nWe willen graag een offerte voor {project}. Kun je die voor {day} "
        "sturen? Het budget ligt rond {amount}.\n\nMet vriendelijke groet,\n{first}\n{company}",
        "Hi {me},\n\nCould you send us a quote for {project} before {day}? Our budget is around "
        "{amount}.\n\nBest regards,\n{first}\n{company}"},
       {"Hoi {first},\n\nDank je! Ik stuur de offerte uiterlijk {day} 12:00.\n\nGroet,\n{me}",
        "Hi {first},\n\nThanks! I'll send the quote by {day} noon.\n\nBest,\n{me}"},
       {"Top, dan kijken we ernaar uit. Kun je ook de planning meenemen?\n\n{first}",
        "Great, looking forward to it. Could you include the schedule as well?\n\n{first}"}}}},
    {"Afspraak volgende week",
     "Meeting next week",
     {{{"Hoi {me},\n\nZullen we volgende week {day} om 14:00 afspreken over {project}? Ik kan "
        "ook om 10:30.\n\nGroet,\n{first}",
        "Hi {me},\n\nShall we meet next {day} at 2 pm about {project}? 10:30 works for me too."
        "\n\nCheers,\n{first}"},
       {"{day} 14:00 is prima. Ik stuur een uitnodiging.\n\n{me}",
        "{day} at 2 pm works. I'll send an invite.\n\n{me}"},
       {}}}},
    {"Vraag over factuur {amount}",
     "Question about invoice {amount}",
     {{{"Goedemiddag {me},\n\nOp de factuur van {amount} staat het verkeerde btw-nummer. Kun "
        "je een gecorrigeerde versie sturen?\n\nAlvast bedankt,\n{first}",
        "Good afternoon {me},\n\nThe invoice of {amount} shows the wrong VAT number. Could you "
        "send a corrected version?\n\nThanks in advance,\n{first}"},
       {},
       {}}}},
    {"Update {project}",
     "Status update: {project}",
     {{{"Hoi {me},\n\nKorte update: de eerste fase van {project} is klaar en we liggen op "
        "schema. Volgende stap is de review op {day}.\n\nGroet,\n{first}",
        "Hi {me},\n\nQuick update: phase one of {project} is done and we are on schedule. "
        "Next step is the review on {day}.\n\nBest,\n{first}"},
       {"Mooi werk! Ik lees het stuk voor {day} door.\n\n{me}",
        "Nice work! I'll read it before {day}.\n\n{me}"},
       {"Dank je. Laat maar weten als er vragen zijn.\n\n{first}",
        "Thanks. Let me know if you have any questions.\n\n{first}"}}}},
    {"Kennismaking {company}",
     "Introduction: {company}",
     {{{"Beste {me},\n\nVia een gemeenschappelijke relatie kreeg ik je naam. Bij {company} "
        "zoeken we hulp bij {project}. Heb je {day} twintig minuten voor een belletje?\n\n"
        "Hartelijke groet,\n{first}",
        "Dear {me},\n\nA mutual contact gave me your name. At {company} we are looking for help "
        "with {project}. Do you have twenty minutes on {day} for a call?\n\nKind regards,\n"
        "{first}"},
       {},
       {}}}},
    {"Contract {project}",
     "Contract for {project}",
     {{{"Hallo {me},\n\nBijgaand het concept van de overeenkomst. Wil je het voor {day} "
        "doorlezen? Let vooral op artikel 4 over de opzegtermijn.\n\nGroet,\n{first}",
        "Hello {me},\n\nPlease find the draft agreement attached. Could you review it before "
        "{day}? Clause 4 on the notice period matters most.\n\nRegards,\n{first}"},
       {"Ontvangen, ik kom er {day} op terug.\n\n{me}", "Received, I'll get back to you on {day}."
                                                        "\n\n{me}"},
       {}}}},
    {"Lunch?",
     "Lunch?",
     {{{"Hoi {me}! Zin om {day} te lunchen? Ik trakteer.\n\n{first}",
        "Hey {me}! Fancy lunch on {day}? My treat.\n\n{first}"},
       {"Gezellig, {day} 12:30 bij het café op de hoek?\n\n{me}",
        "Lovely, {day} 12:30 at the café on the corner?\n\n{me}"},
       {"Afgesproken!", "Deal!"}}}},
    {"Planning oplevering {project}",
     "Delivery schedule for {project}",
     {{{"Beste {me},\n\nDe oplevering van {project} schuift een week op door levertijden. "
        "Nieuwe datum: {day}. Excuses voor het ongemak.\n\nMet vriendelijke groet,\n{first}",
        "Dear {me},\n\nDelivery of {project} moves by a week because of supply times. New date: "
        "{day}. Apologies for the inconvenience.\n\nKind regards,\n{first}"},
       {},
       {}}}},
}};

// Seven entries to match below(7): the extra Monday and Tuesday keep every pick a weekday, with
// those two days drawn twice as often. kDaysEn must stay aligned index by index.
constexpr std::array<std::string_view, 7> kDaysNl{"maandag", "dinsdag", "woensdag", "donderdag",
                                                  "vrijdag", "maandag", "dinsdag"};
constexpr std::array<std::string_view, 7> kDaysEn{"Monday", "Tuesday", "Wednesday", "Thursday",
                                                  "Friday", "Monday",  "Tuesday"};
// Must stay aligned index by index with the English list in englishProject; both need six entries
// because project_ comes from below(6).
constexpr std::array<std::string_view, 6> kProjects{
    "de uitbreiding van het kantoor",  "de nieuwe website",
    "het onderhoudscontract",          "de verhuizing",
    "het klanttevredenheidsonderzoek", "de jaarplanning 2027"};
// Inserted unchanged into both languages.
constexpr std::array<std::string_view, 6> kAmounts{"€ 4.250", "€ 12.800", "€ 860,50",
                                                   "€ 1.975", "€ 38.000", "€ 2.310"};

struct Sender {
    std::string_view name;
    std::string_view address;
    std::string_view domain;
};

constexpr std::array<Sender, 4> kNewsletters{{
    {"De Ochtendkrant", "nieuws@ochtendkrant.nl", "ochtendkrant.nl"},
    {"Product Weekly", "weekly@productweekly.io", "productweekly.io"},
    {"Fietsenwinkel Pedaal", "info@pedaal.nl", "pedaal.nl"},
    {"Design Digest", "digest@designdigest.com", "designdigest.com"},
}};

struct Notice {
    Sender sender;
    std::string_view subject;
    std::string_view body;
    std::string_view label;
};

constexpr std::array<Notice, 5> kNotices{{
    {{"Spaarbank Noord", "notificaties@spaarbanknoord.nl", "spaarbanknoord.nl"},
     "Je rekeningoverzicht staat klaar",
     "Je maandelijkse rekeningoverzicht staat klaar in "
     "de app. Log in om het te bekijken.",
     "bank"},
    {{"Deploybot", "noreply@deploybot.dev", "deploybot.dev"},
     "Deploy geslaagd: productie",
     "De deploy van main naar productie is geslaagd in 2 min 14 s.",
     "automated"},
    {{"Takenlijst", "noreply@takenlijst.app", "takenlijst.app"},
     "3 taken voor vandaag",
     "Je hebt vandaag 3 taken: offerte versturen, factuur controleren, team bellen.",
     "automated"},
    {{"PayFlow", "receipts@payflow.com", "payflow.com"},
     "Your payout is on its way",
     "A payout of EUR 1,240.00 is on its way to your bank account.",
     "bank"},
    {{"Ondernemersloket", "noreply@ondernemersloket.nl", "ondernemersloket.nl"},
     "Wijziging inschrijving verwerkt",
     "De wijziging van je inschrijving is verwerkt.",
     "overheid"},
}};

enum class ThreadKind {
    Conversation,
    Attachments,
    Newsletter,
    Notice,
    Invitation,
    Cancellation,
    InlineImage,
    Spam,
    Draft
};

// The newest threads of every mailbox cover each kind once, so even a small mailbox
// exercises every reading path.
constexpr std::array<ThreadKind, 9> kShowcase{
    ThreadKind::InlineImage, ThreadKind::Invitation,   ThreadKind::Attachments,
    ThreadKind::Newsletter,  ThreadKind::Conversation, ThreadKind::Cancellation,
    ThreadKind::Notice,      ThreadKind::Spam,         ThreadKind::Draft};

// The first nine indices take kShowcase in order and consume no draw. Later indices map one draw r
// in 0..99 onto cumulative bands: 44% conversation, 8% attachments, 16% newsletter, 17% notice, 4%
// invitation, 1% cancellation, 4% inline image, 3% spam and 3% draft.
ThreadKind kindFor(int index, Rng& rng) {
    if (index < static_cast<int>(kShowcase.size()))
        return kShowcase[static_cast<std::size_t>(index)];
    const int r = rng.below(100);
    if (r < 44)
        return ThreadKind::Conversation;
    if (r < 52)
        return ThreadKind::Attachments;
    if (r < 68)
        return ThreadKind::Newsletter;
    if (r < 85)
        return ThreadKind::Notice;
    if (r < 89)
        return ThreadKind::Invitation;
    if (r < 90)
        return ThreadKind::Cancellation;
    if (r < 94)
        return ThreadKind::InlineImage;
    if (r < 97)
        return ThreadKind::Spam;
    return ThreadKind::Draft;
}

// The search resumes after the inserted value, so a value that contains the key is not expanded
// again; the key must be non-empty.
void replaceAll(std::string& text, std::string_view key, std::string_view value) {
    for (auto pos = text.find(key); pos != std::string::npos;
         pos = text.find(key, pos + value.size()))
        text.replace(pos, key.size(), value);
}

// Paragraphs at blank lines, line breaks inside them.
std::string htmlOfText(std::string_view text) {
    // Escapes the text before inserting tags so the tags survive. Double newlines are replaced
    // before single ones: "A\n\nB\nC" becomes <p>A</p><p>B<br>C</p>.
    std::string html = "<div dir=\"ltr\"><p>";
    std::string escaped = core::escapeHtml(text);
    replaceAll(escaped, "\n\n", "</p><p>");
    replaceAll(escaped, "\n", "<br>");
    return html + escaped + "</p></div>";
}

// Lowercases, keeps characters that std::isalnum accepts, and turns a space into a dot unless it
// comes first or follows a dot; everything else is dropped. For example, "de Vries" gives
// "de.vries".
std::string slug(std::string_view text) {
    std::string out;
    for (char c : core::lowerAscii(text)) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            out.push_back(c);
        else if (c == ' ' && !out.empty() && out.back() != '.')
            out.push_back('.');
    }
    return out;
}

// Returns the text before the first space, or the whole name when it has no space.
std::string firstName(const std::string& displayName) {
    const auto space = displayName.find(' ');
    return space == std::string::npos ? displayName : displayName.substr(0, space);
}

// thread() resets the per-thread fields, runs the handler for the kind, which appends the mails,
// and then settles the subject and statuses. Adding, removing or moving any rng_ draw shifts every
// later thread.
class Builder {
public:
    Builder(const MailboxOwner& owner, std::uint64_t seed, core::Instant now)
        : owner_(owner), rng_(seed), now_(now) {}

    // Every kind handler appends at least one mail, which the front() call below relies on.
    StoredThread thread(int index, ThreadKind kind, core::Instant latest, bool recent) {
        StoredThread t;
        t.connectionId = owner_.connectionId;
        t.id = idPrefix() + "t" + std::to_string(index);
        threadIndex_ = index;
        // recent_ is read by invitation() to place upcoming meetings after now_.
        recent_ = recent;
        // The showcase threads alternate Dutch and English senders.
        preferred_ =
            index < static_cast<int>(kShowcase.size())
                ? std::optional<Language>(index % 2 == 0 ? Language::English : Language::Dutch)
                : std::nullopt;
        // Mail numbering restarts at 0 for each thread.
        mailIndex_ = 0;
        switch (kind) {
        case ThreadKind::Conversation:
            conversation(t, latest, Files::None);
            break;
        case ThreadKind::Attachments:
            conversation(t, latest, Files::Some);
            break;
        case ThreadKind::Newsletter:
            newsletter(t, latest);
            break;
        case ThreadKind::Notice:
            notice(t, latest);
            break;
        case ThreadKind::Invitation:
            invitation(t, latest, false);
            break;
        case ThreadKind::Cancellation:
            invitation(t, latest, true);
            break;
        case ThreadKind::InlineImage:
            inlineImage(t, latest);
            break;
        case ThreadKind::Spam:
            spam(t, latest);
            break;
        case ThreadKind::Draft:
            draft(t, latest);
            break;
        }
        t.subject = threadSubjectOf(t.mails.front().mail.subject);
        // Runs last because it reads the sender of the newest mail.
        settleStatus(t, kind, recent);
        return t;
    }

    Rng& rng() { return rng_; }

private:
    enum class Files { None, Some };

    // Thread and mail ids share this prefix, for example "<provider>:<connection>:t3".
    std::string idPrefix() const {
        return std::string(session::providerName(owner_.provider)) + ":" + owner_.connectionId +
               ":";
    }
    bool outlook() const { return owner_.provider == session::MailProviderKind::Outlook; }

    // Mail ids are "m<thread>-<n>" under the prefix. Every mail starts Read, and settleStatus may
    // change that.
    StoredMail newMail(StoredThread& t, core::Instant at) {
        StoredMail m;
        m.mail.id =
            idPrefix() + "m" + std::to_string(threadIndex_) + "-" + std::to_string(mailIndex_++);
        m.mail.accountId = owner_.connectionId;
        m.mail.threadId = t.id;
        m.mail.receivedAt = core::toIsoString(at);
        m.mail.status = mail::MailStatus::Read;
        return m;
    }

    mail::Participant me() const { return {owner_.email, owner_.displayName}; }

    // Redraws up to 16 times to match the preferred language. With 8 English people out of 24, an
    // English preference misses all 17 draws with probability (2/3)^17, about 0.1%, and each
    // redraw consumes a draw.
    const Person& pickPerson() {
        const Person* p = &rng_.pick(kPeople);
        for (int i = 0; preferred_ && p->language != *preferred_ && i < 16; ++i)
            p = &rng_.pick(kPeople);
        return *p;
    }

    // Reads day_, amount_ and project_, which only conversation() sets, so it must run after those
    // draws.
    std::string fill(std::string_view pattern, const Person& p, const Company& c, Language lang) {
        std::string text(pattern);
        replaceAll(text, "{first}", p.first);
        replaceAll(text, "{me}", firstName(owner_.displayName));
        replaceAll(text, "{company}", c.name);
        replaceAll(text, "{day}", lang == Language::Dutch ? kDaysNl[day_] : kDaysEn[day_]);
        replaceAll(text, "{amount}", kAmounts[amount_]);
        replaceAll(text, "{project}",
                   lang == Language::Dutch ? kProjects[project_] : englishProject());
        return text;
    }

    // Must stay aligned index by index with kProjects.
    std::string_view englishProject() const {
        constexpr std::array<std::string_view, 6> en{
            "the office extension", "the new website",     "the maintenance contract",
            "the relocation",       "the customer survey", "the 2027 roadmap"};
        return en[project_];
    }

    // Draws, in this order, the contact, the company, the template, the day, the amount and the
    // project. The contact's language then chooses every text in the thread.
    void conversation(StoredThread& t, core::Instant latest, Files files) {
        const auto& person = pickPerson();
        const auto& company = rng_.pick(kCompanies);
        const auto& convo = rng_.pick(kConversations);
        day_ = static_cast<std::size_t>(rng_.below(7));
        amount_ = static_cast<std::size_t>(rng_.below(6));
        project_ = static_cast<std::size_t>(rng_.below(6));
        const Language lang = person.language;
        const mail::Participant contact{slug(person.first) + "." + slug(person.last) + "@" +
                                            std::string(company.domain),
                                        std::string(person.first) + " " + std::string(person.last)};
        const std::string subject = fill(
            lang == Language::Dutch ? convo.subjectNl : convo.subjectEn, person, company, lang);

        // The empty turns in kConversations all come last, so the kept turns still alternate
        // contact, owner, contact by index. An empty turn in the middle would give mails the wrong
        // senders.
        std::vector<const Turn*> turns;
        for (const auto& turn : convo.turns)
            if (!turn.nl.empty())
                turns.push_back(&turn);
        // Every template's first turn is non-empty, so turns.size() is at least 1 and count falls
        // in 1..size.
        const int count = 1 + rng_.below(static_cast<int>(turns.size()));
        // Earlier mails an hour to two days apart, all before the thread's latest time.
        std::array<core::Instant, 3> times{};
        // The thread's latest time goes to the last mail, and each earlier mail lies one hour plus
        // up to just under two days before the next. For count 3: times[1] = latest − (3,600,000 +
        // r1) ms and times[0] = times[1] − (3,600,000 + r2) ms.
        times[static_cast<std::size_t>(count - 1)] = latest;
        for (int i = count - 2; i >= 0; --i)
            times[static_cast<std::size_t>(i)] = times[static_cast<std::size_t>(i) + 1] -
                                                 Millis{3'600'000 + rng_.below(172'800'000)};

        // One 20% draw for the whole thread, so either all of the contact's mails get "vip" or
        // none do.
        const std::vector<std::string> labels =
            rng_.chance(20) ? std::vector<std::string>{std::string(company.label), "vip"}
                            : std::vector<std::string>{std::string(company.label)};
        // Even positions are the contact's mails and odd positions are the owner's; the owner's
        // mails get only the sent label.
        for (int i = 0; i < count; ++i) {
            const bool fromContact = i % 2 == 0;
            auto m = newMail(t, times[static_cast<std::size_t>(i)]);
            m.mail.from = fromContact ? contact : me();
            m.mail.to = {fromContact ? me() : contact};
            if (fromContact && rng_.chance(15))
                m.mail.cc = {{"administratie@" + std::string(company.domain), "Administratie"}};
            m.mail.subject =
                i == 0 ? subject : (lang == Language::Dutch ? "Re: " : "RE: ") + subject;
            const auto& turn = *turns[static_cast<std::size_t>(i)];
            m.mail.bodyText =
                fill(lang == Language::Dutch ? turn.nl : turn.en, person, company, lang);
            m.mail.bodyHtml = htmlOfText(m.mail.bodyText);
            if (fromContact)
                m.mail.labels = labels;
            else
                m.mail.labels = {std::string(mail::kLabelSent)};
            // Only the opening mail carries files.
            if (files == Files::Some && i == 0)
                attachFiles(m);
            t.mails.push_back(std::move(m));
        }
        // Outlook only: 12% of conversations move to one of the first two entries of
        // outlookSubfolders().
        if (outlook() && rng_.chance(12))
            t.subfolder =
                std::string(outlookSubfolders()[static_cast<std::size_t>(rng_.below(2))].id);
    }

    // Attaches one or two files, each drawn independently, so a mail can carry two files of the
    // same kind and name. Names read "<stem>-<2026 or 2025>.<extension>" with variants 0..3.
    void attachFiles(StoredMail& m) {
        constexpr std::array<std::pair<FileKind, std::string_view>, 5> choices{
            {{FileKind::Pdf, "offerte"},
             {FileKind::Docx, "notulen"},
             {FileKind::Xlsx, "begroting"},
             {FileKind::Png, "schets"},
             {FileKind::Eml, "doorgestuurd-bericht"}}};
        const int count = 1 + rng_.below(2);
        for (int i = 0; i < count; ++i) {
            const auto& [kind, stem] = rng_.pick(choices);
            addFile(m, FileRecipe{kind, rng_.below(4)},
                    std::string(stem) + "-" + std::to_string(2026 - rng_.below(2)) + "." +
                        extensionOf(kind));
        }
    }

    // Stores the recipe text rather than the bytes; the size comes from rendering the recipe.
    // mail.attachments gets a copy of meta, so later edits to the returned file.meta must be
    // copied back. The returned reference can dangle after the next addFile on the same mail.
    StoredAttachment& addFile(StoredMail& m, FileRecipe recipe, std::string filename) {
        StoredAttachment file;
        // Attachment ids are 1-based per mail: att1, att2.
        file.meta.id = "att" + std::to_string(m.files.size() + 1);
        file.meta.filename = std::move(filename);
        file.meta.mimeType = mimeTypeOf(recipe.kind);
        file.meta.sizeBytes = static_cast<long long>(renderFile(recipe).size());
        file.recipe = recipeText(recipe);
        m.files.push_back(std::move(file));
        m.mail.attachments.push_back(m.files.back().meta);
        return m.files.back();
    }

    void newsletter(StoredThread& t, core::Instant latest) {
        const auto& sender = rng_.pick(kNewsletters);
        auto m = newMail(t, latest);
        m.mail.from = {std::string(sender.address), std::string(sender.name)};
        m.mail.to = {me()};
        // The issue number (100..499) and the token both come from the thread index; index 3 gives
        // issue 103 and token 23757.
        const int issue = 100 + threadIndex_ % 400;
        m.mail.subject = std::string(sender.name) + " #" + std::to_string(issue) +
                         (rng_.chance(50) ? ": de week in vijf minuten" : ": this week's picks");
        const std::string token = std::to_string(threadIndex_ * 7919 % 100000);
        const std::string domain(sender.domain);
        const std::string click = "https://click." + domain + "/r/" + token +
                                  "?url=https%3A%2F%2F" + domain +
                                  "%2Fartikel&utm_source=newsletter&utm_medium=email";
        m.mail.bodyText = "Het belangrijkste van deze week.\n\nLees verder: " + click +
                          "\n\nAfmelden: https://" + domain + "/afmelden/" + token;
        // Only the click URL is escaped, because it contains "&". The domain and token come from a
        // fixed table and digits.
        m.mail.bodyHtml =
            "<html><head><style>.wrap{max-width:600px;margin:0 auto;font-family:Georgia,serif}"
            ".cta{background:#2563eb;color:#fff;padding:10px 16px;border-radius:6px;"
            "text-decoration:none}</style></head><body><div class=\"wrap\"><h1>" +
            core::escapeHtml(sender.name) +
            "</h1><p>Het belangrijkste van deze week, kort en "
            "helder.</p><p><a class=\"cta\" href=\"" +
            core::escapeHtml(click) +
            "\">Lees verder</a></p><p style=\"font-size:12px;color:#888\"><a href=\"https://" +
            domain + "/afmelden/" + token + "\">Afmelden</a></p></div><img src=\"https://t." +
            domain + "/open/" + token +
            ".gif\" width=\"1\" height=\"1\" alt=\"\" "
            "style=\"display:block\"></body></html>";
        m.mail.labels = {std::string(mail::kLabelNewsletter)};
        // Two unsubscribe entries, a mailto and an https link; the https link uses the same token
        // as the body link.
        m.listUnsubscribe = "<mailto:afmelden@" + domain + "?subject=unsubscribe>, <https://" +
                            domain + "/afmelden/" + token + ">";
        t.mails.push_back(std::move(m));
        // Outlook only: 30% of newsletters move to the subfolder at index 2.
        if (outlook() && rng_.chance(30))
            t.subfolder = std::string(outlookSubfolders()[2].id);
    }

    void notice(StoredThread& t, core::Instant latest) {
        const auto& n = rng_.pick(kNotices);
        auto m = newMail(t, latest);
        m.mail.from = {std::string(n.sender.address), std::string(n.sender.name)};
        m.mail.to = {me()};
        m.mail.subject = std::string(n.subject);
        m.mail.bodyText = std::string(n.body);
        m.mail.bodyHtml = htmlOfText(n.body);
        m.mail.labels = {std::string(n.label)};
        // Notices whose label is not the literal "automated" also get mail::kLabelAutomated.
        if (n.label != "automated")
            m.mail.labels.push_back(std::string(mail::kLabelAutomated));
        t.mails.push_back(std::move(m));
    }

    void invitation(StoredThread& t, core::Instant latest, bool cancelled) {
        const auto& person = pickPerson();
        const auto& company = rng_.pick(kCompanies);
        auto m = newMail(t, latest);
        // The sender address uses the first name only at the company domain, unlike the first.last
        // form used in conversations.
        m.mail.from = {slug(person.first) + "@" + std::string(company.domain),
                       std::string(person.first) + " " + std::string(person.last)};
        m.mail.to = {me()};
        // Invitations still to come start after today; older ones lie in the past.
        const auto base = recent_ ? std::max(latest, now_) : latest;
        // The meeting day falls 2 to 11 days after base. Only its date is kept (substr(0, 11)
        // takes the date and the "T"), and the meeting is fixed at 09:00–10:00 UTC.
        const auto start = base + Millis{86'400'000LL * (2 + rng_.below(10))};
        std::string startText = core::toIsoString(start).substr(0, 11) + "09:00:00.0000000";
        std::string endText = core::toIsoString(start).substr(0, 11) + "10:00:00.0000000";
        const std::string title =
            person.language == Language::Dutch ? "Projectoverleg" : "Project sync";
        m.mail.subject = cancelled ? "Geannuleerd: " + title : "Uitnodiging: " + title;
        // An invitation body contains the "<date> van 09:00 tot 10:00" phrase that
        // seededCalendarWeek parses. A cancellation body has no such phrase, so a cancellation
        // without Outlook metadata produces no calendar event.
        m.mail.bodyText = cancelled ? "Deze afspraak is geannuleerd. Excuses voor de late melding."
                                    : "Je bent uitgenodigd voor " + title + " op " +
                                          startText.substr(0, 10) +
                                          " van 09:00 tot 10:00 (UTC) in "
                                          "Vergaderruimte 2.";
        m.mail.bodyHtml = htmlOfText(m.mail.bodyText);
        m.mail.labels = {"calendar"};
        // Only Outlook mailboxes get meeting metadata, and with it a location.
        if (outlook()) {
            mail::OutlookMeetingMeta meta;
            meta.meetingMessageType = cancelled ? "meetingCancelled" : "meetingRequest";
            meta.startDateTime = mail::OutlookDateTime{startText, "UTC"};
            meta.endDateTime = mail::OutlookDateTime{endText, "UTC"};
            meta.locationDisplay = "Vergaderruimte 2";
            m.mail.messageMeta = mail::MessageMeta{meta};
        }
        // Only invitations get an .ics file; cancellations carry none.
        if (!cancelled)
            addFile(m, FileRecipe{FileKind::Ics, rng_.below(4)}, "invite.ics");
        t.mails.push_back(std::move(m));
    }

    void inlineImage(StoredThread& t, core::Instant latest) {
        const auto& person = pickPerson();
        const auto& company = rng_.pick(kCompanies);
        auto m = newMail(t, latest);
        m.mail.from = {slug(person.first) + "." + slug(person.last) + "@" +
                           std::string(company.domain),
                       std::string(person.first) + " " + std::string(person.last)};
        m.mail.to = {me()};
        m.mail.subject =
            person.language == Language::Dutch ? "Schetsen nieuwe huisstijl" : "New brand sketches";
        // The cid is unique per thread index and company domain. The Content-ID stores it in angle
        // brackets, while the HTML refers to it without them.
        const std::string cid =
            "schets" + std::to_string(threadIndex_) + "@" + std::string(company.domain);
        m.mail.bodyText = "Hierbij de eerste schets, zie de afbeelding hieronder.\n\n" +
                          std::string(person.first);
        m.mail.bodyHtml = "<div><p>Hierbij de eerste schets:</p><p><img src=\"cid:" + cid +
                          "\" alt=\"schets\" width=\"96\" height=\"64\"></p><p>" +
                          core::escapeHtml(person.first) + "</p></div>";
        auto& file = addFile(m, FileRecipe{FileKind::Png, rng_.below(4)}, "schets.png");
        file.meta.contentId = "<" + cid + ">";
        file.meta.isInline = true;
        // addFile copied meta into mail.attachments before the inline fields were set, so that
        // copy is replaced here.
        m.mail.attachments.back() = file.meta;
        if (rng_.chance(50))
            addFile(m, FileRecipe{FileKind::Pdf, rng_.below(4)}, "toelichting.pdf");
        // Every other one lists its parts only after a refetch.
        if (threadIndex_ % 2 == 0) {
            // Applies to even thread indices, including showcase index 0. mail.attachments is
            // emptied, but m.files keeps the parts.
            m.delivery = AttachmentDelivery::Deferred;
            m.mail.attachments.clear();
        }
        t.mails.push_back(std::move(m));
    }

    void spam(StoredThread& t, core::Instant latest) {
        auto m = newMail(t, latest);
        m.mail.from = {"prijzen@winnaar-loterij.invalid", "Loterij Prijzenbureau"};
        m.mail.to = {me()};
        m.mail.subject = "Gefeliciteerd! U heeft € 25.000 gewonnen";
        m.mail.bodyText = "Bevestig binnen 24 uur uw gegevens om uw prijs te ontvangen.";
        m.mail.bodyHtml = htmlOfText(m.mail.bodyText);
        // settleStatus skips spam, so this status stays.
        m.mail.status = mail::MailStatus::Spam;
        t.mails.push_back(std::move(m));
    }

    void draft(StoredThread& t, core::Instant latest) {
        const auto& person = pickPerson();
        auto m = newMail(t, latest);
        m.mail.from = me();
        // The recipient is the first name at a randomly drawn company domain.
        m.mail.to = {{slug(person.first) + "@" + std::string(rng_.pick(kCompanies).domain),
                      std::string(person.first)}};
        m.mail.subject = "Voorstel samenwerking";
        m.mail.bodyText = "Hoi " + std::string(person.first) +
                          ",\n\nNaar aanleiding van ons "
                          "gesprek stuur ik je hierbij";
        m.mail.bodyHtml = htmlOfText(m.mail.bodyText);
        m.mail.labels = {std::string(mail::kLabelDraft)};
        t.mails.push_back(std::move(m));
    }

    // Recent mail from others is often unread; older threads are sometimes archived or trashed.
    void settleStatus(StoredThread& t, ThreadKind kind, bool recent) {
        // Spam and drafts keep their statuses and consume no draws here.
        if (kind == ThreadKind::Spam || kind == ThreadKind::Draft)
            return;
        auto& latest = t.mails.back().mail;
        // The thread counts as the owner's own when the newest mail's sender has the owner's
        // address.
        const bool own = latest.from.email == owner_.email;
        // The newest mail from someone else is always unread, as in a mailbox just opened.
        if (!own && (threadIndex_ == 0 || rng_.chance(recent ? 55 : 4)))
            latest.status = mail::MailStatus::Unread;
        // The unread draw above happens only for other people's mail at indices above 0, so it
        // changes later draws. Older threads take one more draw: 12% become archived and 2%
        // trashed, applied to every mail and overriding an Unread set above.
        if (recent)
            return;
        const int r = rng_.below(100);
        const auto status = r < 12   ? mail::MailStatus::Archived
                            : r < 14 ? mail::MailStatus::Trashed
                                     : mail::MailStatus::Read;
        if (status != mail::MailStatus::Read)
            for (auto& m : t.mails)
                m.mail.status = status;
    }

    const MailboxOwner& owner_;
    Rng rng_;
    core::Instant now_;
    // Set only for showcase indices.
    std::optional<Language> preferred_;
    bool recent_ = false;
    int threadIndex_ = 0;
    int mailIndex_ = 0;
    // Set by conversation() and read by fill().
    std::size_t day_ = 0, amount_ = 0, project_ = 0;
};

} // namespace

std::vector<StoredThread> generateMailbox(const MailboxSpec& spec) {
    std::vector<StoredThread> threads;
    // A thread count of zero or less gives an empty mailbox.
    if (spec.threadCount <= 0)
        return threads;
    threads.reserve(static_cast<std::size_t>(spec.threadCount));
    Builder builder(spec.owner, spec.seed, spec.newest);
    // Slots denser towards the present (offset grows as (i/n)^1.6, like a real mailbox),
    // with jitter inside each slot's first third: strictly decreasing times, so no two
    // threads of the mailbox share a `lastActiveAt` and paging never skips one.
    const double n = spec.threadCount;
    const double span = static_cast<double>(spec.span.count());
    auto offset = [&](int i) {
        // Works in milliseconds. With a span of 365 days, the thread halfway down the list sits
        // about 0.5^1.6 ≈ 0.33 of the span back, roughly 120 days. The added 3i keeps every gap at
        // least 3 ms.
        return static_cast<Millis::rep>(span * std::pow(i / n, 1.6)) + 3LL * i;
    };
    for (int i = 0; i < spec.threadCount; ++i) {
        const auto gap = offset(i + 1) - offset(i);
        // The jitter is 0..gap/3, always smaller than the gap, so latest keeps strictly
        // decreasing; a 3 ms gap allows a jitter of 0 or 1.
        const auto jitter = static_cast<Millis::rep>(builder.rng().next() %
                                                     static_cast<std::uint64_t>(gap / 3 + 1));
        const auto latest = spec.newest - Millis{offset(i) + jitter};
        // A thread is recent when its latest time is within 3 days of newest.
        const bool recent = spec.newest - latest < Millis{3LL * 86'400'000};
        auto kind = kindFor(i, builder.rng());
        auto thread = builder.thread(i, kind, latest, recent);
        // Past index 50 and older than 180 days, 3% of threads become RemoteOnly; the chance is
        // drawn only when both conditions hold.
        if (i > 50 && spec.newest - latest > Millis{180LL * 86'400'000} && builder.rng().chance(3))
            thread.visibility = Visibility::RemoteOnly;
        threads.push_back(std::move(thread));
    }
    return threads;
}

StoredThread generateIncomingThread(const MailboxOwner& owner, std::uint64_t seed,
                                    std::uint64_t sequence, core::Instant at) {
    // Each call gets a new Builder seeded by mixing sequence into seed, so equal inputs give the
    // same thread and each sequence number gives a different one.
    Builder builder(owner, seed ^ (sequence * 0x9E3779B97F4A7C15ull), at);
    const std::array<ThreadKind, 3> kinds{ThreadKind::Conversation, ThreadKind::Newsletter,
                                          ThreadKind::Notice};
    // Thread index 0 makes the Builder prefer an English sender. It also makes settleStatus mark
    // other people's newest mail unread without a draw.
    auto thread = builder.thread(0, builder.rng().pick(kinds), at, true);
    thread.mails.resize(1); // a new arrival, not a whole conversation at once
    // A conversation's first mail was timed before at, so its time is reset to at.
    thread.mails.front().mail.receivedAt = core::toIsoString(at);
    // Distinct ids per delivery; the seeded mailbox uses plain numbers.
    const std::string prefix =
        std::string(session::providerName(owner.provider)) + ":" + owner.connectionId + ":";
    // The "n" suffix keeps these ids apart from the seeded "t<index>" ones.
    const std::string suffix = "n" + std::to_string(sequence);
    thread.id = prefix + "t" + suffix;
    int n = 0;
    for (auto& m : thread.mails) {
        m.mail.id = prefix + "m" + suffix + "-" + std::to_string(n++);
        m.mail.threadId = thread.id;
    }
    // settleStatus marked the last mail before the resize, and for a longer conversation that mail
    // was dropped, so the kept mail is set Unread here.
    thread.mails.back().mail.status = mail::MailStatus::Unread;
    return thread;
}

} // namespace parvel::backend::seed
