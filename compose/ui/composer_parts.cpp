/*
 * Shared building blocks for the modal and inline composers. One group draws onto a frame::Canvas:
 * the body island, attachment tiles, file picker, send-later row, save state and footer. Another
 * group turns page events and settings into attachments, the sender identity, preset times and
 * draft ids. Files arrive from the page as JSON, become ComposeAttachment values through
 * attachmentFromEvent, and leave through storedFiles when a draft is kept. DraftKeeper links a
 * composer to the draft repository: edited() arms a timer, saveNow() asks the composer's Build
 * callback for a Draft and stores it with its files, and drop() removes it again.
 */
#include "compose/ui/composer_parts.hpp"

#include "compose/local_drafts.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "frame/kit/components.hpp"
#include "frame/kit/icon.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <cstdio>

namespace parvel::compose::ui {
namespace {

namespace kit = frame::kit;
using frame::dutch;

// Gives YYYY-MM-DDTHH:MM, the value form a datetime-local input takes; GLib hands back a newly
// allocated string, so it is copied and then freed.
std::string localField(GDateTime* t) {
    char* text = g_date_time_format(t, "%Y-%m-%dT%H:%M");
    std::string out(text);
    g_free(text);
    return out;
}

// `days` after today at `hour`:00, local time.
std::string localDayAt(core::Instant now, int days, int hour) {
    // Whole seconds since the epoch; the milliseconds are dropped by integer division.
    GDateTime* current = g_date_time_new_from_unix_local(core::epochMillis(now) / 1000);
    GDateTime* day = g_date_time_add_days(current, days);
    // Building a new local time from the shifted date's year, month and day sets it to exactly
    // hour:00:00, so 14:37 plus one day at hour 9 becomes 09:00 the next day.
    GDateTime* at = g_date_time_new_local(g_date_time_get_year(day), g_date_time_get_month(day),
                                          g_date_time_get_day_of_month(day), hour, 0, 0);
    auto out = localField(at);
    g_date_time_unref(at);
    g_date_time_unref(day);
    // All three GLib references are released after the text is copied out.
    g_date_time_unref(current);
    return out;
}

} // namespace

// Clean maps to an empty view, so the status span is still drawn but says nothing.
std::string_view saveStateText(SaveState state) {
    switch (state) {
    case SaveState::Clean:
        return {};
    case SaveState::Unsaved:
        return dutch("Opslaan…").text;
    case SaveState::Saved:
        return dutch("Opgeslagen").text;
    case SaveState::Failed:
        return dutch("Opslaan mislukt — je tekst staat nog hier").text;
    }
    return {};
}

void drawSaveState(frame::Canvas& out, SaveState state) {
    // Indexed by the enum's numeric value, so this array must keep the declared order Clean,
    // Unsaved, Saved, Failed.
    static constexpr const char* names[] = {"clean", "unsaved", "saved", "failed"};
    out.element("span",
                {{"class", "composer-save-state"},
                 {"data-save-state", names[static_cast<int>(state)]},
                 {"role", "status"},
                 {"aria-live", "polite"}},
                saveStateText(state));
}

void drawBodyField(frame::Canvas& out, const BodyFieldOptions& o) {
    // The textarea sits in a block keyed by o.key; the seed is only the starting text, and later
    // text lives in the bound field.
    out.beginBlock(o.key);
    out.element("textarea",
                {{"id", o.key},
                 {"class", "k-input composer-body"},
                 {"data-island", ""},
                 {"data-bind", o.bound ? std::string_view(o.bound->name()) : std::string_view()},
                 {"placeholder", o.placeholder},
                 {"aria-label", o.label},
                 {"spellcheck", "true"},
                 o.keys.empty() ? core::HtmlAttribute("data-keys", nullptr)
                                : core::HtmlAttribute("data-keys", o.keys)},
                o.seed);
    out.endBlock();
}

// Below 1024 the exact byte count is shown; kilobytes round up, so 1025 bytes gives (1025 + 1023)
// / 1024 = 2 KB.
std::string fileSizeLabel(long long bytes) {
    char text[32];
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    if (bytes < 1024 * 1024) {
        std::snprintf(text, sizeof text, "%lld KB", (bytes + 1023) / 1024);
        return text;
    }
    // Megabytes use one decimal: 1468006 bytes is 1.4 MB before the separator swap below.
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    std::string out(text);
    // The point becomes a comma to match the Dutch interface, so 1.4 becomes 1,4 MB.
    for (auto& c : out)
        if (c == '.')
            c = ',';
    return out;
}

void drawAttachmentTiles(frame::Canvas& out, const std::vector<ComposeAttachment>& attachments,
                         const kit::Command& remove) {
    if (attachments.empty())
        return;
    out.open("div", {{"class", "composer-attachments"}});
    const auto count = attachments.size();
    // One file reads "1 bijlage", any other count reads e.g. "3 bijlagen".
    out.element("span", {{"class", "composer-attachments-count"}},
                std::to_string(count) + (count == 1 ? " bijlage" : " bijlagen"));
    out.open("ul", {{"class", "composer-attachment-tiles"}});
    for (const auto& a : attachments) {
        const auto size = fileSizeLabel(a.sizeBytes);
        out.open("li",
                 {{"class", "composer-attachment"}, {"data-key", a.id}, {"title", a.filename}});
        kit::icon(out, kit::Icon::Paperclip, {.size = 14});
        out.element("span", {{"class", "composer-attachment-name"}}, a.filename);
        out.element("span", {{"class", "composer-attachment-size"}}, size);
        // The attachment id is the command's argument; removal handlers match attachments by this
        // id.
        kit::button(out, {.label = {},
                          .command = &remove,
                          .arg = a.id,
                          .kind = kit::ButtonKind::Ghost,
                          .icon = kit::Icon::X,
                          .tooltip = "Verwijder " + a.filename,
                          .className = "composer-attachment-remove"});
        out.close("li");
    }
    out.close("ul");
    out.close("div");
}

void drawAttachButton(frame::Canvas& out, const kit::Command& attach, std::string_view id) {
    // The file input sits inside a label, so per HTML label behaviour a click anywhere on the
    // label opens the file picker.
    out.open("label", {{"class", "k-button k-button-ghost composer-attach"},
                       {"title", dutch("Bijlage toevoegen").text}});
    kit::icon(out, kit::Icon::Paperclip, {.size = 16});
    out.element("span", {{"class", "composer-attach-label"}}, dutch("Bijlage").text);
    // multiple lets one pick hand over several files; data-files names the command that receives
    // them.
    out.voidElement("input", {{"type", "file"},
                              {"id", id},
                              {"multiple", ""},
                              {"class", "composer-file-input"},
                              {"data-files", attach.name()}});
    out.close("label");
}

bool addHandedFile(std::string_view arg, int& lastId, std::vector<ComposeAttachment>& attachments,
                   frame::ToastStore& toasts) {
    // lastId is raised before parsing, so a failed file still uses up its number: with lastId 2
    // this attempt gets att-3 and the next one att-4.
    auto file = attachmentFromEvent(arg, "att-" + std::to_string(++lastId));
    if (!file) {
        toasts.push({.message = "Bijlage kon niet worden gelezen — probeer opnieuw",
                     .durationMs = kAttachmentToast});
        return false;
    }
    attachments.push_back(std::move(*file));
    return true;
}

std::optional<ComposeAttachment> attachmentFromEvent(std::string_view arg, std::string_view id) {
    // With exceptions off, bad JSON parses to a discarded value that is not an object, so
    // malformed input returns nullopt instead of throwing.
    const auto parsed = nlohmann::json::parse(arg, nullptr, false);
    if (!parsed.is_object())
        return std::nullopt;
    // Reads a string member, giving an empty string when the key is absent or holds another type.
    const auto text = [&](const char* key) {
        const auto it = parsed.find(key);
        return it != parsed.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    ComposeAttachment a;
    a.id = std::string(id);
    a.filename = text("name");
    a.mimeType = text("type");
    const auto dataUrl = text("dataUrl");
    // A file needs a name and a payload in data-address form; the page's type is optional.
    if (a.filename.empty() || !dataUrl.starts_with("data:"))
        return std::nullopt;
    const auto comma = dataUrl.find(',');
    if (comma == std::string::npos)
        return std::nullopt;
    // The size is computed from the base64 text after the first comma, not read from the event.
    a.sizeBytes = base64DecodedSize(std::string_view(dataUrl).substr(comma + 1));
    // A file without a type is stored as generic binary data.
    if (a.mimeType.empty())
        a.mimeType = "application/octet-stream";
    a.dataUrl = dataUrl;
    return a;
}

std::string presetTonight(core::Instant now) {
    GDateTime* current = g_date_time_new_from_unix_local(core::epochMillis(now) / 1000);
    // From 20:00 onwards tonight has passed, so the preset moves to 20:00 the next day; at 19:59
    // it stays today.
    const bool passed = g_date_time_get_hour(current) >= 20;
    g_date_time_unref(current);
    return localDayAt(now, passed ? 1 : 0, 20);
}

std::string presetTomorrowMorning(core::Instant now) {
    return localDayAt(now, 1, 9);
}

std::string presetMonday(core::Instant now) {
    GDateTime* current = g_date_time_new_from_unix_local(core::epochMillis(now) / 1000);
    // Monday is 1 and Sunday 7, so Wednesday (3) gives 8 - 3 = 5 days ahead, and on a Monday it
    // gives 7, meaning next week's Monday rather than today.
    const int weekday = g_date_time_get_day_of_week(current); // 1 = Monday
    g_date_time_unref(current);
    return localDayAt(now, 8 - weekday, 9);
}

void drawComposerFooter(frame::Canvas& out, const ComposerFooter& f) {
    namespace kit = frame::kit;
    out.open("footer", {{"class", "composer-footer"}});
    // f.attach is dereferenced, so every footer must supply an attach command.
    drawAttachButton(out, *f.attach, f.filesId);
    kit::button(out, {.label = {},
                      .command = f.toggleSendLater,
                      .kind = f.sendLaterOpen ? kit::ButtonKind::Secondary : kit::ButtonKind::Ghost,
                      .icon = kit::Icon::Clock,
                      .tooltip = frame::dutch("Later versturen").text,
                      .className = "composer-send-later-toggle"});
    out.element("span", {{"class", "composer-hint"}}, f.hint);
    kit::button(out, {.label = frame::dutch("Annuleer").text,
                      .command = f.cancel,
                      .kind = kit::ButtonKind::Ghost,
                      .className = "composer-cancel"});
    // The label reads "Plan in" once a send-later time is set; the button shows busy while sending
    // and is disabled when sending is not allowed.
    kit::button(out,
                {.label = f.planned ? frame::dutch("Plan in").text : frame::dutch("Verstuur").text,
                 .command = f.send,
                 .kind = kit::ButtonKind::Primary,
                 .icon = kit::Icon::Send,
                 .busy = f.sending,
                 .disabled = !f.canSend,
                 .className = "composer-send"});
    out.close("footer");
}

// Any other name, "clear" included, yields an empty string, which empties the send-later field
// when assigned to it.
std::string presetValue(std::string_view preset, core::Instant now) {
    if (preset == "tonight")
        return presetTonight(now);
    if (preset == "tomorrow")
        return presetTomorrowMorning(now);
    if (preset == "monday")
        return presetMonday(now);
    return {};
}

void drawSendLaterRow(frame::Canvas& out, const SendLaterRow& row) {
    out.open("div", {{"class", "composer-send-later"}, {"role", "group"}});
    out.element("span", {{"class", "composer-send-later-label"}}, dutch("Verstuur op:").text);
    out.voidElement("input", {{"type", "datetime-local"},
                              {"class", "k-input composer-send-later-at"},
                              {"data-bind", row.field->name()},
                              {"value", row.field->value()},
                              {"aria-label", dutch("Verstuur op").text},
                              {"title", dutch("Kies datum & tijd").text}});
    // All three presets share one command and differ only in their argument.
    const kit::Segment presets[] = {{"tonight", dutch("Vanavond 20:00").text},
                                    {"tomorrow", dutch("Morgen 9:00").text},
                                    {"monday", dutch("Maandag 9:00").text}};
    for (const auto& p : presets)
        kit::button(out, {.label = p.label,
                          .command = row.preset,
                          .arg = p.value,
                          .kind = kit::ButtonKind::Ghost,
                          .className = "composer-send-later-preset"});
    // "Wis" appears only while a time is set and sends the argument "clear".
    if (!row.field->value().empty())
        kit::button(out, {.label = dutch("Wis").text,
                          .command = row.preset,
                          .arg = "clear",
                          .kind = kit::ButtonKind::Ghost,
                          .className = "composer-send-later-clear"});
    out.close("div");
}

Sender currentSender(const mail::AccountStore& accounts, const frame::SettingsStore& settings) {
    const auto& account = accounts.activeAccount();
    Sender s;
    s.accountId = account.id;
    // The account's own address wins, and settings fill in only when it is empty; for the display
    // name it is the other way round, and a name set in settings overrides the account's.
    s.address = account.email.empty() ? settings.state().account.email : account.email;
    s.displayName = settings.state().account.displayName.empty()
                        ? account.displayName
                        : settings.state().account.displayName;
    s.linked = account.isLinked();
    s.outlook = account.providerType == mail::AccountProviderType::Outlook;
    return s;
}

std::optional<Signature> currentSignature(const frame::SettingsStore& settings,
                                          const Sender& sender) {
    return chooseSignature(settings.state().account, sender.accountId);
}

core::Millis undoDelayOf(const frame::SettingsStore& settings) {
    return clampUndoDelay(settings.state().compose.undoSendMs);
}

StoredFiles storedFiles(const std::vector<ComposeAttachment>& attachments) {
    StoredFiles files;
    if (attachments.empty())
        return files;
    // Every kept file is then marked as a real attachment, not inline.
    auto prepared = prepareAttachments(attachments, nullptr);
    files.contents = std::move(*prepared.sendOptions.serializedAttachments);
    files.metas = std::move(prepared.metas);
    for (auto& meta : files.metas)
        meta.isInline = false;
    return files;
}

std::string newDraftId(core::Instant now) {
    // The id is "draft-", the epoch milliseconds, "-", then six characters drawn from these 36;
    // g_random_int_range excludes its upper bound, so each index lies in 0..35.
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string id = "draft-" + std::to_string(core::epochMillis(now)) + "-";
    for (int i = 0; i < 6; ++i)
        id += digits[g_random_int_range(0, 36)];
    return id;
}

} // namespace parvel::compose::ui

namespace parvel::compose::ui {

DraftKeeper::DraftKeeper(ComposerDeps& deps, Build build,
                         const std::vector<ComposeAttachment>& files)
    : d_(deps), build_(std::move(build)), files_(files) {
    // Registered only when a hold hook is given; the subscription is kept in restartHold_, and
    // while the state is Unsaved the callback returns a reason and a restart waits.
    if (d_.holdRestart)
        restartHold_ = d_.holdRestart([this]() -> std::optional<std::string> {
            if (state_ == SaveState::Unsaved)
                return std::string("Een mail wordt nog geschreven");
            return std::nullopt;
        });
}

DraftKeeper::~DraftKeeper() {
    // What was typed since the last save is kept, as closing the composer would.
    if (state_ == SaveState::Unsaved)
        saveNow();
}

void DraftKeeper::start(std::string draftId, bool stored) {
    // Cancelling first keeps a timer from the previous session from saving into the new draft id.
    timer_.cancel();
    id_ = std::move(draftId);
    stored_ = stored;
    // A draft that already exists starts as Saved, and a new one as Clean.
    state_ = stored ? SaveState::Saved : SaveState::Clean;
}

const std::string& DraftKeeper::ensureId() {
    // The id is made only when first needed, from the scheduler's clock.
    if (id_.empty())
        id_ = newDraftId(d_.engine.scheduler().now());
    return id_;
}

void DraftKeeper::edited() {
    const bool wasShown = state_ == SaveState::Unsaved;
    state_ = SaveState::Unsaved;
    // Each edit replaces the timer, which per the class contract restarts the pause: edits at 0 ms
    // and 500 ms lead to one save at about 1300 ms.
    timer_ = d_.engine.scheduler().after(kAutosaveDelay, [this] { saveNow(); });
    // The state line changes once per pause, not on every keystroke.
    if (!wasShown)
        d_.engine.invalidate();
}

void DraftKeeper::saveNow() {
    timer_.cancel();
    try {
        // An empty build means nothing is worth keeping, so any draft this session already stored
        // is removed instead.
        auto draft = build_();
        if (!draft) {
            drop();
            return;
        }
        draft->id = ensureId();
        draft->lastSavedAt = core::toIsoString(d_.engine.scheduler().now());
        StoredFiles files;
        // A file that cannot be stored is only logged; the draft is still saved, without files.
        try {
            files = storedFiles(files_);
        } catch (const AttachmentError& error) {
            core::logError(std::string("[composer] bijlagen niet bewaard: ") + error.what());
        }
        draft->attachments = files.metas;
        saveDraft(d_.drafts, d_.attachments, std::move(*draft), files.contents);
        stored_ = true;
        state_ = SaveState::Saved;
    } catch (const std::exception& error) {
        core::logError(std::string("[composer] concept niet opgeslagen: ") + error.what());
        state_ = SaveState::Failed;
    }
    d_.engine.invalidate();
}

void DraftKeeper::drop() {
    timer_.cancel();
    // Removal happens only when this session stored the draft and the repository still has it.
    if (stored_ && d_.drafts.get(id_))
        d_.drafts.remove(id_);
    stored_ = false;
    state_ = SaveState::Clean;
    d_.engine.invalidate();
}

} // namespace parvel::compose::ui
