/*
 * Runs a modal that assembles a search query from rows of field/value conditions and hands it to
 * the search bar. Each Row owns a condition and two inputs registered with the engine under keys
 * made from its id. The commands built in the constructor edit rows_ and matchAll_ in place, and
 * render redraws the whole modal from them, including a live preview. filterQuery turns the
 * conditions into text and query() feeds it the rows in order, so the preview, the apply button's
 * disabled state and the applied search all come from the same string. Applying switches to Inbox,
 * sets the search query and closes the modal.
 */
#include "views/ui/filter_builder.hpp"

#include "frame/kit/components.hpp"
#include "frame/state/ui_text.hpp"

#include <algorithm>
#include <array>

namespace parvel::views {
namespace {

namespace kit = frame::kit;
using frame::dutch;

struct FieldChoice {
    std::string_view value;
    std::string_view label;
    std::string_view placeholder;
};

// value is the keyword written before ":" in the query, label the name shown in the field select,
// and placeholder the hint shown in an empty value input for that field.
const std::array<FieldChoice, 8> kFields{{
    {"from", "Van", "jeroen@klantbedrijf.nl"},
    {"to", "Aan", "ik@"},
    {"subject", "Onderwerp", "offerte"},
    {"body", "Inhoud", "sleutelwoord"},
    {"label", "Label", "klanten/klantbedrijf"},
    {"has", "Bevat", "attachment"},
    {"age", "Leeftijd", "<7d / >30d"},
    {"ai", "AI-categorie", "newsletter / person"},
}};

// A field not in the table gets an empty placeholder.
std::string_view placeholderOf(std::string_view field) {
    for (const auto& f : kFields)
        if (f.value == field)
            return f.placeholder;
    return {};
}

bool hasWhiteSpace(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isspace(c) != 0; });
}

// Trims only space, tab, CR and LF; a value of these alone becomes empty, and filterQuery then
// drops its condition.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace

// Conditions with an empty value are skipped, and the joiner goes only between written conditions,
// so the text never starts or ends with AND/OR. Example: {from, " a b ", negated} and {has,
// "attachment"} with matchAll give NOT from:"a b" AND has:attachment. With every value empty the
// result is empty.
std::string filterQuery(const std::vector<FilterCondition>& conditions, bool matchAll) {
    std::string query;
    for (const auto& c : conditions) {
        const auto value = trim(c.value);
        if (value.empty())
            continue;
        if (!query.empty())
            query += matchAll ? " AND " : " OR ";
        if (c.negated)
            query += "NOT ";
        // The field is written as given, untrimmed; a value with white space inside is wrapped in
        // double quotes so it stays one term.
        query += c.field + ":";
        query += hasWhiteSpace(value) ? "\"" + std::string(value) + "\"" : std::string(value);
    }
    return query;
}

// The row id goes into both input keys, so rows with different ids never share an input key; the
// condition starts with an empty value and not negated.
FilterBuilder::Row::Row(frame::Engine& engine, std::string rowId, std::string initialField)
    : id(std::move(rowId)), condition{std::move(initialField), {}, false},
      field(engine, "filter.field." + id, condition.field),
      value(engine, "filter.value." + id, condition.value) {}

// random_ is seeded once for newId's suffixes. match_ treats any argument other than "any" as
// match-all.
FilterBuilder::FilterBuilder(frame::Engine& engine, frame::UiStore& ui)
    : engine_(engine), ui_(ui), random_(std::random_device{}()),
      close_(engine, {.name = "filter.close"},
             [this](const frame::Event&) { ui_.closeFilterBuilder(); }),
      match_(engine, {.name = "filter.match"},
             [this](const frame::Event& e) { matchAll_ = e.arg != "any"; }),
      toggleNot_(engine, {.name = "filter.not"},
                 [this](const frame::Event& e) {
                     // Flips every row whose id equals the event's argument; an id no row has
                     // changes nothing.
                     for (auto& row : rows_)
                         if (row->id == e.arg)
                             row->condition.negated = !row->condition.negated;
                 }),
      remove_(engine, {.name = "filter.remove"},
              [this](const frame::Event& e) {
                  if (rows_.size() <= 1)
                      return; // the last condition stays
                  // Drops the row with the given id; an unknown id leaves rows_ as it was, and
                  // erasing the unique_ptr destroys the Row along with its inputs.
                  std::erase_if(rows_, [&](const auto& row) { return row->id == e.arg; });
              }),
      add_(engine, {.name = "filter.add"}, [this](const frame::Event&) { addRow("subject"); }),
      apply_(engine, {.name = "filter.apply"}, [this](const frame::Event&) {
          // An empty query leaves the view, the search and the modal untouched, matching the apply
          // button's disabled state.
          auto built = query();
          if (built.empty())
              return;
          // The view is switched first, then the query is set, and the modal closes last.
          ui_.setActiveView(frame::ViewName::Inbox);
          ui_.setSearchQuery(std::move(built));
          ui_.closeFilterBuilder();
      }) {
    // The modal starts with one condition on the "from" field, and remove_ never removes the last
    // row.
    addRow("from");
}

FilterBuilder::~FilterBuilder() = default;

