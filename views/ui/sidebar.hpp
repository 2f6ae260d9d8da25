#pragma once
// The sidebar of the main window, top to bottom: the brand row with the collapse toggle, the
// smart views with their unread counts, the mailbox folders with theirs, the saved searches
// when there are any, and the signed-in mailbox with sign-out at the foot. Entries whose screens
// do not exist yet are not drawn. Collapsed, only the icons remain and counts become badges.

#include "frame/engine/engine.hpp"
#include "frame/engine/view.hpp"
#include "frame/kit/command.hpp"
#include "frame/settings/settings_store.hpp"
#include "frame/state/ui_store.hpp"
#include "frame/state/ui_text.hpp"
#include "mail/account_store.hpp"
#include "reminders/reminder_views.hpp"
#include "views/inbox_store.hpp"

#include <functional>

namespace parvel::views {

struct SidebarCounts {
    int inboxUnread = 0;
    int vipUnread = 0;
    int drafts = 0;
    int spam = 0;
    reminders::ReminderCounts reminders;
    bool remindersShown = false; // the run's reminders are wired in
};

// The title of a reminder entry's count: "3 threads · 1 reminder terug + 2 open" once some came
// back, else "3 threads met reminder" (or "wacht op reactie").
std::string reminderCountTitle(int threads, int returned, int pending, std::string_view otherwise);

struct SidebarDeps {
    frame::Engine& engine;
    frame::UiStore& ui;
    frame::SettingsStore& settings;
    mail::AccountStore& accounts;
    InboxStore& inbox;
    std::function<SidebarCounts()> counts;
    std::function<void()> logout;
};

class Sidebar final : public frame::View {
public:
    explicit Sidebar(SidebarDeps deps);
    void render(frame::Canvas& out) const override;
    bool collapsed() const { return d_.settings.state().appearance.sidebarCollapsed; }

private:
    struct Item;
    void drawItem(frame::Canvas& out, const Item& item) const;
    void drawGroup(frame::Canvas& out, frame::SidebarSection section, std::string_view title,
                   const std::function<void()>& items) const;

    SidebarDeps d_;
    frame::UiText text_;
    frame::kit::Command collapse_;
    frame::kit::Command view_;
    frame::kit::Command split_;
    frame::kit::Command section_;
    frame::kit::Command savedSearch_;
    frame::kit::Command removeSavedSearch_;
    frame::kit::Command logout_;
};

} // namespace parvel::views
