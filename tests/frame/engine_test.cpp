/*
 * Drives the engine through a small scripted screen on virtual time. Each test checks what the
 * patches carry: regions, layout, commands, keymap, title, root styling, address and dialogs. It
 * also checks how handler and render failures are contained. The fixture keeps every sent patch,
 * so each test reads sent and lastRegions after running the scheduler until idle.
 */
#include "engine_fixture.hpp"

#include <stdexcept>

namespace parvel::frame {
namespace {

using nlohmann::json;
using testing::EngineFixture;

// A small screen: a header with a counter and a list whose rows can be changed one by one.
struct ListState {
    // Shown in the header region. The "count" and "explode" handlers change it.
    int counter = 0;
    std::vector<std::string> rows{"a", "b", "c"};
    // When true, the screen adds a "footer" region, which changes the layout.
    bool showFooter = false;
    // When true, the screen throws after entering the list region, so the failure is located
    // there.
    bool broken = false;
    // Counts how often the screen function ran, to show that several invalidations cost only one
    // render.
    int renders = 0;
};

class EngineTest : public EngineFixture {
protected:
    EngineTest() {
        // The screen writes header, then list, then an optional footer, and the layouts checked
        // below follow that order.
        engine.setScreen([this](RegionWriter& out) {
            ++state.renders;
            out.region("header", "<h1>" + std::to_string(state.counter) + "</h1>");
            // Marking the list before anything can throw lets a render failure name the region it
            // happened in.
            out.enter("list");
            if (state.broken)
                throw std::runtime_error("rij 2 heeft geen onderwerp");
            std::string list;
            for (const auto& r : state.rows)
                list += "<li>" + r + "</li>";
            out.region("list", list);
            if (state.showFooter)
                out.region("footer", "<footer></footer>");
        });
        engine.on("count", [this](const Event& e) {
            // With no argument the counter grows by one; otherwise it grows by the argument read
            // as a number, so "2" adds two.
            state.counter += e.arg.empty() ? 1 : std::stoi(e.arg);
        });
        engine.on("explode", [this](const Event&) {
            state.counter = 99; // a change made before the failure still shows
            throw std::runtime_error("kapot");
        });
        // Running the scheduler here flushes the first render, so every test starts with exactly
        // one patch already sent.
        scheduler.runUntilIdle();
    }
    ListState state;
};

TEST_F(EngineTest, FirstRenderSendsTheLayoutAndEveryRegion) {
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["t"], "patch");
    // The screen never writes "dialog", yet the engine puts it in the layout after the screen's
    // own regions and sends it empty.
    EXPECT_EQ(sent[0]["layout"], json({"header", "list", "dialog"}));
    auto regions = lastRegions();
    EXPECT_EQ(regions["header"], "<h1>0</h1>");
    EXPECT_EQ(regions["list"], "<li>a</li><li>b</li><li>c</li>");
    EXPECT_EQ(regions["dialog"], "");
}

TEST_F(EngineTest, ChangesInOneLoopTurnRenderOnceAndSendOnlyChangedRegions) {
    struct Case {
        const char* what;
        std::function<void(ListState&)> change;
        std::vector<std::string> sentRegions; // empty: nothing sent at all
        bool layout;
    };
    // The cases run in order on shared state: "region gone" removes the footer that "new region"
    // added. When the layout changes, every region is sent with it; otherwise only the regions
    // whose html changed are sent.
    const std::vector<Case> cases{
        {"one row", [](ListState& s) { s.rows[1] = "B"; }, {"list"}, false},
        {"nothing", [](ListState&) {}, {}, false},
        {"header only", [](ListState& s) { s.counter = 5; }, {"header"}, false},
        {"new region",
         [](ListState& s) { s.showFooter = true; },
         {"header", "list", "footer", "dialog"},
         true},
        {"region gone",
         [](ListState& s) { s.showFooter = false; },
         {"header", "list", "dialog"},
         true},
    };
    for (const auto& c : cases) {
        auto before = sent.size();
        auto rendersBefore = state.renders;
        c.change(state);
        // Three invalidations in one turn must collapse into a single render.
        engine.invalidate();
        engine.invalidate();
        engine.invalidate();
        EXPECT_EQ(sent.size(), before) << c.what << ": nothing may go out before the loop turns";
        scheduler.runUntilIdle();
        EXPECT_EQ(state.renders, rendersBefore + 1) << c.what;
        // Even when nothing changed, the screen was rendered once, but an identical result sends
        // no patch.
        if (c.sentRegions.empty()) {
            EXPECT_EQ(sent.size(), before) << c.what;
            continue;
        }
        ASSERT_EQ(sent.size(), before + 1) << c.what;
        std::vector<std::string> ids;
        for (const auto& r : sent.back()["regions"])
            ids.push_back(r["id"]);
        EXPECT_EQ(ids, c.sentRegions) << c.what;
        EXPECT_EQ(sent.back().contains("layout"), c.layout) << c.what;
    }
}

TEST_F(EngineTest, ClickEventsReachTheirHandlerWithArgumentAndModifiers) {
    Event seen;
    engine.on("open", [&](const Event& e) { seen = e; });
    client({{"t", "click"},
            {"cmd", "open"},
            {"arg", "thread-7"},
            {"mods", {{"ctrl", true}, {"shift", false}}},
            {"button", 0},
            {"x", 12.6}});
    EXPECT_EQ(seen.kind, EventKind::Click);
    EXPECT_EQ(seen.name, "open");
    EXPECT_EQ(seen.arg, "thread-7");
    EXPECT_TRUE(seen.modifiers.ctrl);
    EXPECT_FALSE(seen.modifiers.shift);
    EXPECT_EQ(seen.number("button"), 0);
    // Numbers are read rounded, so 12.6 becomes 13. An absent field gives no value rather than
    // zero.
    EXPECT_EQ(seen.number("x"), 13);
    EXPECT_EQ(seen.number("missing"), std::nullopt);

    client({{"t", "click"}, {"cmd", "count"}, {"arg", "2"}});
    EXPECT_EQ(lastRegions()["header"], "<h1>2</h1>");
}

TEST_F(EngineTest, AThrowingOrMissingHandlerNeverStopsTheEngine) {
    client({{"t", "click"}, {"cmd", "explode"}});
    EXPECT_TRUE(logged("handler \"explode\" faalde: kapot"));
    // The handler set the counter before it threw, and the render that follows still shows that
    // value.
    EXPECT_EQ(lastRegions()["header"], "<h1>99</h1>");

    client({{"t", "click"}, {"cmd", "no-such-handler"}});
    EXPECT_TRUE(logged("geen handler voor \"no-such-handler\""));

    engine.on("throws-int", [](const Event&) { throw 42; });
    // A key event reaches its handler by name just as a click does. A thrown non-standard value is
    // logged with the fallback text.
    client({{"t", "key"}, {"cmd", "throws-int"}});
    EXPECT_TRUE(logged("handler \"throws-int\" faalde: onbekende fout"));

    // The counter keeps the 99 from the failed handler, so one more count gives 100. None of these
    // handler failures put the engine into the failed state.
    client({{"t", "click"}, {"cmd", "count"}});
    EXPECT_EQ(lastRegions()["header"], "<h1>100</h1>");
    EXPECT_FALSE(engine.failed());
}

TEST_F(EngineTest, RenderFailureShowsTheErrorCardUntilReload) {
    state.broken = true;
    engine.invalidate();
    scheduler.runUntilIdle();

    ASSERT_TRUE(engine.failed());
    // After a render failure the layout is replaced by a single error region and the key bindings
    // are emptied, so no shortcut reaches the broken screen.
    EXPECT_EQ(sent.back()["layout"], json({"error"}));
    auto card = lastRegions()["error"];
    EXPECT_NE(card.find(">Parvel liep tegen een fout aan<"), std::string::npos);
    EXPECT_NE(card.find(">De pagina kan niet worden getoond. Vaak helpt het om opnieuw te laden.<"),
              std::string::npos);
    EXPECT_NE(card.find("max-height:200px;overflow:auto"), std::string::npos);
    EXPECT_NE(card.find(">rij 2 heeft geen onderwerp</pre>"), std::string::npos);
    EXPECT_NE(card.find("data-cmd=\"app.reload\">Herladen</button>"), std::string::npos);
    EXPECT_EQ(sent.back()["keymap"]["bindings"], json::array());
    EXPECT_TRUE(logged("[Parvel] AppErrorBoundary caught: rij 2 heeft geen onderwerp"));
    EXPECT_TRUE(logged("in region \"list\""));

    // Behind the card nothing but the reload button is live, and the screen is not redrawn.
    auto renders = state.renders;
    // Clicks other than reload are dropped: the handler does not run and no render follows.
    client({{"t", "click"}, {"cmd", "count"}});
    EXPECT_EQ(state.counter, 0);
    EXPECT_EQ(state.renders, renders);

    client({{"t", "click"}, {"cmd", "app.reload"}});
    // The reload button sends the page a single reload command.
    EXPECT_EQ(sent.back()["commands"], json::array({{{"op", "reload"}}}));
}

TEST_F(EngineTest, ErrorMessagesAreEscapedInTheCard) {
    engine.setScreen([](RegionWriter& out) {
        out.region("header", "<h1>ok</h1>");
        // The message contains markup and an ampersand, which the card must show as text.
        throw std::runtime_error("<img src=x onerror=alert(1)>&");
    });
    scheduler.runUntilIdle();
    EXPECT_TRUE(logged("na region \"header\"")) << "without enter() the last region locates it";
    auto card = lastRegions()["error"];
    EXPECT_EQ(card.find("<img"), std::string::npos);
    // The angle brackets and the ampersand appear as entities, and no raw image tag is left in the
    // card.
    EXPECT_NE(card.find("&lt;img src=x onerror=alert(1)&gt;&amp;"), std::string::npos);
}

TEST_F(EngineTest, AddressChangesReplaceUnlessAskedToPush) {
    EXPECT_EQ(engine.address().toUrl(), "/?view=inbox");
    engine.setAddress(Address::parse("/?view=sent"));
    scheduler.runUntilIdle();
    // Without a mode, the change replaces the current history entry.
    EXPECT_EQ(sent.back()["address"], json({{"url", "/?view=sent"}, {"mode", "replace"}}));

    auto before = sent.size();
    engine.setAddress(Address::parse("/?view=sent"));
    scheduler.runUntilIdle();
    EXPECT_EQ(sent.size(), before) << "the same address is not sent again";

    engine.setAddress(Address::parse("/aikosten"), HistoryMode::Push);
    scheduler.runUntilIdle();
    EXPECT_EQ(sent.back()["address"]["mode"], "push");

    // Back/forward in the surface moves the engine's address.
    client({{"t", "address"}, {"url", "/?view=spam#x"}});
    EXPECT_EQ(engine.address().toUrl(), "/?view=spam#x");
}

TEST_F(EngineTest, FieldEditsCarryTheLastSequenceTheClientReported) {
    std::string value;
    engine.on("subject", [&](const Event& e) { value = e.field("value").value_or(""); });
    client({{"t", "input"},
            {"cmd", "subject"},
            {"value", "Hallo"},
            {"selStart", 5},
            {"selEnd", 5},
            {"seq", 7}});
    EXPECT_EQ(value, "Hallo");
    // The sequence number from the last input on a field is kept under that field's name.
    EXPECT_EQ(engine.fieldSeq("subject"), 7u);

    // Replaces characters 0 to 5 with three characters and puts the caret after them. The command
    // carries the last reported sequence, 7, as its base.
    engine.editField("subject", 0, 5, "Hoi", 3, 3);
    scheduler.runUntilIdle();
    auto edit = sent.back()["commands"][0];
    EXPECT_EQ(edit, json({{"op", "edit"},
                          {"bind", "subject"},
                          {"baseSeq", 7},
                          {"start", 0},
                          {"end", 5},
                          {"text", "Hoi"},
                          {"selStart", 3},
                          {"selEnd", 3}}));
    EXPECT_EQ(engine.fieldSeq("other"), 0u);
}

TEST_F(EngineTest, CommandsKeymapAndTitleGoOutWithTheNextPatch) {
    // Select-all, up to 8 retry frames and a 10 ms delay appear in the command under the names
    // checked below.
    engine.command(FocusCommand{"#search", SelectMode::All, 8, core::Millis{10}});
    engine.command(ScrollCommand{"#list", ScrollMode::Nearest, ScrollBehavior::Smooth, 840});
    engine.setKeymap(
        Keymap{{{"Mod+k", "palette.open", "", KeysInFields::Always, {}},
                {"Delete", "bulk.delete", "", KeysInFields::ModifiedOnly, {"!hasBulkSelection"}}},
               {{"hasBulkSelection", false}}});
    engine.setTitle("(3) Parvel");
    scheduler.runUntilIdle();
    const auto& p = sent.back();
    EXPECT_FALSE(p.contains("regions")) << "nothing on screen changed";
    EXPECT_EQ(p["commands"][0], json({{"op", "focus"},
                                      {"selector", "#search"},
                                      {"select", "all"},
                                      {"retryFrames", 8},
                                      {"delayMs", 10}}));
    EXPECT_EQ(p["commands"][1]["top"], 840);
    EXPECT_EQ(p["commands"][1]["smooth"], true);
    EXPECT_EQ(p["keymap"]["bindings"][1]["declineWhen"], json({"!hasBulkSelection"}));
    // KeysInFields::Always maps to inFields true. The second binding keeps its decline condition
    // as a list.
    EXPECT_EQ(p["keymap"]["bindings"][0]["inFields"], true);
    EXPECT_EQ(p["keymap"]["flags"]["hasBulkSelection"], false);
    EXPECT_EQ(p["title"], "(3) Parvel");
}

TEST_F(EngineTest, RootChangesFromSeveralOwnersMergeIntoOnePatch) {
    scheduler.runUntilIdle();
    const auto before = sent.size();
    // The mailbox colour and an appearance change in one turn: neither replaces the other.
    engine.setRootProperty("--mailbox-accent", "#ff0000");
    // The attribute change carries its own properties, which merge with the mailbox property
    // instead of replacing it.
    engine.setRootAttributes(RootAttributes{{{"data-theme", "dark"}}, {{"--accent", "#14b8a6"}}});
    scheduler.runUntilIdle();
    ASSERT_EQ(sent.size(), before + 1);
    // The library's JSON objects compare regardless of key order, so only the set of properties is
    // checked.
    EXPECT_EQ(sent.back()["root"]["properties"],
              json({{"--mailbox-accent", "#ff0000"}, {"--accent", "#14b8a6"}}));
    EXPECT_EQ(sent.back()["root"]["attributes"], json({{"data-theme", "dark"}}));

    // Repeating a value sends nothing; a new value sends only that property.
    engine.setRootProperty("--mailbox-accent", "#ff0000");
    scheduler.runUntilIdle();
    EXPECT_EQ(sent.size(), before + 1);
    engine.setRootProperty("--mailbox-accent", "#00ff00");
    scheduler.runUntilIdle();
    ASSERT_EQ(sent.size(), before + 2);
    EXPECT_EQ(sent.back()["root"]["properties"], json({{"--mailbox-accent", "#00ff00"}}));
}

TEST_F(EngineTest, DialogsAnswerThroughCallbacksOneAtATime) {
    std::vector<std::string> answers;
    // Two questions are asked in one turn. Only the first is shown until it is answered.
    engine.ask({DialogKind::Prompt, "Naam voor deze zoekopdracht:", "from:jan", "OK", "Annuleren"},
               [&](DialogAnswer a) {
                   answers.push_back((a.outcome == DialogOutcome::Accepted ? "ok:" : "no:") +
                                     a.value);
               });
    engine.ask({DialogKind::Confirm, "Weet je het zeker?", "", "OK", "Annuleren"},
               [&](DialogAnswer a) {
                   answers.push_back(a.outcome == DialogOutcome::Accepted ? "ok" : "no");
               });
    scheduler.runUntilIdle();
    auto dialog = lastRegions()["dialog"];
    EXPECT_NE(dialog.find("Naam voor deze zoekopdracht:"), std::string::npos);
    EXPECT_NE(dialog.find("value=\"from:jan\""), std::string::npos);
    EXPECT_EQ(sent.back()["commands"][0]["op"], "focus");

    // Input to the dialog's field replaces the proposed value before the OK click answers with it.
    client({{"t", "input"}, {"cmd", "dialog.value"}, {"value", "Facturen"}, {"seq", 1}});
    client({{"t", "click"}, {"cmd", "dialog.ok"}});
    EXPECT_NE(lastRegions()["dialog"].find("Weet je het zeker?"), std::string::npos);
    // The cancel key answers the second dialog. With no question left waiting, the dialog region
    // is empty.
    client({{"t", "key"}, {"cmd", "dialog.cancel"}});
    EXPECT_EQ(lastRegions()["dialog"], "");
    EXPECT_EQ(answers, (std::vector<std::string>{"ok:Facturen", "no"}));
}

TEST_F(EngineTest, OpenUrlGoesThroughTheBridgeAndRefusalsAreOnlyLogged) {
    client({{"t", "openUrl"}, {"url", "https://example.com/"}});
    client({{"t", "openUrl"}, {"url", "ftp://example.com/"}});
    // Both addresses reach the host's openUrl, the refused one included. The refusal only shows up
    // in the log.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"openUrl https://example.com/",
                                                    "openUrl ftp://example.com/"}));
    EXPECT_TRUE(logged("openUrl geweigerd: scheme niet toegestaan"));
}

TEST_F(EngineTest, NothingRunsAfterTheEngineIsGone) {
    auto local = std::make_unique<Engine>(scheduler, host, sender(), Address{});
    local->setScreen([](RegionWriter& out) { out.region("r", "x"); });
    // Destroying the engine while its first render is still scheduled must leave that scheduled
    // task nothing to do.
    local.reset();
    auto before = sent.size();
    scheduler.runUntilIdle();
    EXPECT_EQ(sent.size(), before);
}

} // namespace
} // namespace parvel::frame