std::string FilterBuilder::newId() {
    static constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::uniform_int_distribution<std::size_t> pick(0, kDigits.size() - 1);
    // An id is "c-", the scheduler's current epoch milliseconds, "-", and four base-36 characters
    // from random_; the suffix tells apart rows added within the same millisecond, out of 36^4 =
    // 1,679,616 possible suffixes.
    std::string id = "c-" + std::to_string(core::epochMillis(engine_.scheduler().now())) + "-";
    for (int i = 0; i < 4; ++i)
        id.push_back(kDigits[pick(random_)]);
    return id;
}

void FilterBuilder::addRow(std::string field) {
    // Rows sit behind unique_ptr, so each Row keeps its address while rows_ grows or shrinks;
    // render hands kit the addresses of a row's inputs.
    rows_.push_back(std::make_unique<Row>(engine_, newId(), std::move(field)));
}

// Copies the rows' conditions in display order and runs filterQuery with the current match mode;
// render and apply both call it.
std::string FilterBuilder::query() const {
    std::vector<FilterCondition> conditions;
    conditions.reserve(rows_.size());
    for (const auto& row : rows_)
        conditions.push_back(row->condition);
    return filterQuery(conditions, matchAll_);
}

void FilterBuilder::render(frame::Canvas& out) const {
    // Nothing is drawn while the UI state has the builder closed; rows_ and matchAll_ stay as they
    // are between openings.
    if (!ui_.state().filterBuilderOpen)
        return;
    kit::Modal modal(out, {.id = "filter-builder",
                           .title = dutch("Filter samenstellen").text,
                           .dismiss = &close_,
                           .className = "filter-builder"});
    out.open("div", {{"class", "filter-match"}});
    out.element("span", {{"class", "filter-match-label"}}, "Match");
    // The segment ids are what match_ reads back: "any" selects one-of, and "all" selects
    // match-all.
    const kit::Segment segments[] = {{"all", "alle"}, {"any", dutch("één van").text}};
    kit::segmented(out, {.command = &match_,
                         .segments = segments,
                         .selected = matchAll_ ? "all" : "any",
                         .label = "Match"});
    out.element("span", {{"class", "filter-match-hint"}},
                dutch("van onderstaande voorwaarden").text);
    out.close("div");

    out.open("div", {{"class", "filter-rows"}});
    for (const auto& row : rows_)
        drawRow(out, *row);
    out.close("div");
    kit::button(out, {.label = dutch("+ Voorwaarde toevoegen").text,
                      .command = &add_,
                      .kind = kit::ButtonKind::Ghost,
                      .className = "filter-add"});

    // Built once here for both the preview and the apply button's disabled flag, so the two always
    // agree.
    const auto built = query();
    out.open("div", {{"class", "filter-preview"}});
    out.element("span", {{"class", "filter-preview-label"}}, "Resulterende query");
    out.element(
        "code", {{"class", built.empty() ? "filter-preview-query empty" : "filter-preview-query"}},
        built.empty() ? std::string(dutch("(leeg — vul minstens één veld in)").text) : built);
    out.close("div");

    out.open("div", {{"class", "filter-footer"}});
    out.element("p", {{"class", "filter-tip"}},
                dutch("Tip: dezelfde syntax kun je ook direct in de zoekbalk typen.").text);
    kit::button(out, {.label = "Sluiten",
                      .command = &close_,
                      .kind = kit::ButtonKind::Ghost,
                      .className = "filter-close"});
    // "Sluiten" and "Annuleren" both run close_; neither resets the rows.
    kit::button(out, {.label = "Annuleren", .command = &close_, .className = "filter-cancel"});
    kit::button(out, {.label = "Filter toepassen",
                      .command = &apply_,
                      .kind = kit::ButtonKind::Primary,
                      .disabled = built.empty(),
                      .className = "filter-apply"});
    out.close("div");
}

void FilterBuilder::drawRow(frame::Canvas& out, const Row& row) const {
    out.open("div", {{"class", "filter-row"}, {"data-key", row.id}});
    const bool negated = row.condition.negated;
    // The NOT toggle carries toggleNot_'s attribute with the row id in data-arg, and toggleNot_
    // flips the row whose id equals the event's argument.
    out.element("button",
                {{"type", "button"},
                 {"class", negated ? "filter-not on" : "filter-not"},
                 toggleNot_.attribute(),
                 {"data-arg", row.id},
                 {"title", dutch("NOT — uitsluiten").text},
                 {"aria-pressed", negated ? "true" : "false"}},
                "NOT");
    // The field choices are rebuilt from kFields on every draw, in table order.
    std::array<kit::SelectChoice, kFields.size()> choices;
    for (std::size_t i = 0; i < kFields.size(); ++i)
        choices[i] = {kFields[i].value, kFields[i].label};
    kit::select(
        out,
        {.bound = &row.field, .label = "Veld", .choices = choices, .className = "filter-field"});
    // The placeholder follows the field the row currently has, so choosing another field changes
    // the hint.
    kit::textField(out, {.bound = &row.value,
                         .label = "Waarde",
                         .placeholder = placeholderOf(row.condition.field),
                         .autocomplete = "off",
                         .className = "filter-value"});
    // The remove button is disabled while only one row is left, matching remove_'s own guard.
    kit::button(out, {.label = "",
                      .command = &remove_,
                      .arg = row.id,
                      .kind = kit::ButtonKind::Ghost,
                      .icon = kit::Icon::X,
                      .disabled = rows_.size() <= 1,
                      .tooltip = dutch("Verwijder voorwaarde").text,
                      .className = "filter-remove"});
    out.close("div");
}

} // namespace parvel::views
