// The search bar and the searching list over a scripted provider, on virtual time: the pauses
// of 350 ms (the list), 600 ms (the Dutch-phrase translation) and 1500 ms (recording a recent
// search), Escape, the recent panel's focus rules, the server hits merged with the local results
// (cached for 30 s, and a failure that leaves the local results), the server actions' buttons,
// and the filter builder's query.

#include "frame/engine/engine.hpp"
#include "frame/settings/settings_store.hpp"
#include "tests/frame/recording_host_services.hpp"
#include "tests/mail/cache_fixture.hpp"
#include "views/ui/filter_builder.hpp"
#include "views/ui/search_bar.hpp"
#include "views/ui/thread_list_screen.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace parvel::views {
namespace {

using mail::testing::CacheFixture;
using mail::testing::makeThread;
using mail::testing::minutesBefore;
using mail::testing::threadRun;

// Replaces the participants with exactly one person, so each test knows whose name and address a
// thread carries.
mail::Thread withPeople(mail::Thread t, std::string name, std::string email) {
    t.participants = {{std::move(name), std::move(email)}};
    return t;
}

class SearchScreenTest : public CacheFixture {
protected:
    // The inbox gets three generated threads plus one with the search word in its subject. Done
    // gets one with it too, and sent gets two. The fake offers server search and answers with one
    // thread that exists only there, with a snippet taken from an attachment.
    SearchScreenTest() {
        fake->folders["inbox"] = threadRun(3);
        fake->folders["inbox"].push_back(
            withPeople(makeThread("offer-inbox", minutesBefore(30), "Offerte voor het dak"),
                       "Jeroen Bakker", "jeroen@klant.nl"));
        fake->folders["archive"] = {
            withPeople(makeThread("offer-done", minutesBefore(60 * 24 * 3), "Re: offerte café"),
                       "Sanne", "sanne@example.nl")};
        fake->folders["sent"] = threadRun(2, "s");
        fake->offerSearch = true;
        auto onlyServer = makeThread("server-only", minutesBefore(60 * 24 * 90), "Jaarcijfers");
        onlyServer.searchSnippet = "…de offerte staat in de bijlage…";
        onlyServer.searchSnippetSource = mail::SearchSnippetSource::Attachment;
        fake->searchHits = {onlyServer};
        screen.setMounted(true);
        engine.setRoot(screen);
        // Mounting and setting the root first, then advancing 20 ms, lets the fake answer the
        // first folder loads before a test starts.
        advance(20);
    }
    // Goes through the same decoding path as a real client message, then settles, so each step's
    // work is done before the next check.
    void send(const nlohmann::json& message) {
        engine.receive(frame::decodeClientMessage(message.dump()));
        settle();
    }
    // Each input carries a rising seq, as a client would send.
    void type(const std::string& text) {
        send({{"t", "input"}, {"cmd", "search.query"}, {"value", text}, {"seq", ++seq}});
    }
    void focus(bool inside) { send({{"t", "focus"}, {"cmd", "search.focus"}, {"inside", inside}}); }
    void click(const std::string& cmd, const std::string& arg = "") {
        send({{"t", "click"}, {"cmd", cmd}, {"arg", arg}});
    }
    // Sorted, so checks that use it ignore the list order.
    std::vector<std::string> listed() {
        std::vector<std::string> out;
        for (const auto* t : screen.model().threads)
            out.push_back(t->id);
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string html() { return frame::renderHtml(screen); }

    int seq = 0;
    frame::testing::RecordingHostServices host;
    // Every message the engine sends to the client, parsed, so tests can look for commands such as
    // edit or blur.
    std::vector<nlohmann::json> sent;
    // Members are built in declaration order. The engine must come before the bar and the screen,
    // and serverSearch before the bar, because each is handed the ones above it.
    frame::Engine engine{clock, host,
                         [this](std::string text) { sent.push_back(nlohmann::json::parse(text)); },
                         frame::Address::parse("/")};
    frame::SettingsStore settings{nullptr, nullptr, clock};
    InboxStore inbox{nullptr, clock};
    mail::ServerSearch serverSearch{cache};
    SearchBar bar{{engine, ui, accounts, cache, serverSearch}};
    // The screen gets the bar and its empty panel, which is how the search state reaches the list.
    ThreadListScreen screen{{engine, cache, actions, accounts, ui, settings, toasts, inbox,
                             &serverSearch, &bar, &bar.emptyPanel()}};
};

TEST_F(SearchScreenTest, TheListSearchesAfter350msOverInboxDoneAndServerHits) {
    type("offerte");
    // The list search waits 350 ms from the last keystroke; at 349 nothing has run and the server
    // has not been asked.
    advance(349);
    EXPECT_FALSE(screen.model().searchActive);
    EXPECT_EQ(fake->count("search"), 0);
    advance(1);
    // The extra 50 ms lets the archive and sent lists and the server answer arrive. The server is
    // asked once, with a limit of 80.
    advance(50); // the archive and sent lists and the server answer
    EXPECT_TRUE(screen.model().searchActive);
    EXPECT_EQ(listed(), (std::vector<std::string>{"offer-done", "offer-inbox", "server-only"}));
    EXPECT_EQ(fake->count("search offerte limit=80"), 1);

    // Matches are wrapped in a mark element, the server's snippet carries its attachment source
    // title, and the age group headers appear.
    const auto page = html();
    EXPECT_NE(page.find(R"(<mark class="search-hit">Offerte</mark> voor het dak)"),
              std::string::npos);
    EXPECT_NE(page.find(R"(Re: <mark class="search-hit">offerte</mark> café)"), std::string::npos);
    EXPECT_NE(page.find(R"(title="Match in bijlage")"), std::string::npos); // the server's snippet
    EXPECT_NE(page.find("Vandaag"), std::string::npos);
    EXPECT_NE(page.find("Deze week"), std::string::npos);
    EXPECT_NE(page.find("Ouder"), std::string::npos);

    // The same text within 30 s is answered from the cache; after it, asked again.
    type("offert");
    advance(400);
    type("offerte");
    advance(400);
    EXPECT_EQ(fake->count("search offerte "), 1);
    advance(30'000);
    type("offert");
    advance(400);
    type("offerte");
    advance(400);
    EXPECT_EQ(fake->count("search offerte "), 2);
}

TEST_F(SearchScreenTest, LatestMailsAreFetchedWhileSearchingAndMatchTheirText) {
    // Without server hits, a match can only come from the fetched latest mail's body text.
    fake->searchHits.clear();
    mail::Mail latest;
    latest.id = "t1-m1";
    latest.threadId = "t1";
    latest.subject = "Onderwerp t1";
    latest.bodyText = "Hierbij het btw-nummer dat je vroeg, met vriendelijke groet.";
    latest.status = mail::MailStatus::Read;
    fake->mails[latest.id] = latest;
    type("btw-nummer");
    advance(400);
    EXPECT_EQ(listed(), std::vector<std::string>{"t1"});
    EXPECT_NE(html().find(R"(<span class="search-source" title="Match in tekst">tekst</span> )"
                          R"(Hierbij het <mark class="search-hit">btw-nummer</mark>)"),
              std::string::npos);
    // Every other thread's mail failed (not found): not asked again at every change.
    const int asked = fake->count("mail ");
    // One latest-mail request per cached thread. Failures are remembered, so the 10 s that follow
    // bring no new requests.
    EXPECT_EQ(asked, 7); // 4 inbox, 1 Done, 2 sent, and none twice
    advance(10'000);
    EXPECT_EQ(fake->count("mail "), asked);
}

TEST_F(SearchScreenTest, AFailingServerSearchLeavesTheLocalResults) {
    fake->searchFailure = "Zoekdienst onbereikbaar";
    type("offerte");
    advance(500);
    // The server error is kept in the search's result while the list still shows the two local
    // matches.
    EXPECT_EQ(listed(), (std::vector<std::string>{"offer-done", "offer-inbox"}));
    EXPECT_EQ(serverSearch.read("offerte").error, "Zoekdienst onbereikbaar");
}

TEST_F(SearchScreenTest, OneLetterNeitherAsksTheServerNorIsRecorded) {
    type("o");
    // A single letter is too short to ask the server, and it is not recorded even after 2000 ms.
    advance(2000);
    EXPECT_EQ(fake->count("search"), 0);
    EXPECT_TRUE(ui.state().recentSearches.empty());
}

TEST_F(SearchScreenTest, RecentSearchesAreRecordedOnEnterOrAfter1500ms) {
    type("offerte");
    advance(1499);
    EXPECT_TRUE(ui.state().recentSearches.empty());
    advance(1);
    EXPECT_EQ(ui.state().recentSearches, std::vector<std::string>{"offerte"});

    // Enter records at once, without the 1500 ms wait; the text is trimmed and the newest entry
    // comes first.
    type("  dak  ");
    send({{"t", "key"}, {"cmd", "search.enter"}});
    EXPECT_EQ(ui.state().recentSearches, (std::vector<std::string>{"dak", "offerte"}));
}

TEST_F(SearchScreenTest, ADutchPhraseIsTranslatedAfter600msAndUndoKeepsTheTypedText) {
    focus(true);
    type("mails van support met bijlage");
    // Translation of the phrase waits 600 ms, separately from the 350 ms list pause.
    advance(599);
    EXPECT_EQ(ui.state().searchQuery, "mails van support met bijlage");
    advance(1);
    EXPECT_EQ(ui.state().searchQuery, "from:support has:attachment mails");
    // The typed phrase is kept so the notice can show it and undo can restore it.
    EXPECT_EQ(bar.translatedFrom(), "mails van support met bijlage");
    EXPECT_NE(html().find(R"(Vertaald: "mails van support met bijlage")"), std::string::npos);
    // The focused field is edited in place rather than re-rendered.
    bool edited = false;
    // While the field has focus the engine sends an edit command with the new text, so the caret
    // is not lost to a full re-render.
    for (const auto& patch : sent)
        for (const auto& c : patch.value("commands", nlohmann::json::array()))
            edited =
                edited || (c["op"] == "edit" && c["text"] == "from:support has:attachment mails");
    EXPECT_TRUE(edited);

    click("search.undo-translation");
    EXPECT_EQ(ui.state().searchQuery, "mails van support met bijlage");
    EXPECT_FALSE(bar.translatedFrom());
    // After undo the same text is not translated again, even 5 s later.
    advance(5000);
    EXPECT_EQ(ui.state().searchQuery, "mails van support met bijlage"); // not again

    type("mails van support met bijlage!"); // edited: translated again
    advance(600);
    // A changed text counts as new. The unrecognised "!" is kept as its own term at the end.
    EXPECT_EQ(ui.state().searchQuery, "from:support has:attachment mails !");
}

TEST_F(SearchScreenTest, TabTranslatesAtOnceAndTheSenderRuleComesFirst) {
    type("mails van deze week");
    // Tab translates without the 600 ms pause. The sender rule takes the word after the
    // preposition before any other rule sees it, and the words left over stay plain terms.
    send({{"t", "key"}, {"cmd", "search.translate"}});
    EXPECT_EQ(ui.state().searchQuery, "from:deze mails week");
}

TEST_F(SearchScreenTest, EscapeClearsQueryAndLabelAndLeavesTheField) {
    ui.setActiveLabel("klanten");
    type("offerte");
    send({{"t", "key"}, {"cmd", "search.escape"}});
    EXPECT_EQ(ui.state().searchQuery, "");
    EXPECT_FALSE(ui.state().activeLabel);
    ASSERT_FALSE(sent.empty());
    // The last command of the last patch takes focus off the field.
    EXPECT_EQ(sent.back()["commands"].back()["op"], "blur");
}

TEST_F(SearchScreenTest, TheRecentPanelFollowsTheFocusAndClosesLate) {
    // A recent entry exists, but the panel opens only when the field gets focus.
    ui.addRecentSearch("offerte");
    EXPECT_FALSE(bar.recentPanelOpen());
    focus(true);
    EXPECT_TRUE(bar.recentPanelOpen());
    EXPECT_NE(html().find("Recente zoekopdrachten"), std::string::npos);
    EXPECT_NE(html().find(R"(aria-label="Verwijder &quot;offerte&quot; uit geschiedenis")"),
              std::string::npos);
    focus(false);
    // On blur the panel stays open for 150 ms, so a click on an entry still reaches it; it closes
    // at 150.
    advance(149);
    EXPECT_TRUE(bar.recentPanelOpen()); // a click on an entry still lands
    advance(1);
    EXPECT_FALSE(bar.recentPanelOpen());

    focus(true);
    click("search.use-recent", "offerte");
    EXPECT_EQ(ui.state().searchQuery, "offerte");
    EXPECT_FALSE(bar.recentPanelOpen()); // only under an empty field
}

TEST_F(SearchScreenTest, DeepSearchAndIndexingShowTheirStatesOnTheButtons) {
    const auto id = accounts.activeAccount().id;
    // Deep search and indexing need a provider connection, so the active account is made a Gmail
    // account with a connection id.
    accounts.updateAccount(id, {.providerType = mail::AccountProviderType::Gmail,
                                .providerConnectionId = std::string("conn-1")});
    fake->deepHits = 3;
    fake->extractedPerRun = 4;
    type("jaarcijfers 2019");
    advance(400);
    EXPECT_NE(html().find("Zoek dieper bij Gmail"), std::string::npos);

    // The click shows the busy text at once. After 50 ms one deep request goes out with the
    // connection id and a limit of 50, and the button shows the three extra hits.
    click("search.deep");
    EXPECT_NE(html().find("Gmail doorzoeken…"), std::string::npos);
    advance(50);
    EXPECT_EQ(fake->count("deep jaarcijfers 2019 @conn-1 limit=50"), 1);
    EXPECT_NE(html().find("+3 via Gmail"), std::string::npos);

    // Two runs of 4 extracted attachments each are added together, so the button shows 8.
    click("search.index-attachments");
    advance(50);
    click("search.index-attachments");
    advance(50);
    EXPECT_EQ(fake->count("backfill @conn-1 limit=200"), 2);
    EXPECT_NE(html().find("8 bijlagen doorzoekbaar"), std::string::npos);

    // With server search no longer offered, the deep button shows the unsupported message instead.
    fake->offerSearch = false;
    click("search.deep");
    advance(50);
    EXPECT_NE(html().find("Provider ondersteunt geen deep-search"), std::string::npos);
}

// With no matches, the empty panel shows its hints and earlier searches as links to search again.
TEST_F(SearchScreenTest, AnEmptyResultShowsItsPanelWithHintsAndEarlierSearches) {
    fake->searchHits.clear();
    ui.addRecentSearch("offerte");
    type("xyzzy");
    advance(400);
    auto page = html();
    EXPECT_NE(page.find("Geen resultaten in Parvel voor “xyzzy”."), std::string::npos);
    EXPECT_NE(page.find("Misschien staat de mail niet meer in de Parvel-cache"), std::string::npos);
    EXPECT_NE(page.find(R"(title="Zoek opnieuw: &quot;offerte&quot;")"), std::string::npos);

    // An active refine toggle adds a hint about strict filters, and the reset button clears the
    // toggles.
    ui.toggleSearchRefine(frame::SearchRefineFlag::Unread);
    page = html();
    EXPECT_NE(page.find("Misschien zijn de verfijn-filters te streng"), std::string::npos);
    click("search.refine-reset");
    EXPECT_FALSE(ui.state().searchRefine.unread);
}

TEST(FilterQuery, ConditionsBecomeOneBooleanQuery) {
    struct Case {
        std::vector<FilterCondition> conditions;
        bool all;
        std::string expected;
    };
    // A blank value drops its condition, and a value with a blank is quoted. A negated condition
    // gets NOT. all joins with AND, otherwise OR. A lone condition with an empty value, even a
    // negated one, gives an empty query.
    const std::vector<Case> cases{
        {{{"from", "jeroen@klant.nl", false}}, true, "from:jeroen@klant.nl"},
        {{{"from", "  ", false}, {"subject", "offerte", false}}, true, "subject:offerte"},
        {{{"label", "mijn klanten", false}, {"has", "attachment", true}},
         true,
         R"(label:"mijn klanten" AND NOT has:attachment)"},
        {{{"ai", "newsletter", false}, {"age", ">30d", false}}, false, "ai:newsletter OR age:>30d"},
        {{{"from", "", true}}, true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(filterQuery(c.conditions, c.all), c.expected);
}

TEST_F(SearchScreenTest, TheFilterBuilderAppliesItsQueryToTheInbox) {
    // The builder is rendered on its own, apart from the list screen. It opens from the sent view,
    // to show that applying it moves to the inbox.
    FilterBuilder builder(engine, ui);
    ui.setActiveView(frame::ViewName::Sent);
    ui.openFilterBuilder();
    auto page = frame::renderHtml(builder);
    EXPECT_NE(page.find("(leeg — vul minstens één veld in)"), std::string::npos);
    click("filter.add");
    // Row ids are not known in advance, so they are read from the data-bind attributes of the
    // value inputs in the rendered builder.
    const auto rowIds = [&] {
        std::vector<std::string> ids;
        const auto text = frame::renderHtml(builder);
        for (auto at = text.find("data-bind=\"filter.value."); at != std::string::npos;
             at = text.find("data-bind=\"filter.value.", at + 1)) {
            const auto start = at + std::string("data-bind=\"filter.value.").size();
            ids.push_back(text.substr(start, text.find('"', start) - start));
        }
        return ids;
    }();
    // The builder starts with one row, so a single add makes two. The query shows the first row's
    // field as from and the second as subject.
    ASSERT_EQ(rowIds.size(), 2u);
    send({{"t", "input"}, {"cmd", "filter.value." + rowIds[0]}, {"value", "jeroen"}, {"seq", 1}});
    send({{"t", "input"},
          {"cmd", "filter.value." + rowIds[1]},
          {"value", "offerte dak"},
          {"seq", 1}});
    click("filter.not", rowIds[1]);
    EXPECT_EQ(builder.query(), R"(from:jeroen AND NOT subject:"offerte dak")");
    // Applying switches to the inbox, puts the query into the search field and closes the builder.
    click("filter.apply");
    EXPECT_EQ(ui.state().activeView, frame::ViewName::Inbox);
    EXPECT_EQ(ui.state().searchQuery, R"(from:jeroen AND NOT subject:"offerte dak")");
    EXPECT_FALSE(ui.state().filterBuilderOpen);
}

} // namespace
} // namespace parvel::views
