/*
 * Renders the navigation sidebar as markup on a frame::Canvas and wires its buttons to commands
 * that change the UI store, the inbox's saved searches, the appearance settings or logout. render
 * lays out the brand row, the smart-view, reminder, mailbox and saved-search groups, then the
 * account footer. drawGroup wraps each group, and its fold state lives in the UI store; drawItem
 * draws one entry. Each button puts its target in data-arg: a split id, view text, section name or
 * saved-search id. The matching command handler reads that target back from the event's arg. When
 * the whole sidebar is collapsed, labels and group titles are hidden and every group shows its
 * items.
 */
#include "views/ui/sidebar.hpp"

#include "frame/kit/components.hpp"
#include "frame/kit/icon.hpp"

namespace parvel::views {

namespace kit = frame::kit;
using frame::kit::Icon;

// One navigation button's data. command is only pointed to and goes into the button's attribute;
// arg becomes data-arg and so the event's arg. An empty countTitle leaves the badge without a
// title, and countHighlighted adds the has-returned class.
struct Sidebar::Item {
    const kit::Command* command;
    std::string arg;
    Icon icon;
    std::string_view colour;
    std::string label;
    std::string tooltip;
    bool active = false;
    int count = 0;
    std::string countTitle = {};
    bool countHighlighted = false;
};

// Builds a reminder badge's tooltip. With threads 3, returned 1 and pending 2 it gives "3 threads
// · 1 reminder terug + 2 open". With returned 0 it gives, for example, "1 thread met reminder",
// and pending is ignored.
std::string reminderCountTitle(int threads, int returned, int pending, std::string_view otherwise) {
    const auto plural = [](int n, std::string_view word) {
        // Adds "s" for every n except 1, so 0 gives "0 threads".
        return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
    };
    if (returned > 0)
        return plural(threads, "thread") + " · " + plural(returned, "reminder") + " terug + " +
               std::to_string(pending) + " open";
    return plural(threads, "thread") + " " + std::string(otherwise);
}

namespace {

// Turns the section name sent by a group title back into a section. It is the inverse of
// sectionName, so both must spell the names the same way. Any unknown text falls to SmartViews.
frame::SidebarSection sectionOf(std::string_view name) {
    if (name == "system")
        return frame::SidebarSection::System;
    if (name == "saved")
        return frame::SidebarSection::Saved;
    if (name == "moreNav")
        return frame::SidebarSection::MoreNav;
    return frame::SidebarSection::SmartViews;
}

std::string_view sectionName(frame::SidebarSection section) {
    switch (section) {
    case frame::SidebarSection::System:
        return "system";
    case frame::SidebarSection::Saved:
        return "saved";
    case frame::SidebarSection::MoreNav:
        return "moreNav";
    // SmartViews, and any other section, ends up as "smartViews" below.
    default:
        break;
    }
    return "smartViews";
}

} // namespace

Sidebar::Sidebar(SidebarDeps deps)
    : d_(std::move(deps)), text_(d_.settings),
      collapse_(d_.engine, {.name = "sidebar.collapse"},
                [this](const frame::Event&) {
                    // Flips the current collapsed() value by writing its opposite into the
                    // appearance settings.
                    d_.settings.setAppearance({.sidebarCollapsed = !collapsed()});
                }),
      view_(d_.engine, {.name = "sidebar.view"},
            [this](const frame::Event& e) {
                // The page names the view by its text; anything else is not a view.
                if (auto view = frame::parseViewName(e.arg))
                    d_.ui.setActiveView(*view);
            }),
      split_(d_.engine, {.name = "sidebar.split"},
             [this](const frame::Event& e) {
                 // Switching to Inbox and clearing the label before setting the split makes
                 // inboxView true in render, so the chosen split item is marked active.
                 d_.ui.setActiveView(frame::ViewName::Inbox);
                 d_.ui.setActiveLabel(std::nullopt);
                 d_.ui.setActiveSplit(e.arg);
             }),
      section_(d_.engine, {.name = "sidebar.section"},
               [this](const frame::Event& e) { d_.ui.toggleSection(sectionOf(e.arg)); }),
      savedSearch_(d_.engine, {.name = "sidebar.saved-search"},
                   [this](const frame::Event& e) {
                       // Matches by id; if no saved search has that id, nothing changes. The query
                       // goes to the UI store and the id to the inbox, so the saved item shows as
                       // active.
                       for (const auto& search : d_.inbox.state().savedSearches)
                           if (search.id == e.arg) {
                               d_.ui.setActiveView(frame::ViewName::Inbox);
                               d_.ui.setSearchQuery(search.query);
                               d_.inbox.setActiveSavedSearch(search.id);
                           }
                   }),
      removeSavedSearch_(d_.engine, {.name = "sidebar.remove-saved-search"},
                         [this](const frame::Event& e) { d_.inbox.removeSavedSearch(e.arg); }),
      logout_(d_.engine, {.name = "shell.logout"}, [this](const frame::Event&) {
          // The logout callback is optional; when it is empty the button does nothing.
          if (d_.logout)
              d_.logout();
      }) {}

void Sidebar::drawItem(frame::Canvas& out, const Item& item) const {
    // Here folded means the whole sidebar is collapsed, not a single section.
    const bool folded = collapsed();
    out.open("button", {{"type", "button"},
                        {"class", item.active ? "nav-item active" : "nav-item"},
                        item.command->attribute(),
                        {"data-arg", item.arg},
                        {"title", item.tooltip.empty() ? item.label : item.tooltip},
                        {"aria-current", item.active ? "page" : nullptr},
                        {"aria-label", folded ? item.label : std::string()}});
    out.open("span", {{"class", "nav-icon"}, {"style", "color:" + std::string(item.colour)}});
    kit::icon(out, item.icon, {.size = 16});
    out.close("span");
    if (!folded)
        out.element("span", {{"class", "nav-label"}}, item.label);
    // The badge appears only for positive counts. Above 999 it is capped, so 1200 shows as "999+".
    // A collapsed sidebar gives it the extra nav-badge class.
    if (item.count > 0)
        out.element("span",
                    {{"class", std::string(folded ? "nav-count nav-badge" : "nav-count") +
                                   (item.countHighlighted ? " has-returned" : "")},
                     {"title", item.countTitle.empty() ? nullptr : item.countTitle.c_str()}},
                    item.count > 999 ? std::string("999+") : std::to_string(item.count));
    out.close("button");
}

void Sidebar::drawGroup(frame::Canvas& out, frame::SidebarSection section, std::string_view title,
                        const std::function<void()>& items) const {
    // Unlike collapsed(), this is the section's own fold state from the UI store.
    const bool folded = d_.ui.state().collapsedSections[section];
    out.open("div", {{"class", "nav-group"}, {"role", "group"}, {"aria-label", title}});
    // The title button exists only in the expanded sidebar. It sends sectionName(section), which
    // section_ maps back through sectionOf to toggle this group.
    if (!collapsed())
        out.element("button",
                    {{"type", "button"},
                     {"class", "nav-group-title"},
                     section_.attribute(),
                     {"data-arg", sectionName(section)},
                     {"aria-expanded", folded ? "false" : "true"}},
                    title);
    // Items are drawn when the section is open, or always in a collapsed sidebar, where there is
    // no title button to unfold them.
    if (!folded || collapsed())
        items();
    out.close("div");
}

void Sidebar::render(frame::Canvas& out) const {
    const auto& ui = d_.ui.state();
    const bool folded = collapsed();
    // The counts callback is optional; without it every count keeps its SidebarCounts default.
    const auto counts = d_.counts ? d_.counts() : SidebarCounts{};
    out.open("nav", {{"class", "sidebar"}, {"aria-label", "Navigatie"}});

    out.open("div", {{"class", "sidebar-brand"}});
    kit::logo(out, {.kind = folded ? kit::LogoKind::Mark : kit::LogoKind::Full,
                    .height = 26,
                    .className = "sidebar-logo"});
    // The tooltip names the action the button will take: expand when folded, collapse otherwise.
    const auto toggle =
        text_.t(folded ? frame::TextKey("sidebar.expand") : frame::TextKey("sidebar.collapse"));
    kit::button(out, {.label = "",
                      .command = &collapse_,
                      .kind = kit::ButtonKind::Ghost,
                      .icon = folded ? Icon::PanelLeftOpen : Icon::PanelLeftClose,
                      .tooltip = toggle,
                      .className = "sidebar-collapse"});
    out.close("div");

    out.open("div", {{"class", "sidebar-scroll"}});
    // True only for Inbox with no active label. Both split items need this plus a matching
    // activeSplitId to show as active.
    const bool inboxView = ui.activeView == frame::ViewName::Inbox && !ui.activeLabel;
    drawGroup(out, frame::SidebarSection::SmartViews, text_.t("sidebar.smartViews"), [&] {
        const auto inboxCount = std::to_string(counts.inboxUnread);
        const auto vipCount = std::to_string(counts.vipUnread);
        drawItem(out, {&split_, "split-important", Icon::Inbox, "#14b8a6", text_.t("sidebar.inbox"),
                       "", inboxView && ui.activeSplitId == "split-important", counts.inboxUnread,
                       text_.t("sidebar.inboxTooltip", {{"count", inboxCount}})});
        drawItem(out, {&split_, "split-vip", Icon::Star, "#ffb454", text_.t("sidebar.vip"), "",
                       inboxView && ui.activeSplitId == "split-vip", counts.vipUnread,
                       text_.t("sidebar.vipTooltip", {{"count", vipCount}})});
    });
    // The reminder group is drawn only when the counts say reminders are shown.
    if (counts.remindersShown)
        drawGroup(out, frame::SidebarSection::MoreNav, text_.t("sidebar.remindersAgenda"), [&] {
            const auto& r = counts.reminders;
            drawItem(out, {&view_, "reminders", Icon::Bell, "#f87171",
                           text_.t("sidebar.myReminders"), text_.t("sidebar.myRemindersTooltip"),
                           ui.activeView == frame::ViewName::Reminders, r.myThreadCount,
                           reminderCountTitle(r.myThreadCount, r.myReturnedCount, r.myPendingCount,
                                              "met reminder"),
                           r.myReturnedCount > 0});
            drawItem(out, {&view_, "reminders-waiting", Icon::Clock, "#f97316",
                           text_.t("sidebar.waitingReply"), text_.t("sidebar.waitingReplyTooltip"),
                           ui.activeView == frame::ViewName::RemindersWaiting, r.waitingThreadCount,
                           reminderCountTitle(r.waitingThreadCount, r.waitingReturnedCount,
                                              r.waitingPendingCount, "wacht op reactie"),
                           r.waitingReturnedCount > 0});
        });
    drawGroup(out, frame::SidebarSection::System, text_.t("sidebar.mailbox"), [&] {
        // Uses the view's own text as the arg, so view_'s parseViewName maps the click back to the
        // same view. An item is active when its view equals activeView.
        const auto item = [&](frame::ViewName view, Icon icon, std::string_view colour,
                              std::string label, std::string tooltip, int count = 0,
                              std::string countTitle = {}) {
            drawItem(out, {&view_, std::string(frame::viewNameText(view)), icon, colour,
                           std::move(label), std::move(tooltip), ui.activeView == view, count,
                           std::move(countTitle)});
        };
        item(frame::ViewName::Drafts, Icon::FilePen, "#9aa0ad", text_.t("sidebar.drafts"),
             text_.t("sidebar.draftsTooltip"), counts.drafts);
        item(frame::ViewName::Sent, Icon::Send, "var(--accent)", text_.t("sidebar.sent"),
             text_.t("sidebar.sentTooltip"));
        item(frame::ViewName::Archive, Icon::Check, "#4ade80", text_.t("sidebar.done"),
             text_.t("sidebar.doneTooltip"));
        const auto spamCount = std::to_string(counts.spam);
        // Chooses the singular text key for exactly one spam item and the plural key otherwise.
        item(frame::ViewName::Spam, Icon::CircleSlash, "#facc15", text_.t("sidebar.spam"),
             text_.t("sidebar.spamTooltip"), counts.spam,
             counts.spam == 1 ? text_.t("sidebar.spamCount", {{"count", spamCount}})
                              : text_.t("sidebar.spamCountPlural", {{"count", spamCount}}));
        item(frame::ViewName::Trash, Icon::Trash2, "#8a8e98", text_.t("sidebar.trash"),
             text_.t("sidebar.trashTooltip"));
    });
    const auto& saved = d_.inbox.state().savedSearches;
    if (!saved.empty())
        drawGroup(out, frame::SidebarSection::Saved, "Saved", [&] {
            for (const auto& search : saved) {
                out.open("div", {{"class", "nav-saved"}});
                // Saved items carry no count, so they never get a badge. They are active when
                // their id equals the inbox's activeSavedSearchId.
                drawItem(out, {&savedSearch_, search.id, Icon::Search, search.color, search.name,
                               "Zoekopdracht: " + search.query,
                               d_.inbox.state().activeSavedSearchId == search.id});
                // The remove button is left out in a collapsed sidebar.
                if (!folded)
                    kit::button(out, {.label = "",
                                      .command = &removeSavedSearch_,
                                      .arg = search.id,
                                      .kind = kit::ButtonKind::Ghost,
                                      .icon = Icon::X,
                                      .tooltip = "Verwijder",
                                      .className = "nav-saved-remove"});
                out.close("div");
            }
        });
    out.close("div");

    const auto& account = d_.accounts.activeAccount();
    out.open("div", {{"class", "sidebar-foot"}});
    kit::avatar(out, {.name = account.displayName,
                      .email = account.email,
                      .size = 28,
                      .colour = account.color,
                      .className = "sidebar-avatar"});
    if (!folded) {
        out.open("span", {{"class", "sidebar-account"}});
        // Uses the email as the shown name when the account has no display name.
        out.element("span", {{"class", "sidebar-account-name"}},
                    account.displayName.empty() ? account.email : account.displayName);
        out.element("span", {{"class", "sidebar-account-email"}}, account.email);
        out.close("span");
    }
    kit::button(out, {.label = "",
                      .command = &logout_,
                      .kind = kit::ButtonKind::Ghost,
                      .icon = Icon::LogOut,
                      .tooltip = text_.t("sidebar.logoutTitle"),
                      .className = "sidebar-logout"});
    out.close("div");
    out.close("nav");
}

} // namespace parvel::views
