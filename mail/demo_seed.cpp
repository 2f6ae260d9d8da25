/*
 * Builds the demo mailbox from a fixed table of rows and turns each row into a Mail at load time.
 * A row's arrival time is either a count of minutes back from `now` or a local calendar day and
 * clock time; receivedAt picks between them, and localDayAt does the calendar arithmetic through
 * the C time library. mailOf fills every mail with the demo account id, makes the owner the only
 * recipient, makes the owner the sender when the row has no sender address, and derives an HTML
 * body from the plain text. demoSeedMails converts every row against the same `now`, so relative
 * order holds within one load.
 */
#include "mail/demo_seed.hpp"

#include "frame/settings/settings_defaults.hpp"
#include "mail/identifiers.hpp"

#include <ctime>

namespace parvel::mail {
namespace {

using core::Millis;

// When a seed mail arrived: minutes before now, or a local day and clock time.
struct SeedTime {
    // Read only when daysAgo is negative. It counts back in whole minutes of elapsed time, so 90
    // gives `now` minus 5,400,000 ms whatever the local clock or daylight saving does.
    int minutesAgo = 0;
    int daysAgo = -1; // -1: use minutesAgo
    // Local clock hour and minute, read only when daysAgo is zero or more. They go straight into a
    // std::tm, so mktime would roll a value out of range into the next unit rather than reject it.
    int hour = 0;
    int minute = 0;
};

// daysAgo is set to -1 so that receivedAt takes the relative path and ignores hour and minute.
constexpr SeedTime minutesAgo(int minutes) {
    return {minutes, -1, 0, 0};
}
// Stored as minutes: hoursAgo(2) holds 120, which receivedAt turns into 7,200,000 ms before `now`.
constexpr SeedTime hoursAgo(int hours) {
    return {hours * 60, -1, 0, 0};
}
// minutesAgo is left at 0 and ignored. For example, daysAgoAt(1, 11, 30) is 11:30 on the local day
// before `now`, however many hours that is from `now`.
constexpr SeedTime daysAgoAt(int days, int hour, int minute = 0) {
    return {0, days, hour, minute};
}

// One table row. The char pointers point at string literals that live for the whole program, so a
// row owns nothing except its labels, which mailOf copies into the Mail.
struct SeedMail {
    const char* id;
    const char* threadId;
    SeedTime received;
    MailStatus status;
    std::vector<std::string> labels;
    const char* fromName; // nullptr: the demo owner
    // mailOf checks only this pointer. When it is null, fromName is never read. When it is set,
    // fromName must be set as well, because mailOf builds a std::string from it.
    const char* fromEmail;
    const char* subject;
    const char* body;
};

// Builds the rows anew on every call and returns them by value. Rows that share a threadId form
// one thread: two threads each hold a sender's mail and the owner's reply. Table order is not time
// order, and demoSeedMails keeps table order.
std::vector<SeedMail> seedTable() {
    using enum MailStatus;
    return {
        {"m-001",
         "thr-001",
         hoursAgo(2),
         Unread,
         {"klanten/bouwbedrijf-zuid"},
         "Henk Brouwer",
         "henk@bouwbedrijf-zuid.example",
         "Offerte aanbouw Lindelaan",
         "Goedemorgen,\nKunt u vóór vrijdag een offerte sturen voor de aanbouw aan de Lindelaan 14?"
         "\nDe tekeningen heb ik vorige week gemaild.\nMet vriendelijke groet,\nHenk Brouwer"},
        {"m-002",
         "thr-002",
         hoursAgo(4),
         Unread,
         {"bank"},
         "Rabobeek Zakelijk",
         "service@rabobeek.example",
         "Wijziging voorwaarden zakelijke rekening",
         "Geachte klant,\nPer 1 maart wijzigen de voorwaarden van uw zakelijke rekening.\n"
         "U vindt de nieuwe voorwaarden in de bijlage van uw online omgeving."},
        {"m-003",
         "thr-003",
         hoursAgo(7),
         Unread,
         {"investors", "vip"},
         "Marieke Smit",
         "marieke@noordkapitaal.example",
         "Korte call deze week?",
         "Hoi,\nHeb je deze week 30 minuten voor een call over de volgende ronde?\n"
         "Donderdag of vrijdag kan bij mij.\nGroet,\nMarieke"},
        {"m-004",
         "thr-004",
         hoursAgo(9),
         Unread,
         {"newsletter"},
         "Productpraat",
         "nieuwsbrief@productpraat.example",
         "Productpraat — week 50",
         "Deze week: prijsexperimenten, onboarding die werkt en drie tools om te proberen.\n"
         "Lees online of meld je af onderaan deze mail."},
        {"m-005",
         "thr-005",
         daysAgoAt(1, 11, 30),
         Unread,
         {"juridisch/contracten"},
         "mr. Eva de Wit",
         "e.dewit@dewitadvocaten.example",
         "Concept samenwerkingsovereenkomst",
         "Beste,\nHierbij het concept van de samenwerkingsovereenkomst.\n"
         "Wil je het vóór maandag doorlezen en je opmerkingen sturen?\nMet vriendelijke groet,\n"
         "Eva de Wit"},
        {"m-006",
         "thr-006",
         daysAgoAt(1, 8),
         Read,
         {"bank", "automated"},
         "Betaalvlot",
         "noreply@betaalvlot.example",
         "Uitbetaling van € 1.240,00 onderweg",
         "Je uitbetaling van € 1.240,00 is onderweg naar je rekening.\n"
         "Volg de status via https://betaalvlot.example/uitbetalingen/ub_2093"},
        {"m-007",
         "thr-007",
         daysAgoAt(1, 14),
         Read,
         {"team"},
         "Sofie Jansen",
         "sofie@studiolicht.example",
         "Mock-ups homepage",
         "Hoi!\nDe mock-ups van de nieuwe homepage staan klaar: "
         "https://ontwerp.example/homepage-v3\nIk hoor graag wat je ervan vindt.\nSofie"},
        {"m-008",
         "thr-008",
         daysAgoAt(2, 10),
         Read,
         {"calendar"},
         "Planvlot",
         "agenda@planvlot.example",
         "Bevestigd: afspraak donderdag 10:00",
         "Je afspraak met Marieke Smit is bevestigd voor donderdag om 10:00.\n"
         "Verzetten of annuleren kan via je Planvlot-account."},
        {"m-009",
         "thr-009",
         daysAgoAt(2, 7),
         Read,
         {"overheid"},
         "Belastingdienst (demo)",
         "geen-antwoord@belasting.example",
         "Ontvangstbevestiging aangifte",
         "Wij hebben uw aangifte omzetbelasting over het derde kwartaal ontvangen.\n"
         "U hoeft verder niets te doen."},
        {"m-010",
         "thr-010",
         daysAgoAt(3, 9),
         Read,
         {"zorg"},
         "Huisartsenpraktijk De Linde",
         "praktijk@delinde.example",
         "Uitslag onderzoek beschikbaar",
         "Beste patiënt,\nDe uitslag van uw onderzoek staat klaar in het patiëntenportaal.\n"
         "Neem bij vragen contact op met de praktijk."},
        {"m-011",
         "thr-011",
         daysAgoAt(3, 16),
         Read,
         {"klanten/klantbedrijf", "vip"},
         "Joost Bakker",
         "joost@klantbedrijf.example",
         "Re: Voorstel partnerschap",
         "Hoi,\nDank voor het voorstel. We zien een partnerschap wel zitten.\n"
         "Kunnen we volgende week de details bespreken?\nJoost"},
        {"m-012",
         "thr-011",
         daysAgoAt(3, 17),
         Read,
         {},
         nullptr,
         nullptr,
         "Re: Voorstel partnerschap",
         "Hoi Joost,\nFijn om te horen! Ik stuur je morgen een paar momenten.\nGroet"},
        {"m-013",
         "thr-013",
         daysAgoAt(4, 11),
         Read,
         {"automated"},
         "CodeHaven",
         "notifications@codehaven.example",
         "[parvel-web] Pull request #214 geopend",
         "Daan opende pull request #214: \"Zoekfilters sneller laden\".\n"
         "Bekijk de wijzigingen op https://codehaven.example/parvel-web/pull/214"},
        {"m-014",
         "thr-014",
         daysAgoAt(4, 14),
         Read,
         {"juridisch/aktes"},
         "Notariskantoor Visser",
         "kantoor@notarisvisser.example",
         "Conceptakte ter controle",
         "Geachte heer/mevrouw,\nBijgaand ontvangt u de conceptakte ter controle.\n"
         "Graag uw reactie binnen tien werkdagen."},
        {"m-015",
         "thr-015",
         daysAgoAt(5, 19, 30),
         Unread,
         {"privé"},
         "Mam",
         "ans.devries@thuismail.example",
         "Hoe gaat het?",
         "Hoi lieverd,\nHoe gaat het met je? We hebben al even niets gehoord.\n"
         "Kom je zondag eten?\nLiefs, mam"},
        {"m-016",
         "thr-016",
         daysAgoAt(5, 12),
         Read,
         {"automated"},
         "Schetsbord",
         "welkom@schetsbord.example",
         "Welkom bij Schetsbord",
         "Welcome to Schetsbord! Your workspace is ready.\n"
         "Start with a template or invite your team."},
        {"m-017",
         "thr-017",
         daysAgoAt(5, 10),
         Read,
         {"klanten/klantbedrijf"},
         "Lotte Mulder",
         "lotte@klantbedrijf.example",
         "Gecorrigeerde factuur graag",
         "Hallo,\nOp factuur 2026-118 staat het verkeerde btw-bedrag.\n"
         "Kun je een gecorrigeerde factuur sturen?\nBedankt, Lotte"},
        {"m-018",
         "thr-018",
         daysAgoAt(6, 7),
         Read,
         {"newsletter"},
         "Ochtendbericht",
         "ochtend@nieuwsdienst.example",
         "Ochtendbericht: dit moet je weten",
         "Goedemorgen. Vandaag: de rentebeslissing, files op de A2 en het weer.\n"
         "Fijne dag!"},
        {"m-019",
         "thr-019",
         daysAgoAt(6, 15),
         Read,
         {"vip"},
         "Pieter van Dam",
         "pieter@vandamventures.example",
         "Introductie?",
         "Hi,\nI'd be happy to introduce you to Noor, founder of a logistics start-up.\n"
         "Shall I make the intro?\nPieter"},
        {"m-020",
         "thr-020",
         daysAgoAt(7, 13),
         Read,
         {"automated"},
         "Wolkhost",
         "deploy@wolkhost.example",
         "Deployment geslaagd: parvel-site",
         "Je deployment van parvel-site (commit 8f3c2a1) is live.\n"
         "Bekijk de logs in je dashboard."},
        {"m-021",
         "thr-021",
         daysAgoAt(7, 16),
         Unread,
         {"vip"},
         "Noor El Amrani",
         "noor@vrachtslim.example",
         "Koffie volgende week?",
         "Hoi,\nPieter stelde ons aan elkaar voor. Zin om volgende week koffie te drinken?\n"
         "Dinsdagochtend komt mij goed uit.\nNoor"},
        {"m-022",
         "thr-022",
         daysAgoAt(8, 8),
         Read,
         {"automated"},
         "Takenlijst",
         "herinnering@takenlijst.example",
         "3 taken vandaag",
         "Vandaag staan er drie taken op je lijst:\n- Offerte nalopen\n- Btw-aangifte\n"
         "- Team-overleg voorbereiden"},
        {"m-023",
         "thr-023",
         daysAgoAt(8, 11),
         Read,
         {"team"},
         "Sofie Jansen",
         "sofie@studiolicht.example",
         "Richting branding",
         "Hoi,\nAkkoord, we gaan voor de rustige richting met het groenblauw.\n"
         "Ik werk de logo-varianten deze week uit.\nSofie"},
        {"m-024",
         "thr-024",
         daysAgoAt(9, 9),
         Read,
         {"newsletter"},
         "Werkplek Weekly",
         "digest@werkplek.example",
         "Your weekly workspace digest",
         "This week in your workspace: 12 new pages, 4 comments waiting and 2 mentions."},
        {"m-025",
         "thr-025",
         daysAgoAt(10, 14),
         Read,
         {"klanten/klantbedrijf"},
         "Joost Bakker",
         "joost@klantbedrijf.example",
         "Bedankt voor de Q2-planning",
         "Hoi,\nDank voor de heldere Q2-planning. We gaan ermee aan de slag.\nJoost"},
        {"m-026",
         "thr-026",
         daysAgoAt(11, 6),
         Read,
         {"bank"},
         "Rabobeek Zakelijk",
         "service@rabobeek.example",
         "Uw rekeningoverzicht staat klaar",
         "Geachte klant,\nUw rekeningoverzicht van vorige maand staat klaar in de online "
         "omgeving."},
        {"m-027",
         "thr-001",
         hoursAgo(1),
         Read,
         {},
         nullptr,
         nullptr,
         "Re: Offerte aanbouw Lindelaan",
         "Beste Henk,\nDank voor je bericht. Je ontvangt de offerte uiterlijk vrijdag om 12:00.\n"
         "Groet"},
        {"m-028",
         "thr-028",
         minutesAgo(40),
         Unread,
         {"automated"},
         "Lijnwerk",
         "cycles@lijnwerk.example",
         "Cyclusrapport: 14 van 17 issues afgerond",
         "De cyclus is afgesloten: 14 van de 17 issues zijn afgerond, 3 schuiven door."},
        {"m-029",
         "thr-029",
         minutesAgo(15),
         Unread,
         {"klanten/klantbedrijf"},
         "Lotte Mulder",
         "lotte@klantbedrijf.example",
         "20 minuten over de roadmap?",
         "Hoi,\nHeb je deze week 20 minuten om de roadmap door te nemen?\nLotte"},
        {"m-030",
         "thr-030",
         daysAgoAt(13, 10),
         Read,
         {"overheid", "automated"},
         "Kamer van Koophandel (demo)",
         "noreply@kvk.example",
         "Wijziging inschrijving verwerkt",
         "De wijziging van uw inschrijving in het Handelsregister is verwerkt."},
        {"m-031",
         "thr-031",
         daysAgoAt(14, 9),
         Read,
         {"automated"},
         "Betaalvlot",
         "facturen@betaalvlot.example",
         "Je maandfactuur van Betaalvlot",
         "Je factuur over vorige maand staat klaar: € 29,00. Deze wordt automatisch "
         "afgeschreven."},
        {"m-032",
         "thr-032",
         daysAgoAt(14, 13),
         Read,
         {"klanten/klantbedrijf"},
         "Joost Bakker",
         "joost@klantbedrijf.example",
         "Donderdag bevestigd",
         "Hoi,\nDonderdag om 14:00 bij ons op kantoor is bevestigd. Tot dan!\nJoost"},
        {"m-033",
         "thr-033",
         daysAgoAt(15, 16),
         Read,
         {"investors"},
         "Investeerderskring Oost",
         "kring@investeerdersoost.example",
         "Kwartaalupdate Q3",
         "Beste leden,\nIn de bijgevoegde update leest u de resultaten van het derde kwartaal."},
        {"m-034",
         "thr-034",
         daysAgoAt(15, 7),
         Read,
         {"newsletter"},
         "Dagelijkse Briefing",
         "briefing@nieuwsdienst.example",
         "De briefing van vandaag",
         "Vijf dingen die je vandaag moet weten, in drie minuten gelezen."},
        {"m-035",
         "thr-035",
         daysAgoAt(16, 11),
         Read,
         {"privé"},
         "Stadsorkest Amstel",
         "info@stadsorkest.example",
         "Programma najaarsconcert",
         "Beste vriend van het orkest,\nOp 21 december spelen we Dvořák en Sibelius.\n"
         "Kaarten zijn verkrijgbaar via de website."},
        {"m-spam-001",
         "thr-spam-001",
         hoursAgo(3),
         Spam,
         {},
         "Prijzenbureau",
         "winnaar@prijzen-bureau.invalid",
         "Gefeliciteerd! U heeft een iPhone gewonnen",
         "U bent geselecteerd als winnaar!\nBevestig uw gegevens (naam, adres, IBAN) binnen "
         "24 uur om uw prijs te ontvangen."},
    };
}

// Puts the whole text in one paragraph and turns each newline into a line break, so "a\nb" becomes
// "<p>a<br/>b</p>". Every other byte is copied unchanged, so UTF-8 accented characters in the
// bodies come through as they are.
std::string bodyHtmlOf(std::string_view text) {
    std::string html = "<p>";
    for (char c : text) {
        if (c == '\n')
            html += "<br/>";
        else
            html.push_back(c);
    }
    // Appended after the loop, so an empty text gives "<p></p>".
    return html + "</p>";
}

// The sentinel decides the path. A negative daysAgo means elapsed time back from `now`. Zero or
// more means a wall-clock time on a local calendar day.
core::Instant receivedAt(core::Instant now, const SeedTime& time) {
    // minutesAgo is widened to long long before the multiply, so a large minute count cannot
    // overflow int. For example, 40 becomes 2,400,000 ms.
    if (time.daysAgo < 0)
        return now - Millis{static_cast<long long>(time.minutesAgo) * 60'000};
    return localDayAt(now, time.daysAgo, time.hour, time.minute);
}

// Converts one row for the demo account. Thread membership comes only from the row's threadId, and
// the received time is stored as an ISO string computed from `now`.
Mail mailOf(const SeedMail& seed, core::Instant now) {
    // The owner participant comes from the settings' demo address. It is the recipient of every
    // seed mail and the sender of the rows without a sender address.
    const Participant owner{std::string(frame::DemoOwnerAddress), std::string("Jij")};
    Mail m;
    m.id = seed.id;
    m.accountId = std::string(kDemoAccountId);
    m.threadId = seed.threadId;
    // Participant takes the address first and the display name second. The null check on fromEmail
    // is what makes a row the owner's own message.
    m.from = seed.fromEmail ? Participant{seed.fromEmail, std::string(seed.fromName)} : owner;
    // Every mail, including the owner's own replies, lists only the owner as recipient.
    m.to = {owner};
    m.subject = seed.subject;
    m.bodyText = seed.body;
    // Both bodies come from the same row text, so they never disagree in content.
    m.bodyHtml = bodyHtmlOf(seed.body);
    // receivedAt resolves the row's relative time against `now`, and the result is stored as text.
    m.receivedAt = core::toIsoString(receivedAt(now, seed.received));
    m.status = seed.status;
    m.labels = seed.labels;
    return m;
}

} // namespace

// Drops the milliseconds, breaks the instant into local calendar fields, and subtracts the days
// from the day of the month. It then sets the clock fields and lets mktime normalise. A day of the
// month that drops to zero or below rolls back into the previous month: 2 March minus 3 days gives
// day -1, which mktime reads as 27 February in a non-leap year.
core::Instant localDayAt(core::Instant now, int daysAgo, int hour, int minute) {
    // Integer division truncates to whole seconds. The fraction is lost either way, because the
    // result is set to an exact minute with zero seconds.
    const std::time_t seconds = static_cast<std::time_t>(core::epochMillis(now) / 1000);
    std::tm local{};
    // localtime_r is the POSIX reentrant form. It fills `local` instead of a shared static buffer.
    localtime_r(&seconds, &local);
    local.tm_mday -= daysAgo;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = 0;
    local.tm_isdst = -1; // let the library decide for that day
    // mktime gives whole seconds since the epoch, and these are scaled back to milliseconds, so
    // every calendar-path seed time lands on a whole minute.
    return core::instantFromEpochMillis(static_cast<std::int64_t>(std::mktime(&local)) * 1000);
}

// Every row is resolved against the single `now` passed in, so relative order between mails holds
// even if the load spans a clock tick.
std::vector<Mail> demoSeedMails(core::Instant now) {
    std::vector<Mail> mails;
    for (const auto& seed : seedTable())
        mails.push_back(mailOf(seed, now));
    return mails;
}

} // namespace parvel::mail
