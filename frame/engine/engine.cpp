/*
 * Drives one interface run: a screen function writes named regions, a differ turns them into a
 * Patch, and send_ ships it encoded. State changes (commands, address, title, root attributes,
 * dialogs) go into pending_ and call invalidate, which folds any number of them into one flush
 * posted on the scheduler. Client events reach the named handlers through dispatch. The handler
 * table is shared with HandlerRegistration objects, which drop their entry when released. A render
 * exception sets failure_; after that only the error card is drawn and only the reload command is
 * handled.
 */
#include "frame/engine/engine.hpp"

#include "core/text.hpp"

#include "core/html_builder.hpp"
#include "core/log.hpp"
#include "frame/engine/error_gate.hpp"
#include "frame/kit/components.hpp"
#include "frame/locale/translate.hpp"

#include <algorithm>
#include <exception>

// GCC 12 reports moves of std::variant<…, empty struct> as reading uninitialised strings
// (a known false positive of its variant inlining); the code is sound, so silence it here only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace parvel::frame {
namespace {

// These names serve as the dialog's region and as the commands and bind its controls use. The
// prompt field's data-keys string spells the two command names out by hand and has to match them.
constexpr std::string_view kDialogRegion = "dialog";
constexpr std::string_view kDialogAccept = "dialog.ok";
constexpr std::string_view kDialogDecline = "dialog.cancel";
constexpr std::string_view kDialogField = "dialog.value";

std::string renderDialog(const DialogRequest& r, std::uint64_t serial, Locale locale) {
    core::HtmlBuilder b(512 + r.message.size());
    // The serial changes for each shown dialog, so two consecutive dialogs with the same text
    // still render different html.
    const auto id = "dialog-" + std::to_string(serial);
    // Escape declines in every kind, including an alert, whose only button accepts.
    const std::string keys = "Escape:" + std::string(kDialogDecline);
    {
        kit::Modal modal(b, {.id = id,
                             .role = "alertdialog",
                             .keys = keys,
                             .className = "dialog",
                             .backdropClass = "dialog-backdrop"});
        b.element("p", {{"class", "dialog-message"}}, r.message);
        if (r.kind == DialogKind::Prompt) {
            b.voidElement("input", {{"class", "dialog-field"},
                                    {"type", "text"},
                                    {"data-bind", kDialogField},
                                    {"data-keys", "Enter:dialog.ok;Escape:dialog.cancel"},
                                    {"value", r.defaultValue}});
        }
        b.open("div", {{"class", "dialog-actions"}});
        const std::string decline =
            r.declineLabel.empty() ? translate("common.cancel", {}, locale) : r.declineLabel;
        if (r.kind != DialogKind::Alert) {
            b.element(
                "button",
                {{"type", "button"}, {"class", "dialog-decline"}, {"data-cmd", kDialogDecline}},
                decline);
        }
        b.element("button",
                  {{"type", "button"}, {"class", "dialog-accept"}, {"data-cmd", kDialogAccept}},
                  r.acceptLabel);
        b.close("div");
    }
    return b.take();
}

// Overwrites the value in place when the name is already listed, so each name appears once and
// keeps its first position.
void setProperty(std::vector<std::pair<std::string, std::string>>& properties,
                 const std::string& name, const std::string& value) {
    for (auto& [existing, current] : properties) {
        if (existing == name) {
            current = value;
            return;
        }
    }
    properties.emplace_back(name, value);
}

} // namespace

// Per name, the live handlers in registration order; the last one answers. Entries with id 0
// are the permanent ones of Engine::on.
struct HandlerRegistration::Table {
    struct Entry {
        std::uint64_t id;
        Engine::Handler handler;
    };
    std::map<std::string, std::vector<Entry>, std::less<>> byName;
    std::uint64_t nextId = 1;

    // The newest registration wins: handle appends, while on inserts its permanent entry at the
    // front, so a scoped handler shadows it until released.
    const Engine::Handler* find(std::string_view name) const {
        auto it = byName.find(name);
        return it == byName.end() || it->second.empty() ? nullptr : &it->second.back().handler;
    }
    // Drops the name once its last entry is gone, so find and handles then report it as unhandled.
    void remove(const std::string& name, std::uint64_t id) {
        auto it = byName.find(name);
        if (it == byName.end())
            return;
        std::erase_if(it->second, [id](const Entry& e) { return e.id == id; });
        if (it->second.empty())
            byName.erase(it);
    }
};

