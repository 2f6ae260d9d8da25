#pragma once
// One run of the interface on one surface: owns the address, renders the screen into regions
// after every state change (once per loop turn), sends only what changed, and dispatches the
// client's events to named handlers. A handler or a screen that throws never takes it down.

#include "core/scheduler.hpp"
#include "core/task_scope.hpp"
#include "frame/engine/address.hpp"
#include "frame/engine/dialog.hpp"
#include "frame/engine/event.hpp"
#include "frame/engine/host_services.hpp"
#include "frame/engine/patch.hpp"
#include "frame/engine/protocol.hpp"
#include "frame/engine/region_diff.hpp"
#include "frame/engine/view.hpp"
#include "frame/locale/locale.hpp"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace parvel::frame {

class Engine;

// A handler registered for as long as this object lives: destroying or releasing it removes
// exactly that handler, and the one registered before it under the same name (if any) answers
// again. Safe to outlive the engine.
class HandlerRegistration {
public:
    HandlerRegistration() = default;
    ~HandlerRegistration() { release(); }
    HandlerRegistration(HandlerRegistration&& other) noexcept;
    HandlerRegistration& operator=(HandlerRegistration&& other) noexcept;
    HandlerRegistration(const HandlerRegistration&) = delete;
    HandlerRegistration& operator=(const HandlerRegistration&) = delete;

    void release();
    bool active() const { return !table_.expired(); }

    struct Table;

private:
    friend class Engine;
    HandlerRegistration(std::weak_ptr<Table> table, std::string name, std::uint64_t id)
        : table_(std::move(table)), name_(std::move(name)), id_(id) {}

    std::weak_ptr<Table> table_;
    std::string name_;
    std::uint64_t id_ = 0;
};

class Engine {
public:
    using SendFn = std::function<void(std::string message)>;
    using ScreenFn = std::function<void(RegionWriter&)>;
    using Handler = std::function<void(const Event&)>;

    Engine(core::Scheduler& scheduler, HostServices& host, SendFn send, Address address);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    core::Scheduler& scheduler() const { return scheduler_; }
    HostServices& host() const { return host_; }
    Surface surface() const { return host_.surface(); }

    // The function that draws the whole interface from state. Setting it schedules a render.
    void setScreen(ScreenFn screen);
    // Draws the whole interface from one root view; it must outlive the engine's use of it.
    void setRoot(const View& root);
    // Registers the handler for events named `name` until the returned handle goes. A later
    // registration of the same name answers while it lives; the earlier one answers again after.
    [[nodiscard]] HandlerRegistration handle(std::string name, Handler handler);
    // A handler for the engine's whole life (fixtures, the engine's own commands).
    void on(std::string name, Handler handler);
    // Whether any handler answers events named `name` now.
    bool handles(std::string_view name) const;
    // State changed: render once at the end of this loop turn, however often this is called.
    void invalidate();
    // Renders now and sends the patch if anything changed.
    void flush();

    // A message from the client other than hello (which starts a new run instead).
    void receive(const ClientMessage& message);
    void dispatch(const Event& event);

    // Queues a command for the client; it goes out with the next patch.
    void command(ClientCommand command);
    // Edits a controlled field, based on the last text the client reported for it.
    void editField(std::string bind, std::size_t start, std::size_t end, std::string text,
                   std::size_t selStart, std::size_t selEnd);
    // The client's sequence number of a controlled field's last reported edit.
    std::uint64_t fieldSeq(const std::string& bind) const;

    const Address& address() const { return address_; }
    // Changes the address; the client's address bar follows with the next patch.
    void setAddress(Address address, HistoryMode mode = HistoryMode::Replace);
    // The engine's own key bindings, below whatever the views on screen bind as they render.
    void setKeymap(Keymap keymap);
    void setTitle(std::string title);
    // Sets the document root's attributes and style properties; the client keeps them across
    // patches. Repeating the last set sends nothing.
    void setRootAttributes(RootAttributes root);
    // Sets one style property of the document root beside that set (the active mailbox's
    // colour). Repeating the current value sends nothing.
    void setRootProperty(std::string name, std::string value);

    // The language of what the engine draws itself (dialog buttons, the error card).
    void setLocale(Locale locale);
    Locale locale() const { return locale_; }

    // Shows an in-app dialog (after any already open); the callback gets the answer.
    void ask(DialogRequest request, DialogCallback callback);

    // Whether the error gate is shown, and with which message.
    bool failed() const { return failure_.has_value(); }
    const std::optional<std::string>& failure() const { return failure_; }

private:
    void renderInto(Patch& patch);
    RootAttributes& pendingRoot();
    bool renderScreen(std::vector<Region>& out, Keymap& keymap);
    void appendDialogRegion(std::vector<Region>& out) const;
    void runHandler(const std::string& name, const Handler& handler, const Event& event);
    void openUrl(std::string url);
    void answerDialog(DialogOutcome outcome);
    void registerBuiltins();

    core::Scheduler& scheduler_;
    HostServices& host_;
    SendFn send_;
    Address address_;
    ScreenFn screen_;
    std::shared_ptr<HandlerRegistration::Table> handlers_;
    Keymap baseKeymap_;
    std::optional<Keymap> sentKeymap_;
    RegionDiff diff_;
    Patch pending_;
    std::string title_; // the last title sent or pending
    std::map<std::string, std::uint64_t, std::less<>> fieldSeqs_;
    std::optional<std::string> failure_;
    std::optional<RootAttributes> root_;
    std::map<std::string, std::string, std::less<>> rootProperties_;
    struct OpenDialog {
        DialogRequest request;
        DialogCallback callback;
    };
    std::deque<OpenDialog> dialogs_;
    std::string dialogValue_;
    std::uint64_t dialogSerial_ = 0;
    Locale locale_ = Locale::Nl;
    bool renderQueued_ = false;
    core::TaskScope tasks_; // last: posted renders never reach an engine that is gone
};

} // namespace parvel::frame
