/*
 * Writes the kit's markup into an HtmlBuilder: each free function opens, fills and closes its
 * elements in one call, while Modal, Popover and ListRow open their elements in the constructor
 * and close them in the destructor, so whatever the caller draws during their lifetime lands
 * inside. Anonymous helpers turn options into attributes: empty strings and null commands become
 * attributes that maybe() leaves out, and class lists are joined. Modal and Popover, given a
 * Canvas, also hold a KeyScopes guard, so bindings drawn inside them join a higher key layer.
 */
#include "frame/kit/components.hpp"

#include <array>
#include <cstdio>
#include <vector>

namespace parvel::frame::kit {
namespace {

using core::HtmlAttribute;
using core::HtmlBuilder;

// An attribute that is left out when its value is empty.
HtmlAttribute maybe(std::string_view name, std::string_view value) {
    return value.empty() ? HtmlAttribute(name, nullptr) : HtmlAttribute(name, value);
}

// Puts the screen's classes after the component's, e.g. ("k-field", "wide") gives "k-field wide";
// an empty extra adds no space.
std::string classes(std::string_view base, std::string_view extra) {
    std::string out(base);
    if (!extra.empty())
        out.append(" ").append(extra);
    return out;
}

// Secondary breaks out to the shared return below, which also catches any value outside the enum.
std::string_view buttonKindClass(ButtonKind kind) {
    switch (kind) {
    case ButtonKind::Primary:
        return "k-button k-button-primary";
    case ButtonKind::Ghost:
        return "k-button k-button-ghost";
    case ButtonKind::Danger:
        return "k-button k-button-danger";
    case ButtonKind::Secondary:
        break;
    }
    return "k-button k-button-secondary";
}

// Neutral and any unlisted value fall through to "neutral", giving the class k-badge-neutral.
std::string_view toneName(Tone tone) {
    switch (tone) {
    case Tone::Accent:
        return "accent";
    case Tone::Success:
        return "success";
    case Tone::Warning:
        return "warning";
    case Tone::Danger:
        return "danger";
    case Tone::Neutral:
        break;
    }
    return "neutral";
}

// A null command yields an empty view, which maybe() turns into a dropped data-cmd or
// data-dismiss-cmd.
std::string_view commandName(const Command* command) {
    return command ? std::string_view(command->name()) : std::string_view();
}

} // namespace

void button(HtmlBuilder& out, const ButtonOptions& o) {
    // An empty label makes an icon-only button, whose accessible name then comes from the tooltip;
    // with neither, no aria-label is written.
    const bool iconOnly = o.label.empty();
    // A busy button is also disabled, and aria-busy is written only while busy.
    const bool inactive = o.busy || o.disabled;
    out.open("button", {{"type", "button"},
                        {"class", classes(buttonKindClass(o.kind), o.className)},
                        maybe("id", o.id),
                        maybe("data-cmd", commandName(o.command)),
                        maybe("data-arg", o.arg),
                        maybe("title", o.tooltip),
                        maybe("aria-label", iconOnly ? o.tooltip : std::string_view()),
                        HtmlAttribute::flag("disabled", inactive),
                        {"aria-busy", o.busy ? "true" : nullptr}});
    // The spinner takes the icon's place only when an icon was given; a busy button without one
    // shows no spinner.
    if (o.busy && o.icon)
        spinner(out, {.size = 16, .className = "k-button-icon"});
    else if (o.icon)
        icon(out, *o.icon, {.size = 16, .className = "k-button-icon"});
    // busyLabel replaces the label only while busy and when non-empty; an icon-only button writes
    // no text at all.
    if (!iconOnly)
        out.text(o.busy && !o.busyLabel.empty() ? o.busyLabel : o.label);
    out.close("button");
}

void textField(HtmlBuilder& out, const TextFieldOptions& o) {
    // With no bound text the input gets no name or data-bind and an empty value.
    const std::string_view bind = o.bound ? std::string_view(o.bound->name()) : std::string_view();
    const std::string_view value =
        o.bound ? std::string_view(o.bound->value()) : std::string_view();
    // A minLength of 0 leaves minimum empty, so the minlength attribute is dropped; 8 writes
    // minlength="8".
    const std::string minimum = o.minLength > 0 ? std::to_string(o.minLength) : std::string();
    out.open("label", {{"class", classes("k-field", o.className)}});
    out.element("span", {{"class", classes("k-field-label", o.labelClass)}}, o.label);
    // value is passed plainly, not through maybe(), so it is written even when empty and mirrors
    // the bound text on each render.
    out.voidElement("input", {{"class", classes("k-input", o.inputClass)},
                              {"type", o.type},
                              maybe("name", bind),
                              maybe("data-bind", bind),
                              {"value", value},
                              maybe("placeholder", o.placeholder),
                              maybe("autocomplete", o.autocomplete),
                              maybe("minlength", minimum),
                              HtmlAttribute::flag("required", o.required),
                              HtmlAttribute::flag("disabled", o.disabled),
                              maybe("data-keys", o.keys)});
    out.close("label");
}

void checkbox(HtmlBuilder& out, const CheckboxOptions& o) {
    const std::string_view bind = o.bound ? std::string_view(o.bound->name()) : std::string_view();
    // A toggle adds k-toggle, role=switch and an aria-hidden track span after the input.
    out.open("label", {{"class", classes(o.toggle ? "k-check k-toggle" : "k-check", o.className)}});
    out.voidElement("input", {{"type", "checkbox"},
                              {"class", "k-check-input"},
                              maybe("data-bind", bind),
                              {"role", o.toggle ? "switch" : nullptr},
                              HtmlAttribute::flag("checked", o.bound && o.bound->value()),
                              HtmlAttribute::flag("disabled", o.disabled)});
    if (o.toggle)
        out.element("span", {{"class", "k-toggle-track"}, {"aria-hidden", "true"}}, "");
    out.element("span", {{"class", "k-check-label"}}, o.label);
    out.close("label");
}

void select(HtmlBuilder& out, const SelectOptions& o) {
    const std::string_view bind = o.bound ? std::string_view(o.bound->name()) : std::string_view();
    const std::string_view current =
        o.bound ? std::string_view(o.bound->value()) : std::string_view();
    out.open("label", {{"class", classes("k-field", o.className)}});
    out.element("span", {{"class", "k-field-label"}}, o.label);
    out.open("select", {{"class", "k-select"},
                        maybe("data-bind", bind),
                        HtmlAttribute::flag("disabled", o.disabled)});
    // A choice is selected when its value equals the bound text; unbound, current is empty, so
    // only a choice with an empty value is marked.
    for (const auto& choice : o.choices) {
        out.element(
            "option",
            {{"value", choice.value}, HtmlAttribute::flag("selected", choice.value == current)},
            choice.label);
    }
    out.close("select");
    out.close("label");
}

void segmented(HtmlBuilder& out, const SegmentedOptions& o) {
    out.open("div", {{"class", classes("k-segmented", o.className)},
                     {"role", "radiogroup"},
                     maybe("aria-label", o.label)});
    // Each segment carries its own value as data-arg, so one command serves the whole group;
    // aria-checked compares that value with selected.
    for (const auto& segment : o.segments) {
        const bool on = segment.value == o.selected;
        out.open("button", {{"type", "button"},
                            {"class", "k-segment"},
                            {"role", "radio"},
                            {"aria-checked", on ? "true" : "false"},
                            maybe("data-cmd", commandName(o.command)),
                            {"data-arg", segment.value}});
        if (segment.icon)
            icon(out, *segment.icon, {.size = 14});
        out.text(segment.label);
        out.close("button");
    }
    out.close("div");
}

Modal::Modal(Canvas& out, const ModalOptions& options) : out_(out) {
    // Enters the Dialog layer as modal before any markup and keeps the guard until the Modal ends,
    // so bindings drawn inside rank first and compose drops the lower layers and the base map.
    keys_.emplace(out.keys().enter(KeyLayer::Dialog, true));
    open(options);
}

// No guard is taken here: bindings keep whatever layer is current and no modal floor is set.
Modal::Modal(HtmlBuilder& out, const ModalOptions& options) : out_(out) {
    open(options);
}

void Modal::open(const ModalOptions& o) {
    // A title gives the heading the id <id>-title, e.g. "confirm" becomes "confirm-title"; without
    // one labelledBy is used, and when that is empty too aria-labelledby is dropped.
    const std::string titleId =
        o.title.empty() ? std::string(o.labelledBy) : std::string(o.id) + "-title";
    const std::string_view dismiss = commandName(o.dismiss);
    out_.open("div", {{"class", classes("k-backdrop", o.backdropClass)}});
    // data-dismiss is written only with a dismiss command: "esc outside" by default, "esc" when
    // outside is false.
    out_.open("div",
              {{"class", classes("k-modal", o.className)},
               maybe("id", o.id),
               {"role", o.role},
               {"aria-modal", "true"},
               maybe("aria-labelledby", titleId),
               {"data-focus-trap", ""},
               dismiss.empty() ? HtmlAttribute("data-dismiss", nullptr)
                               : HtmlAttribute("data-dismiss", o.outside ? "esc outside" : "esc"),
               maybe("data-dismiss-cmd", dismiss),
               maybe("data-keys", o.keys)});
    // The heading is drawn only with a title, so a screen using labelledBy draws its own.
    if (!o.title.empty())
        out_.element("h2", {{"class", "k-modal-title"}, {"id", titleId}}, o.title);
}

// Closes the box, then the backdrop; keys_ is destroyed after this body, so the previous layer
// returns once the markup is closed.
Modal::~Modal() {
    out_.close("div");
    out_.close("div");
}

// The guard enters Popover without modal, so page and base bindings stay heard, listed after the
// popover's.
Popover::Popover(Canvas& out, const PopoverOptions& o)
    : out_(out), keys_(out.keys().enter(KeyLayer::Popover)) {
    const std::string_view dismiss = commandName(o.dismiss);
    // trigger feeds both data-dismiss-ignore and data-place-below; when it is empty, both are
    // dropped.
    out_.open("div", {{"class", classes("k-popover", o.className)},
                      maybe("id", o.id),
                      {"role", "dialog"},
                      maybe("aria-label", o.label),
                      dismiss.empty() ? HtmlAttribute("data-dismiss", nullptr)
                                      : HtmlAttribute("data-dismiss", "esc outside resize"),
                      maybe("data-dismiss-cmd", dismiss),
                      maybe("data-dismiss-ignore", o.trigger),
                      maybe("data-place-below", o.trigger)});
}

Popover::~Popover() {
    out_.close("div");
}

void menu(HtmlBuilder& out, const MenuOptions& o) {
    out.open("div", {{"class", classes("k-menu", o.className)},
                     {"role", "menu"},
                     maybe("aria-label", o.label)});
    for (const auto& item : o.items) {
        // separatorBefore writes an hr ahead of its item.
        if (item.separatorBefore)
            out.voidElement("hr", {{"class", "k-menu-separator"}, {"role", "separator"}});
        out.open("button",
                 {{"type", "button"},
                  {"class", item.danger ? "k-menu-item k-menu-item-danger" : "k-menu-item"},
                  {"role", "menuitem"},
                  maybe("data-cmd", commandName(item.command)),
                  maybe("data-arg", item.arg),
                  HtmlAttribute::flag("disabled", item.disabled)});
        if (item.icon)
            icon(out, *item.icon, {.size = 16, .className = "k-menu-icon"});
        out.element("span", {{"class", "k-menu-label"}}, item.label);
        // shortcut is only shown as a key cap; it binds nothing.
        if (!item.shortcut.empty())
            out.element("kbd", {{"class", "k-kbd"}}, item.shortcut);
        out.close("button");
    }
    out.close("div");
}

ListRow::ListRow(HtmlBuilder& out, const ListRowOptions& o) : out_(out) {
    // tabindex -1 leaves the row out of the Tab order but lets script focus it; the div stays open
    // until the destructor, so the row's content is drawn in between.
    out_.open("div", {{"class", classes("k-row", o.className)},
                      {"role", "option"},
                      {"aria-selected", o.selected ? "true" : "false"},
                      {"tabindex", -1},
                      maybe("data-key", o.key),
                      maybe("data-cmd", commandName(o.command)),
                      maybe("data-arg", o.arg)});
}

ListRow::~ListRow() {
    out_.close("div");
}

void emptyState(HtmlBuilder& out, const EmptyStateOptions& o) {
    out.open("div", {{"class", classes("k-empty", o.className)}, {"role", "status"}});
    if (o.icon) {
        out.open("span", {{"class", "k-empty-icon"}});
        icon(out, *o.icon, {.size = 28, .strokeWidth = 1.5});
        out.close("span");
    }
    out.element("p", {{"class", "k-empty-title"}}, o.title);
    if (!o.hint.empty()) {
        out.open("p", {{"class", "k-empty-hint"}});
        for (const auto& part : o.hint) {
            // key wins over strong: a part with both is drawn as a kbd only.
            if (part.key)
                out.element("kbd", {{"class", "k-kbd"}}, part.text);
            else if (part.strong)
                out.element("strong", {}, part.text);
            else
                out.text(part.text);
        }
        out.close("p");
    }
    out.close("div");
}

void spinner(HtmlBuilder& out, const SpinnerOptions& o) {
    // A label makes the spinner a status with that name; without one it is aria-hidden.
    const bool named = !o.label.empty();
    out.open("span", {{"class", classes("k-spinner", o.className)},
                      {"role", named ? "status" : nullptr},
                      maybe("aria-label", o.label),
                      {"aria-hidden", named ? nullptr : "true"}});
    icon(out, Icon::LoaderCircle, {.size = o.size});
    out.close("span");
}

void progress(HtmlBuilder& out, const ProgressOptions& o) {
    std::string style;
    std::string now;
    if (o.value) {
        // Clamps into 0…1 and writes both a CSS variable and a rounded percent, e.g. 0.4567 gives
        // "--k-progress: 0.457" and aria-valuenow 46, and 1.3 gives 1.000 and 100.
        const double v = *o.value < 0 ? 0 : (*o.value > 1 ? 1 : *o.value);
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.3f", v);
        style = std::string("--k-progress: ") + buffer;
        now = std::to_string(static_cast<int>(v * 100 + 0.5));
    }
    // Without a value the bar is indeterminate: no valuemin, valuemax, valuenow or style is
    // written.
    out.open("div",
             {{"class", classes(o.value ? "k-progress" : "k-progress k-progress-indeterminate",
                                o.className)},
              {"role", "progressbar"},
              maybe("aria-label", o.label),
              {"aria-valuemin", o.value ? "0" : nullptr},
              {"aria-valuemax", o.value ? "100" : nullptr},
              maybe("aria-valuenow", now),
              maybe("style", style)});
    out.element("span", {{"class", "k-progress-bar"}}, "");
    out.close("div");
}

void badge(HtmlBuilder& out, const BadgeOptions& o) {
    out.element("span",
                {{"class", classes(std::string("k-badge k-badge-") + std::string(toneName(o.tone)),
                                   o.className)}},
                o.text);
}

std::string initialsOf(std::string_view name, std::string_view email) {
    // Takes the lead byte plus the continuation bytes (10xxxxxx) after it, so a multi-byte
    // character stays whole; only a-z is upper-cased.
    auto firstLetter = [](std::string_view word) -> std::string {
        if (word.empty())
            return {};
        // A whole UTF-8 character, upper-cased when it is ASCII.
        std::size_t length = 1;
        while (length < word.size() && (static_cast<unsigned char>(word[length]) & 0xC0) == 0x80)
            ++length;
        std::string letter(word.substr(0, length));
        if (length == 1 && letter[0] >= 'a' && letter[0] <= 'z')
            letter[0] = static_cast<char>(letter[0] - 'a' + 'A');
        return letter;
    };
    // Splits on any run of separators and skips empty pieces, e.g. "  ab  cd " gives ab and cd.
    auto words = [](std::string_view text, std::string_view separators) {
        std::vector<std::string_view> out;
        std::size_t at = 0;
        while (at < text.size()) {
            const auto start = text.find_first_not_of(separators, at);
            if (start == std::string_view::npos)
                break;
            const auto end = text.find_first_of(separators, start);
            out.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
            at = end == std::string_view::npos ? text.size() : end;
        }
        return out;
    };
    auto parts = words(name, " \t\r\n");
    if (parts.empty())
        parts = words(email.substr(0, email.find('@')), "._-+");
    if (parts.empty())
        return "?";
    std::string out = firstLetter(parts.front());
    // Uses the first and last word only, so three words give two letters and one word gives one.
    if (parts.size() > 1)
        out += firstLetter(parts.back());
    return out;
}

void avatar(HtmlBuilder& out, const AvatarOptions& o) {
    // A colour that stays with the address from a small palette that reads in both themes.
    static constexpr std::array<std::string_view, 8> kPalette{
        "#0d9488", "#2563eb", "#7c3aed", "#db2777", "#ea580c", "#65a30d", "#0891b2", "#9333ea"};
    std::string_view colour = o.colour;
    if (colour.empty()) {
        // FNV-1a over the email, or over the name when there is no email, then modulo 8 picks a
        // palette entry, so the same text always gets the same colour.
        unsigned hash = 2166136261u;
        for (char c : (o.email.empty() ? o.name : o.email))
            hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
        colour = kPalette[hash % kPalette.size()];
    }
    // size is in pixels; size and colour reach the style sheet as CSS variables.
    const std::string style = "--k-avatar-size: " + std::to_string(o.size) +
                              "px; --k-avatar-colour: " + std::string(colour);
    // The title shows the email, else the name; the whole span is aria-hidden.
    out.element("span",
                {{"class", classes("k-avatar", o.className)},
                 {"style", style},
                 {"title", o.email.empty() ? o.name : o.email},
                 {"aria-hidden", "true"}},
                initialsOf(o.name, o.email));
}

void logo(HtmlBuilder& out, const LogoOptions& o) {
    // Mark, or any kind other than Full, gets the icon image.
    const bool full = o.kind == LogoKind::Full;
    // A width or height of 0 or less drops that attribute.
    out.voidElement(
        "img",
        {{"class", classes("k-logo", o.className)},
         {"src", full ? "/parvel-logo-full-trimmed.png" : "/parvel-logo-icon-trimmed.png"},
         {"alt", "Parvel"},
         o.width > 0 ? HtmlAttribute("width", o.width) : HtmlAttribute("width", nullptr),
         o.height > 0 ? HtmlAttribute("height", o.height) : HtmlAttribute("height", nullptr)});
}

} // namespace parvel::frame::kit
