/*
 * Tests the kit's drawing helpers by rendering each one into a fresh Canvas and searching the
 * resulting HTML for expected and forbidden fragments. Buttons, bound fields, popovers, modals,
 * empty states, progress bars, badges, avatars and icons are each checked. Bound fields are also
 * driven by client events on the fixture's engine, to show that they write back into the variables
 * they were given. Key scopes are composed afterwards to show which bindings an open modal leaves
 * active.
 */
#include "../engine_fixture.hpp"
#include "frame/kit/components.hpp"

namespace parvel::frame::kit {
namespace {

using testing::EngineFixture;

// This is a plain substring match anywhere in the markup. An absent-part check therefore fails if
// the text turns up anywhere, even inside a label or another attribute.
bool has(const std::string& html, std::string_view part) {
    return html.find(part) != std::string::npos;
}

// Each call gets its own KeyScopes and Canvas, runs the drawing callback and returns the markup
// taken from the canvas. Any keys bound while drawing live in the local scopes and are destroyed
// when this returns.
template <typename Draw> std::string draw(Draw&& d) {
    KeyScopes keys;
    Canvas canvas(keys);
    d(canvas);
    return canvas.take();
}

// The fixture provides two commands on the fixture's engine: save, bound to Mod+s, and close, with
// no keys. Their handlers do nothing because only their names and keys show up in the markup.
class ComponentsTest : public EngineFixture {
protected:
    Command save{engine, {.name = "note.save", .keys = "Mod+s"}, [](const Event&) {}};
    Command close{engine, {.name = "note.close"}, [](const Event&) {}};
};

TEST_F(ComponentsTest, ButtonsCarryTheirCommandKindAndState) {
    // Each case gives the options, the fragments that must appear and the fragments that must not.
    // Case two shows that busy swaps in busyLabel and adds disabled and aria-busy. Case three
    // shows that an icon-only button uses its tooltip for both title and aria-label. Case four has
    // no command, so it gets no data-cmd, and className comes after the kind classes.
    const struct {
        ButtonOptions options;
        std::vector<std::string_view> expected;
        std::vector<std::string_view> absent;
    } cases[] = {
        {{.label = "Opslaan", .command = &save, .kind = ButtonKind::Primary},
         {R"(class="k-button k-button-primary")", R"(data-cmd="note.save">Opslaan</button>)"},
         {"disabled", "aria-busy"}},
        {{.label = "Opslaan", .command = &save, .busy = true, .busyLabel = "Bezig…"},
         {"disabled", R"(aria-busy="true")", ">Bezig…</button>"},
         {">Opslaan<"}},
        {{.label = "", .command = &close, .icon = Icon::X, .tooltip = "Sluiten"},
         {R"(title="Sluiten" aria-label="Sluiten")", "k-icon-x"},
         {}},
        {{.label = "Verwijderen", .kind = ButtonKind::Danger, .className = "row-delete"},
         {R"(class="k-button k-button-danger row-delete")"},
         {"data-cmd"}},
    };
    for (const auto& c : cases) {
        // Each case is drawn on its own canvas, so one case's markup can never satisfy another
        // case's expectations.
        const auto html = draw([&](Canvas& b) { button(b, c.options); });
        for (auto part : c.expected)
            EXPECT_TRUE(has(html, part)) << part << "\n" << html;
        for (auto part : c.absent)
            EXPECT_FALSE(has(html, part)) << part << "\n" << html;
    }
}

TEST_F(ComponentsTest, BoundFieldsShowAndTakeTheirMember) {
    std::string subject = "Kwartaal <cijfers>";
    bool pinned = true;
    // Client events below change subject and pinned, so these locals must outlive those events.
    BoundText subjectField(engine, "note.subject", subject);
    BoundFlag pinnedFlag(engine, "note.pinned", pinned);
    const auto html = draw([&](Canvas& b) {
        // The fieldKeys result is written as key:command-name pairs joined by semicolons, in the
        // order given.
        textField(b, {.bound = &subjectField,
                      .label = "Onderwerp",
                      .required = true,
                      .keys = fieldKeys({{"Enter", save}, {"Escape", close}})});
        checkbox(b, {.bound = &pinnedFlag, .label = "Vastzetten", .toggle = true});
    });
    // The bound value is HTML-escaped: < and > become &lt; and &gt; inside the value attribute.
    EXPECT_TRUE(has(html, R"(data-bind="note.subject" value="Kwartaal &lt;cijfers&gt;")"));
    EXPECT_TRUE(has(html, R"(data-keys="Enter:note.save;Escape:note.close")"));
    // toggle draws the checkbox as a switch, and it is checked because pinned starts true.
    EXPECT_TRUE(has(html, R"(role="switch" checked)"));

    // Events are routed by the bound command name: input carries a string for the text, change
    // carries a boolean for the flag.
    client({{"t", "input"}, {"cmd", "note.subject"}, {"value", "Nieuw"}, {"seq", 1}});
    client({{"t", "change"}, {"cmd", "note.pinned"}, {"value", false}, {"seq", 1}});
    EXPECT_EQ(subject, "Nieuw");
    EXPECT_FALSE(pinned);
}

TEST_F(ComponentsTest, ModalAndPopoverPutTheirKeysAboveThePage) {
    KeyScopes keys;
    Canvas b(keys);
    // Mod+s is bound at page level, before any overlay is opened.
    save.bindKeys(b);
    {
        // Each overlay lives in its own block, so it is destroyed before the next one is drawn.
        Popover pop(b, {.id = "more", .trigger = "#more-button", .dismiss = &close});
        close.bindKeys(b);
        // A shortcut is drawn as a kbd element, and separatorBefore adds an hr ahead of the item.
        menu(b, {.items = std::vector<MenuItem>{
                     {.label = "Opslaan", .command = &save, .shortcut = "⌘S"},
                     {.label = "Weg", .danger = true, .separatorBefore = true}}});
    }
    {
        Modal modal(b, {.id = "confirm", .title = "Zeker?", .dismiss = &close});
        Command enter(engine, {.name = "confirm.ok", .keys = "Enter"}, [](const Event&) {});
        enter.bindKeys(b);
    }
    const auto html = b.take();
    // The popover dismisses on esc, outside click and resize. Its trigger selector appears both as
    // the ignored element and as the anchor it is placed below.
    EXPECT_TRUE(has(
        html,
        R"(data-dismiss="esc outside resize" data-dismiss-cmd="note.close" data-dismiss-ignore="#more-button" data-place-below="#more-button")"));
    // The modal dismisses on esc and outside click but not on resize, and traps focus. Its title
    // id is derived from its id: "confirm" becomes "confirm-title".
    EXPECT_TRUE(has(
        html,
        R"(role="dialog" aria-modal="true" aria-labelledby="confirm-title" data-focus-trap="" data-dismiss="esc outside")"));
    EXPECT_TRUE(has(html, R"(<h2 class="k-modal-title" id="confirm-title">Zeker?</h2>)"));
    EXPECT_TRUE(has(html, R"(<kbd class="k-kbd">⌘S</kbd>)"));
    EXPECT_TRUE(has(html, R"(<hr class="k-menu-separator" role="separator">)"));
    // The modal silences the page's Mod+s; its Enter comes first.
    const auto map = keys.compose({});
    // close has no keys, so the only binding left is the modal's Enter, which gives a count of
    // one.
    ASSERT_EQ(map.bindings.size(), 1u);
    EXPECT_EQ(map.bindings[0].action, "confirm.ok");
}

TEST(KitTest, StatesAndFiguresDrawWhatTheySay) {
    const auto html = draw([](Canvas& b) {
        // A part flagged true is drawn as a kbd and the parts are joined with nothing between
        // them, so the blanks inside the texts are what separate the words from the key cap.
        const HintPart hint[] = {{"Druk op "}, {"C", true}, {" voor een nieuwe mail."}};
        emptyState(b, {.icon = Icon::Sparkles, .title = "Niets te triagen.", .hint = hint});
        progress(b, {.value = 0.375, .label = "Voortgang"});
        progress(b, {});
        badge(b, {.text = "3", .tone = Tone::Accent});
        avatar(b, {.name = "Eva de Vries", .email = "eva@example.nl"});
        icon(b, Icon::Inbox, {.size = 20, .label = "Inbox"});
    });
    EXPECT_TRUE(has(
        html,
        R"(<p class="k-empty-hint">Druk op <kbd class="k-kbd">C</kbd> voor een nieuwe mail.</p>)"));
    // aria-valuenow is the value as a rounded percentage (0.375 gives 37.5, which rounds to 38),
    // while the CSS variable keeps the raw fraction.
    EXPECT_TRUE(has(html, R"(aria-valuenow="38" style="--k-progress: 0.375")"));
    // With default options there is no value, so the bar is drawn as indeterminate.
    EXPECT_TRUE(has(html, R"(class="k-progress k-progress-indeterminate" role="progressbar">)"));
    EXPECT_TRUE(has(html, R"(<span class="k-badge k-badge-accent">3</span>)"));
    // The initials come from the first and last words of the name; the middle word is ignored
    // here.
    EXPECT_TRUE(has(html, ">EV</span>"));
    // The drawing is the library's own, with a name for screen readers.
    EXPECT_TRUE(has(html, R"(role="img" aria-label="Inbox")"));
    // This is the path data of the inbox drawing, which shows that the icon's own SVG is inlined.
    EXPECT_TRUE(has(html, R"(<polyline points="22 12 16 12 14 15 10 15 8 12 2 12" />)"));
    EXPECT_EQ(iconName(Icon::RotateCcw), "rotate-ccw");
}

// Cases trace the rules: the name gives up to two initials, taken from the first and last words,
// and surrounding blanks are ignored. An empty name falls back to the address's local part, split
// at its dot. A multi-byte first letter is kept whole. With no usable name or local part, the
// result is "?".
TEST(KitTest, InitialsComeFromTheNameElseTheAddress) {
    const struct {
        const char* name;
        const char* email;
        const char* initials;
    } cases[] = {
        {"Eva de Vries", "", "EV"}, {"  eva  ", "", "E"},     {"", "jan.bakker@x.nl", "JB"},
        {"", "info@x.nl", "I"},     {"Émile Zola", "", "ÉZ"}, {"", "", "?"},
        {"", "@x.nl", "?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(initialsOf(c.name, c.email), c.initials) << c.name << " " << c.email;
}

} // namespace
} // namespace parvel::frame::kit