HandlerRegistration::HandlerRegistration(HandlerRegistration&& other) noexcept
    : table_(std::move(other.table_)), name_(std::move(other.name_)), id_(other.id_) {
    // Emptying the source makes a later release on it do nothing, so only this object removes the
    // entry.
    other.table_.reset();
}

HandlerRegistration& HandlerRegistration::operator=(HandlerRegistration&& other) noexcept {
    if (this != &other) {
        // The entry this object held so far is removed before it takes over the other's.
        release();
        table_ = std::move(other.table_);
        name_ = std::move(other.name_);
        id_ = other.id_;
        other.table_.reset();
    }
    return *this;
}

void HandlerRegistration::release() {
    // The table is held weakly: once it is gone, releasing does nothing.
    if (auto table = table_.lock())
        table->remove(name_, id_);
    table_.reset();
}

Engine::Engine(core::Scheduler& scheduler, HostServices& host, SendFn send, Address address)
    : scheduler_(scheduler), host_(host), send_(std::move(send)), address_(std::move(address)),
      handlers_(std::make_shared<HandlerRegistration::Table>()) {
    // Builtins go in through on, so a screen can shadow any of them with handle.
    registerBuiltins();
}

Engine::~Engine() = default;

void Engine::registerBuiltins() {
    // "Herladen" restarts the interface the way a page reload does: the surface loads the page
    // again and its hello starts a fresh run.
    on(std::string(kReloadCommand), [this](const Event&) { command(ReloadCommand{}); });
    on(std::string(kDialogAccept), [this](const Event&) { answerDialog(DialogOutcome::Accepted); });
    on(std::string(kDialogDecline),
       [this](const Event&) { answerDialog(DialogOutcome::Declined); });
    on(std::string(kDialogField),
       [this](const Event& e) { dialogValue_ = e.field("value").value_or(""); });
}

void Engine::setScreen(ScreenFn screen) {
    screen_ = std::move(screen);
    invalidate();
}

void Engine::setRoot(const View& root) {
    // The lambda keeps a reference to `root`, which must outlive this screen.
    setScreen([&root](RegionWriter& out) { out.view("root", root); });
}

HandlerRegistration Engine::handle(std::string name, Handler handler) {
    // Ids start at 1 because 0 marks the permanent entries of on.
    const auto id = handlers_->nextId++;
    handlers_->byName[name].push_back({id, std::move(handler)});
    return HandlerRegistration(handlers_, std::move(name), id);
}

void Engine::on(std::string name, Handler handler) {
    auto& entries = handlers_->byName[std::move(name)];
    auto permanent =
        std::find_if(entries.begin(), entries.end(),
                     [](const HandlerRegistration::Table::Entry& e) { return e.id == 0; });
    // A second call for the same name replaces the permanent handler rather than adding another.
    if (permanent != entries.end())
        permanent->handler = std::move(handler);
    else
        entries.insert(entries.begin(), {0, std::move(handler)});
}

bool Engine::handles(std::string_view name) const {
    return handlers_->find(name) != nullptr;
}

void Engine::invalidate() {
    // Any number of calls before the posted task runs lead to a single flush.
    if (renderQueued_)
        return;
    renderQueued_ = true;
    scheduler_.post(tasks_.guard([this] { flush(); }));
}

void Engine::flush() {
    // Cleared first so that an invalidate made during this render schedules a further flush.
    // pending_ is emptied now, so commands queued while rendering travel in that next patch.
    renderQueued_ = false;
    Patch patch = std::move(pending_);
    pending_ = Patch{};
    renderInto(patch);
    // Nothing changed and nothing is pending, so no message is sent.
    if (patch.empty())
        return;
    send_(encodePatch(patch));
}

