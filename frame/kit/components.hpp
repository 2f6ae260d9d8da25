#pragma once
// The pieces every screen is drawn with. Each takes an options struct (designated initialisers
// read like the markup they make) and writes into any HtmlBuilder. Every component carries its
// own `k-…` classes, whose styles have no weight (app.css wraps them in :where()), plus the
// screen's `className`, so a screen can still shape its own look where it needs to.

#include "core/html_builder.hpp"
#include "frame/engine/view.hpp"
#include "frame/kit/command.hpp"
#include "frame/kit/icon.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace parvel::frame::kit {

// ---- Buttons -----------------------------------------------------------------------------------

enum class ButtonKind { Primary, Secondary, Ghost, Danger };

struct ButtonOptions {
    std::string_view label;
    const Command* command = nullptr;
    std::string_view arg = {};
    ButtonKind kind = ButtonKind::Secondary;
    std::optional<Icon> icon = {};
    // Busy: disabled, aria-busy, a spinner in place of the icon and `busyLabel` when given.
    bool busy = false;
    std::string_view busyLabel = {};
    bool disabled = false;
    // Shown on hover; an icon-only button (empty label) also uses it as its accessible name.
    std::string_view tooltip = {};
    std::string_view className = {};
    std::string_view id = {};
};
void button(core::HtmlBuilder& out, const ButtonOptions& options);

// ---- Fields ------------------------------------------------------------------------------------

struct TextFieldOptions {
    const BoundText* bound = nullptr;
    std::string_view label;
    std::string_view type = "text";
    std::string_view placeholder = {};
    std::string_view autocomplete = {};
    std::size_t minLength = 0;
    bool required = false;
    bool disabled = false;
    // The field's own key policy, from kit::fieldKeys.
    std::string_view keys = {};
    std::string_view className = {};  // the <label> around it
    std::string_view labelClass = {}; // the caption
    std::string_view inputClass = {}; // the <input>
};
void textField(core::HtmlBuilder& out, const TextFieldOptions& options);

struct CheckboxOptions {
    const BoundFlag* bound = nullptr;
    std::string_view label;
    bool toggle = false; // a switch instead of a box
    bool disabled = false;
    std::string_view className = {};
};
void checkbox(core::HtmlBuilder& out, const CheckboxOptions& options);

struct SelectChoice {
    std::string_view value;
    std::string_view label;
};
struct SelectOptions {
    const BoundText* bound = nullptr;
    std::string_view label;
    std::span<const SelectChoice> choices;
    bool disabled = false;
    std::string_view className = {};
};
void select(core::HtmlBuilder& out, const SelectOptions& options);

struct Segment {
    std::string_view value;
    std::string_view label;
    std::optional<Icon> icon = {};
};
struct SegmentedOptions {
    const Command* command = nullptr; // sent with the segment's value as its argument
    std::span<const Segment> segments;
    std::string_view selected;
    std::string_view label; // the group's accessible name
    std::string_view className = {};
};
void segmented(core::HtmlBuilder& out, const SegmentedOptions& options);

// ---- Floating layers ---------------------------------------------------------------------------

// The one modal dialog: a backdrop and a box that keeps focus inside it (Tab cycles), closes on
// Escape and on a press outside the box when `dismiss` is given (the page's dismissal helper),
// and puts its keys above the page's while it is drawn. Closes its elements when it ends.
struct ModalOptions {
    std::string_view id;
    std::string_view title = {}; // a heading, and the dialog's accessible name
    std::string_view role = "dialog";
    std::string_view labelledBy = {}; // the id of a heading the screen draws itself
    // Escape sends `dismiss`, and so does a press outside the box unless `outside` is false.
    const Command* dismiss = nullptr;
    bool outside = true;
    std::string_view keys = {}; // a key policy for the box (kit::fieldKeys)
    std::string_view className = {};
    std::string_view backdropClass = {};
};
class Modal {
public:
    Modal(Canvas& out, const ModalOptions& options);
    // Without key scopes (the engine's own dialogs, which carry their keys on the field).
    Modal(core::HtmlBuilder& out, const ModalOptions& options);
    ~Modal();
    Modal(const Modal&) = delete;
    Modal& operator=(const Modal&) = delete;

private:
    void open(const ModalOptions& options);
    core::HtmlBuilder& out_;
    std::optional<KeyScopes::Guard> keys_;
};

