/*
 * Draws the free-slot card in the thread view. showMails picks the mail that asks for a meeting
 * through freeSlotCardMail. follow resets all state for a different mail and starts an EventQuery
 * over the request's window. Each change of that query calls recompute, which builds the card from
 * freeSlots and freeSlotCard once the agenda has loaded without error. render turns card_ into a
 * section of day strips, and the day watch re-runs follow when the date changes.
 */
#include "reading/ui/free_slot_suggestions.hpp"

#include "frame/settings/settings_json.hpp"

#include <cstdio>

namespace parvel::reading::ui {
namespace {

using calendar::CardBar;

std::string percent(double value) {
    char text[32];
    // Two decimals and a percent sign; for example, 12.5 becomes "12.50%".
    std::snprintf(text, sizeof text, "%.2f%%", value);
    return text;
}

// The bar's place on the strip; its colour only when it is a plain hex colour, since it goes
// into the style attribute.
std::string barStyle(const CardBar& bar) {
    std::string style = "left:" + percent(bar.leftPercent) + ";width:" + percent(bar.widthPercent);
    // A colour that trimmedHexColour rejects is left out, so the bar falls back to the
    // stylesheet's background.
    if (const auto colour = frame::trimmedHexColour(bar.colour))
        style += ";background:" + *colour;
    return style;
}

void drawDay(frame::Canvas& out, const calendar::CardDay& day,
             const std::vector<std::string>& stripLabels) {
    out.open("li", {{"class", "slot-day"},
                    {"title", day.tooltip},
                    {"data-start", core::toIsoString(day.slot.start)}});
    out.open("div", {{"class", "slot-day-head"}});
    out.element("span", {{"class", "slot-day-date"}}, day.longDate);
    out.element("span", {{"class", day.slot.isBusyAtSlot ? "slot-day-hint busy" : "slot-day-hint"}},
                day.hint);
    out.close("div");
    out.open("div", {{"class", "slot-strip"}, {"aria-hidden", "true"}});
    for (const auto& bar : day.bars)
        out.element("span",
                    {{"class", "slot-bar"}, {"style", barStyle(bar)}, {"title", bar.tooltip}}, "");
    // The marker uses the same left/width rule as the bars through barStyle and is written after
    // them in the strip.
    out.element(
        "span",
        {{"class", "slot-marker"}, {"style", barStyle(day.marker)}, {"title", day.marker.tooltip}},
        "");
    out.close("div");
    out.open("div", {{"class", "slot-strip-labels"}, {"aria-hidden", "true"}});
    for (const auto& label : stripLabels)
        out.element("span", {}, label);
    out.close("div");
    out.close("li");
}

} // namespace

FreeSlotSuggestions::FreeSlotSuggestions(frame::Engine& engine, FreeSlotSources sources)
    : engine_(engine), sources_(std::move(sources)),
      dayWatch_(engine.scheduler(), [this](const std::string&) {
          // A new day: yesterday's request window and the slots that have begun are stale.
          auto asking = std::move(asking_);
          // Emptying asking_ makes follow see a change and rebuild the request for the new day
          // instead of returning on the same mail. With no mail, follow(nullptr) returns at once.
          asking_.reset();
          follow(asking ? &*asking : nullptr);
      }) {}

FreeSlotSuggestions::~FreeSlotSuggestions() = default;

void FreeSlotSuggestions::showMails(const std::vector<mail::Mail>& mails) {
    // A missing source counts as an empty user address.
    const std::string user = sources_.userAddress ? sources_.userAddress() : std::string();
    // Without an events source no mail is chosen, and follow(nullptr) clears any card shown.
    follow(sources_.events ? calendar::freeSlotCardMail(mails, user, engine_.scheduler().now())
                           : nullptr);
}

void FreeSlotSuggestions::follow(const mail::Mail* asking) {
    // A mail counts as unchanged only when both its id and its receivedAt are the same; two empty
    // values count as unchanged too.
    const bool same =
        asking && asking_ && asking->id == asking_->id && asking->receivedAt == asking_->receivedAt;
    if (same || (!asking && !asking_))
        return;
    // The old query is destroyed first, so its onChange can no longer call recompute against the
    // new request.
    query_.reset();
    agendaRead_ = false;
    request_.reset();
    card_.reset();
    asking_.reset();
    if (asking) {
        // A copy is kept, since the pointer may come from the caller's vector or from the value
        // moved out in the day watch.
        asking_ = *asking;
        const auto week = sources_.workWeek ? sources_.workWeek() : calendar::WorkWeek{};
        // freeSlotRequest may give nothing, and then no query starts and the card stays empty.
        request_ = calendar::freeSlotRequest(*asking_, engine_.scheduler().now(), week);
    }
    if (request_) {
        calendar::EventQueryOptions options;
        options.range = {request_->window.start, request_->window.end};
        options.providerIsReal = sources_.refreshes && sources_.refreshes();
        // The window is copied before options is moved into the query.
        const calendar::TimeWindow window = options.range;
        query_ = std::make_unique<calendar::EventQuery>(
            engine_.scheduler(), std::move(options),
            [events = sources_.events, window] { return events(window); });
        query_->onChange([this] { recompute(); });
        query_->start();
    }
    engine_.invalidate();
}

void FreeSlotSuggestions::recompute() {
    card_.reset();
    // agendaRead_ latches: once set, a later failed refresh does not clear it.
    if (query_ && query_->loaded() && !query_->error())
        agendaRead_ = true;
    // An agenda never read would show every hour as free; a later failed refresh keeps the
    // events read before.
    if (request_ && query_ && agendaRead_) {
        const auto now = engine_.scheduler().now();
        const auto week = sources_.workWeek ? sources_.workWeek() : calendar::WorkWeek{};
        calendar::FreeSlotResult result;
        result.slots = calendar::freeSlots(*request_, query_->events(), now, week);
        result.events = query_->events();
        result.ready = true;
        auto card = calendar::freeSlotCard(result, now);
        // A card without days is dropped, so card_ holds days whenever it is set.
        if (!card.days.empty())
            card_ = std::move(card);
    }
    engine_.invalidate();
}

void FreeSlotSuggestions::render(frame::Canvas& out) const {
    if (!card_)
        return;
    // front() has a day here, because recompute keeps only cards that have days.
    const bool invitation = card_->days.front().slot.isFixedInvitation;
    out.open("section", {{"class", invitation ? "slot-card invitation" : "slot-card"},
                         {"aria-label", card_->header}});
    out.element("h3", {{"class", "slot-card-title"}}, card_->header);
    if (!card_->legend.empty())
        out.element("p", {{"class", "slot-card-legend"}}, card_->legend);
    out.open("ul", {{"class", "slot-days"}});
    for (const auto& day : card_->days)
        drawDay(out, day, card_->stripLabels);
    out.close("ul");
    out.close("section");
}

} // namespace parvel::reading::ui