void Engine::renderInto(Patch& patch) {
    std::vector<Region> regions;
    Keymap keymap;
    // While failure_ is set the screen is not called at all.
    const bool broke = !failure_ && !renderScreen(regions, keymap);
    // The gate replaces the whole window; keys must no longer reach the broken screen.
    if (broke || keymap != sentKeymap_) {
        sentKeymap_ = keymap;
        patch.keymap = std::move(keymap);
    }
    if (failure_) {
        regions.clear();
        // The screen's regions are dropped, and the error card is the only region handed to the
        // diff.
        regions.push_back({std::string(kErrorRegion), renderErrorCard(*failure_), {}, {}});
    } else {
        appendDialogRegion(regions);
    }
    diff_.diff(std::move(regions), patch);
}

bool Engine::renderScreen(std::vector<Region>& out, Keymap& keymap) {
    if (!screen_) {
        // Without a screen no regions are drawn and only the base keymap applies.
        keymap = baseKeymap_;
        return true;
    }
    RegionWriter writer;
    try {
        screen_(writer);
    } catch (...) {
        // Recording the failure here makes renderInto switch to the error card in this same
        // render.
        failure_ = core::describeException(std::current_exception());
        logRenderFailure(*failure_, writer.where());
        return false;
    }
    out = std::move(writer.regions());
    // The screen's keys are composed with the base keymap set through setKeymap.
    keymap = writer.keys().compose(baseKeymap_);
    return true;
}

void Engine::appendDialogRegion(std::vector<Region>& out) const {
    // Always present (empty when closed) so opening a dialog changes one region, not the layout.
    std::string html;
    // Only the front dialog of the queue is drawn; the rest wait.
    if (!dialogs_.empty())
        html = renderDialog(dialogs_.front().request, dialogSerial_, locale_);
    out.push_back({std::string(kDialogRegion), std::move(html), {}, {}});
}

void Engine::receive(const ClientMessage& message) {
    if (const auto* e = std::get_if<EventMessage>(&message)) {
        dispatch(e->event);
    } else if (const auto* o = std::get_if<OpenUrlMessage>(&message)) {
        openUrl(o->url);
    } else if (const auto* bad = std::get_if<InvalidMessage>(&message)) {
        core::logWarn("onleesbaar bericht van de weergave genegeerd: " + bad->reason);
    }
}

void Engine::dispatch(const Event& event) {
    if (event.kind == EventKind::Input || event.kind == EventKind::Change) {
        // The last seq per bind becomes the base of later edits from editField. A negative or
        // missing seq leaves the stored one as it is.
        if (auto seq = event.number("seq"); seq && *seq >= 0)
            fieldSeqs_[event.name] = static_cast<std::uint64_t>(*seq);
    }
    if (event.kind == EventKind::Address) {
        // The address is taken over before the failure check, so it stays current even behind the
        // error card.
        if (auto url = event.field("url"))
            address_ = Address::parse(*url);
    }
    // Behind the error card only the reload button is live.
    if (failure_ && event.name != kReloadCommand)
        return;
    const Handler* handler = handlers_->find(event.name);
    if (!handler) {
        // Address and focus events without a handler are not logged. A render still follows either
        // way.
        if (event.kind != EventKind::Address && event.kind != EventKind::Focus)
            core::logWarn("geen handler voor \"" + event.name + "\"");
        invalidate();
        return;
    }
    // A copy: the handler may end its own registration (a view closing itself).
    const Handler running = *handler;
    runHandler(event.name, running, event);
    invalidate();
}

void Engine::runHandler(const std::string& name, const Handler& handler, const Event& event) {
    try {
        // A throwing handler is only logged. Unlike a render failure, it does not bring up the
        // error card.
        handler(event);
    } catch (...) {
        core::logError("handler \"" + name +
                       "\" faalde: " + core::describeException(std::current_exception()));
    }
}

void Engine::command(ClientCommand c) {
    pending_.commands.emplace_back(std::move(c));
    invalidate();
}

void Engine::editField(std::string bind, std::size_t start, std::size_t end, std::string text,
                       std::size_t selStart, std::size_t selEnd) {
    // The base is 0 when the field has never reported a seq.
    auto base = fieldSeq(bind);
    command(FieldEdit{std::move(bind), base, start, end, std::move(text), selStart, selEnd});
}