// The one popover: floats below its trigger (above when there is no room), closes on Escape, a
// press outside it (the trigger excepted: it toggles) and a resize; its keys sit above the page's.
struct PopoverOptions {
    std::string_view id;
    std::string_view trigger; // a selector for the element it hangs from
    const Command* dismiss = nullptr;
    std::string_view label = {};
    std::string_view className = {};
};
class Popover {
public:
    Popover(Canvas& out, const PopoverOptions& options);
    ~Popover();
    Popover(const Popover&) = delete;
    Popover& operator=(const Popover&) = delete;

private:
    core::HtmlBuilder& out_;
    KeyScopes::Guard keys_;
};

struct MenuItem {
    std::string_view label;
    const Command* command = nullptr;
    std::string_view arg = {};
    std::optional<Icon> icon = {};
    std::string_view shortcut = {};
    bool danger = false;
    bool disabled = false;
    bool separatorBefore = false;
};
struct MenuOptions {
    std::span<const MenuItem> items;
    std::string_view label = {};
    std::string_view className = {};
};
void menu(core::HtmlBuilder& out, const MenuOptions& options);

// ---- Lists and states --------------------------------------------------------------------------

// A selectable row; what it shows is drawn between construction and the end of its scope.
struct ListRowOptions {
    const Command* command = nullptr;
    std::string_view arg = {};
    bool selected = false;
    std::string_view key = {}; // stable identity (data-key), so the morph keeps the row's element
    std::string_view className = {};
};
class ListRow {
public:
    ListRow(core::HtmlBuilder& out, const ListRowOptions& options);
    ~ListRow();
    ListRow(const ListRow&) = delete;
    ListRow& operator=(const ListRow&) = delete;

private:
    core::HtmlBuilder& out_;
};

struct HintPart {
    std::string_view text;
    bool key = false;    // shown as a key cap (<kbd>)
    bool strong = false; // bold
};
struct EmptyStateOptions {
    std::optional<Icon> icon = {};
    std::string_view title;
    std::span<const HintPart> hint = {};
    std::string_view className = {};
};
void emptyState(core::HtmlBuilder& out, const EmptyStateOptions& options);

struct SpinnerOptions {
    int size = 16;
    std::string_view label = {}; // announced; empty: decoration beside a text that says it
    std::string_view className = {};
};
void spinner(core::HtmlBuilder& out, const SpinnerOptions& options = {});

struct ProgressOptions {
    std::optional<double> value = {}; // 0…1; nothing: indeterminate
    std::string_view label = {};
    std::string_view className = {};
};
void progress(core::HtmlBuilder& out, const ProgressOptions& options);

enum class Tone { Neutral, Accent, Success, Warning, Danger };
struct BadgeOptions {
    std::string_view text;
    Tone tone = Tone::Neutral;
    std::string_view className = {};
};
void badge(core::HtmlBuilder& out, const BadgeOptions& options);

struct AvatarOptions {
    std::string_view name;
    std::string_view email = {};
    int size = 28;
    std::string_view colour = {}; // a hex colour; empty: one picked from the address
    std::string_view className = {};
};
void avatar(core::HtmlBuilder& out, const AvatarOptions& options);
// One or two capitals: the first letters of the first and last word of the name, else of the
// address's local part. "?" when there is nothing to take them from.
std::string initialsOf(std::string_view name, std::string_view email);

enum class LogoKind { Full, Mark };
struct LogoOptions {
    LogoKind kind = LogoKind::Full;
    int width = 0; // 0: left to the style sheet
    int height = 0;
    std::string_view className = {};
};
void logo(core::HtmlBuilder& out, const LogoOptions& options = {});

} // namespace parvel::frame::kit
