/*
 * Checks the view kit: a Command or BoundText registers its handler with the engine for as long as
 * it lives, and writes matching markup and key bindings while its view renders. It also checks how
 * stacked registrations shadow one another, and how key layers from several views merge into the
 * one keymap that is sent.
 */
#include "../engine_fixture.hpp"
#include "frame/kit/command.hpp"

#include <memory>
#include <optional>

namespace parvel::frame::kit {
namespace {

using nlohmann::json;
using testing::EngineFixture;

// A screen with one command bound to a key and a field bound to a member, drawn as a view.
class Counter final : public View {
public:
    explicit Counter(Engine& engine) : engine_(engine) {}
    void render(Canvas& out) const override {
        // Adds the command's key to the keymap being built for this render.
        increment_.bindKeys(out);
        out.element("button", {increment_.attribute()}, std::to_string(count));
        // Inside the field, Enter runs the same command, written out as "Enter:counter.add".
        out.voidElement("input", {{"data-bind", note_.name()},
                                  {"value", note},
                                  {"data-keys", fieldKeys({{"Enter", increment_}})}});
    }
    int count = 0;
    std::string note;

private:
    // Declared before the command and the bound text, so it is initialised before they use it.
    Engine& engine_;
    // Registers "counter.add" with key "a" for the lifetime of this object; running it increases
    // the count.
    Command increment_{
        engine_, {.name = "counter.add", .keys = "a"}, [this](const Event&) { ++count; }};
    // Binds the field name to the public note member, which is declared earlier and so already
    // exists.
    BoundText note_{engine_, "counter.note", note};
};

class CommandTest : public EngineFixture {
protected:
    // Draws the given view into the main region and, when set, the dialog view on the dialog key
    // layer. The scheduler run then sends the result.
    void show(const View* view) {
        shown = view;
        engine.setScreen([this](RegionWriter& out) {
            if (shown)
                out.view("main", *shown);
            if (dialog)
                out.view("dialog-layer", *dialog, KeyLayer::Dialog);
        });
        scheduler.runUntilIdle();
    }
    const View* shown = nullptr;
    const View* dialog = nullptr;
};

TEST_F(CommandTest, OneObjectWritesTheMarkupAndAnswersTheClick) {
    Counter counter(engine);
    show(&counter);
    EXPECT_EQ(lastRegions()["main"],
              R"(<button data-cmd="counter.add">0</button>)"
              R"(<input data-bind="counter.note" value="" data-keys="Enter:counter.add">)");
    client({{"t", "click"}, {"cmd", "counter.add"}});
    client({{"t", "input"}, {"cmd", "counter.note"}, {"value", "hallo"}, {"seq", 1}});
    EXPECT_EQ(counter.count, 1);
    EXPECT_EQ(counter.note, "hallo");
    // The click and the input lead to a render whose first region shows the new count.
    EXPECT_EQ(sent.back()["regions"][0]["html"].get<std::string>().find(">1</button>") !=
                  std::string::npos,
              true);
}

TEST_F(CommandTest, AViewThatGoesAwayTakesItsHandlersAndKeysWithIt) {
    auto counter = std::make_unique<Counter>(engine);
    show(counter.get());
    ASSERT_TRUE(engine.handles("counter.add"));
    EXPECT_EQ(sent.back()["keymap"]["bindings"][0]["keys"], "a");

    // The view is taken off screen before it is destroyed, so the screen never draws it after
    // that.
    show(nullptr);
    counter.reset();
    // Destroying the view ended both of its registrations.
    EXPECT_FALSE(engine.handles("counter.add"));
    EXPECT_FALSE(engine.handles("counter.note"));
    EXPECT_EQ(sent.back()["keymap"]["bindings"], json::array());
    // A late click from the page reaches nothing and breaks nothing.
    client({{"t", "click"}, {"cmd", "counter.add"}});
    EXPECT_TRUE(logged("geen handler voor \"counter.add\""));
}

TEST_F(CommandTest, ALaterRegistrationAnswersWhileItLivesAndTheEarlierOneAfter) {
    std::string answered;
    engine.on("close", [&](const Event&) { answered = "page"; });
    {
        // The newer registration answers while it is in scope. When it ends, the earlier one
        // answers again.
        auto registration = engine.handle("close", [&](const Event&) { answered = "dialog"; });
        client({{"t", "click"}, {"cmd", "close"}});
        EXPECT_EQ(answered, "dialog");
    }
    client({{"t", "click"}, {"cmd", "close"}});
    EXPECT_EQ(answered, "page");

    // Releasing out of order removes only its own entry.
    auto first = engine.handle("x", [&](const Event&) { answered = "first"; });
    auto second = engine.handle("x", [&](const Event&) { answered = "second"; });
    first.release();
    client({{"t", "click"}, {"cmd", "x"}});
    EXPECT_EQ(answered, "second");
    second.release();
    EXPECT_FALSE(engine.handles("x"));
}

TEST_F(CommandTest, AHandlerMayEndItsOwnRegistration) {
    std::optional<HandlerRegistration> self;
    int runs = 0;
    // The handler drops its own registration while it runs, so the second click finds no handler.
    self = engine.handle("once", [&](const Event&) {
        ++runs;
        self.reset();
    });
    client({{"t", "click"}, {"cmd", "once"}});
    client({{"t", "click"}, {"cmd", "once"}});
    EXPECT_EQ(runs, 1);
}

TEST(HandlerRegistrationTest, MayOutliveTheEngine) {
    core::ManualScheduler scheduler;
    testing::RecordingHostServices host;
    HandlerRegistration kept;
    {
        Engine engine(
            scheduler, host, [](std::string) {}, Address::parse("/"));
        kept = engine.handle("late", [](const Event&) {});
    }
    // The engine is gone, so the registration reports itself inactive and releasing it does
    // nothing.
    EXPECT_FALSE(kept.active());
    kept.release();
}

// A dialog's keys come before the page's; a modal layer silences the page; the engine's own map
// stays underneath; a key map is sent only when it changes.
class Keys final : public View {
public:
    Keys(std::vector<std::string> chords, KeyLayer layer, bool modal)
        : chords_(std::move(chords)), layer_(layer), modal_(modal) {}
    void render(Canvas& out) const override {
        // The scope object keeps this layer open until render returns, so every binding and flag
        // below belongs to it.
        auto scope = out.keys().enter(layer_, modal_);
        for (const auto& chord : chords_)
            out.keys().bind({chord, "act." + chord, "", KeysInFields::ModifiedOnly, {}});
        // The flag name comes from the first chord, so the merged flags show which views
        // contributed.
        out.keys().flag("from-" + chords_.front(), true);
    }

private:
    std::vector<std::string> chords_;
    KeyLayer layer_;
    bool modal_;
};

TEST_F(CommandTest, KeyMapsAreComposedFromTheViewsOnScreen) {
    engine.setKeymap({{{"Mod+k", "palette", "", KeysInFields::ModifiedOnly, {}}}, {}});
    Keys page({"j", "Escape"}, KeyLayer::Page, false);
    Keys popover({"Escape"}, KeyLayer::Popover, false);
    Keys modal({"Enter", "Escape"}, KeyLayer::Dialog, true);
    auto actions = [&] {
        std::vector<std::string> out;
        for (const auto& b : sent.back()["keymap"]["bindings"])
            out.push_back(b["keys"].get<std::string>() + ">" + b["action"].get<std::string>());
        return out;
    };
    show(&page);
    // The page's bindings come first and the engine's own map comes last.
    EXPECT_EQ(actions(),
              (std::vector<std::string>{"j>act.j", "Escape>act.Escape", "Mod+k>palette"}));

    dialog = &popover;
    engine.invalidate();
    scheduler.runUntilIdle();
    // The popover's bindings go ahead of the page's even where a chord repeats, and the flags from
    // both views are merged.
    EXPECT_EQ(actions(), (std::vector<std::string>{"Escape>act.Escape", "j>act.j",
                                                   "Escape>act.Escape", "Mod+k>palette"}));
    EXPECT_EQ(sent.back()["keymap"]["flags"], json({{"from-Escape", true}, {"from-j", true}}));

    dialog = &modal;
    engine.invalidate();
    scheduler.runUntilIdle();
    // A modal dialog layer silences everything under it, including the engine's own map.
    EXPECT_EQ(actions(), (std::vector<std::string>{"Enter>act.Enter", "Escape>act.Escape"}));

    const auto patches = sent.size();
    engine.invalidate();
    scheduler.runUntilIdle();
    EXPECT_EQ(sent.size(), patches); // same regions, same keys: nothing to send
}

} // namespace
} // namespace parvel::frame::kit