std::uint64_t Engine::fieldSeq(const std::string& bind) const {
    auto it = fieldSeqs_.find(bind);
    return it == fieldSeqs_.end() ? 0 : it->second;
}

void Engine::setAddress(Address address, HistoryMode mode) {
    // An identical address is dropped only for Replace; a Push of it is still sent.
    if (address == address_ && mode == HistoryMode::Replace)
        return;
    // address_ changes at once, so reads and later comparisons see the new address before the
    // patch goes out.
    address_ = address;
    pending_.address = AddressUpdate{std::move(address), mode};
    invalidate();
}

void Engine::setKeymap(Keymap keymap) {
    baseKeymap_ = std::move(keymap);
    invalidate();
}

void Engine::setTitle(std::string title) {
    // Several owners set the title (the start, the unread count): only a change travels.
    if (title == title_)
        return;
    title_ = title;
    pending_.title = std::move(title);
    invalidate();
}

// The root changes of one loop turn travel in one patch; the client applies each name it gets
// and keeps the rest, so changes from several owners merge here instead of replacing each other.
RootAttributes& Engine::pendingRoot() {
    return pending_.root ? *pending_.root : pending_.root.emplace();
}

void Engine::setRootAttributes(RootAttributes root) {
    if (root_ == root)
        return;
    root_ = root;
    // Attributes replace the pending set wholesale. Properties merge by name into whatever
    // setRootProperty already queued.
    RootAttributes& pending = pendingRoot();
    pending.attributes = root.attributes;
    for (const auto& [name, value] : root.properties)
        setProperty(pending.properties, name, value);
    invalidate();
}

void Engine::setRootProperty(std::string name, std::string value) {
    auto known = rootProperties_.find(name);
    // rootProperties_ remembers the last value per name, so setting the same value twice sends
    // nothing.
    if (known != rootProperties_.end() && known->second == value)
        return;
    setProperty(pendingRoot().properties, name, value);
    rootProperties_.insert_or_assign(std::move(name), std::move(value));
    invalidate();
}

void Engine::setLocale(Locale locale) {
    if (locale == locale_)
        return;
    locale_ = locale;
    // The re-render picks up the new locale, for instance in the dialog's decline label.
    invalidate();
}

void Engine::ask(DialogRequest request, DialogCallback callback) {
    bool first = dialogs_.empty();
    dialogs_.push_back({std::move(request), std::move(callback)});
    // Only a dialog that becomes visible gets a new serial, a fresh field value and focus. Later
    // ones wait in the queue until answerDialog reaches them.
    if (first) {
        ++dialogSerial_;
        dialogValue_ = dialogs_.front().request.defaultValue;
        // The selector matches the prompt field or else the accept button. Focus is retried for
        // two frames while the dialog is still being laid out.
        command(FocusCommand{".dialog-field, .dialog-accept", SelectMode::All, 2, core::Millis{0}});
    }
    invalidate();
}

void Engine::answerDialog(DialogOutcome outcome) {
    if (dialogs_.empty())
        return;
    // The dialog leaves the queue before its callback runs. A callback that calls ask therefore
    // shows the new dialog at once when nothing else is queued.
    auto open = std::move(dialogs_.front());
    dialogs_.pop_front();
    // Only an accepted answer carries the field's value; a declined one carries an empty string.
    DialogAnswer answer{outcome, outcome == DialogOutcome::Accepted ? dialogValue_ : std::string()};
    if (!dialogs_.empty()) {
        ++dialogSerial_;
        dialogValue_ = dialogs_.front().request.defaultValue;
        command(FocusCommand{".dialog-field, .dialog-accept", SelectMode::All, 2, core::Millis{0}});
    }
    // The callback runs through runHandler, so an exception is only logged. No invalidate is made
    // here, since dispatch makes one after the builtin handler returns.
    if (open.callback)
        runHandler(
            "dialog", [&](const Event&) { open.callback(answer); }, Event{});
}

void Engine::openUrl(std::string url) {
    // Bridge failures are caught where the call is made; the interface goes on.
    core::spawn(host_.openUrl(std::move(url)), [](std::exception_ptr error) {
        core::logWarn("openUrl geweigerd: " + core::describeException(error));
    });
}

} // namespace parvel::frame
