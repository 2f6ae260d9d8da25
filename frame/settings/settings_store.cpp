/*
 * Keeps the user's preferences in `state_`, loads them once at construction and writes them back
 * after every change. `load` reads the persisted entry, rebuilds the state from its JSON, and
 * moves any credentials the entry still holds into the credential store. Every mutator copies the
 * whole state, edits the copy and passes it to `commit`. `commit` first stores or clears each
 * credential that changed, then swaps the state in, saves, and notifies subscribers in that order.
 * `credentialsAwaitingMove_` links loading and saving: credentials the credential store refused
 * are written back into the entry on every save until a later store confirms them.
 */
#include "frame/settings/settings_store.hpp"

#include "core/text.hpp"

#include "core/log.hpp"
#include "frame/settings/local_keys.hpp"
#include "frame/settings/persisted_store.hpp"
#include "frame/settings/settings_defaults.hpp"
#include "frame/settings/settings_fields.hpp"
#include "frame/settings/settings_json.hpp"
#include "frame/settings/settings_migration.hpp"
#include "frame/settings/settings_patch.hpp"

#include <algorithm>

namespace parvel::frame {
namespace {

using nlohmann::json;

// Calls fn(name, secret) for each credential field of the section.
template <class Fn> struct CredentialWalker {
    Fn fn;
    template <class Rule, class T> void operator()(std::string_view, const Rule&, T&) {}
    // Both overloads are templates, but this one is more specialized, so partial ordering picks it
    // for `SecretText` fields and the generic overload ignores all others.
    template <class Rule> void operator()(std::string_view name, const Rule&, SecretText& secret) {
        fn(std::string(name), secret);
    }
};
template <class Fn> void forEachCredential(IntegrationSettings& section, Fn fn) {
    CredentialWalker<Fn> walker{std::move(fn)};
    fields::describeFields(walker, section);
}

// Walks all credential fields and keeps a pointer to the one whose name matches. The returned
// reference points into `section`, so it lives only as long as that object.
SecretText& credentialField(IntegrationSettings& section, const std::string& name) {
    SecretText* found = nullptr;
    forEachCredential(section, [&](const std::string& field, SecretText& secret) {
        if (field == name)
            found = &secret;
    });
    return *found; // every name comes from fields::kSecretFields
}

// Example: {"a", "b"} gives "a, b"; an empty list gives "".
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) {
        if (!out.empty())
            out += ", ";
        out += name;
    }
    return out;
}

// Each character is drawn independently from the 36 digits. Length 4 gives 36^4 = 1,679,616
// possible suffixes; a length of zero or less gives "".
std::string randomBase36(std::mt19937& random, int length) {
    constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::uniform_int_distribution<std::size_t> pick(0, kDigits.size() - 1);
    std::string out;
    for (int i = 0; i < length; ++i)
        out.push_back(kDigits[pick(random)]);
    return out;
}

} // namespace

// Sets bits 0 to kSettingsSectionCount - 1. This relies on the enumerators of SettingsSection
// being numbered consecutively from 0, which they are.
SettingsChange SettingsChange::everything() {
    SettingsChange change;
    for (int i = 0; i < kSettingsSectionCount; ++i)
        change.add(static_cast<SettingsSection>(i));
    return change;
}

// The members are initialized in declaration order. `state_` holds the defaults before `load()`
// runs, so the first load hands the defaults, as JSON, to the persisted store.
SettingsStore::SettingsStore(core::KeyValueStore* storage, CredentialStore* credentials,
                             const core::Scheduler& clock)
    : persisted_(std::make_unique<PersistedStore>(
          storage,
          PersistedStoreOptions{std::string(keys::kSettings), kSettingsVersion, migrateSettings})),
      credentials_(credentials), clock_(clock), random_(std::random_device{}()),
      state_(defaultSettings()) {
    load();
}

SettingsStore::~SettingsStore() = default;

void SettingsStore::load() {
    LoadedState loaded = persisted_->load(settingsToJson(state_));
    std::vector<std::string> problems;
    // Values that cannot be used are collected by name in `problems`; the warning lists them
    // joined with ", ".
    state_ = settingsFromJson(loaded.state, problems);
    if (!problems.empty())
        core::logWarn("instellingen: onbruikbare waarden vervangen door de standaard: " +
                      joined(problems));

    // Credentials an older entry still holds; the entry is rewritten even when they are empty.
    std::map<std::string, std::string> fromEntry;
    bool entryHeldCredentials = false;
    // A missing "integrations" key yields an empty object. A present key that is not an object is
    // skipped entirely.
    const json& integrations = loaded.state.value("integrations", json::object());
    if (integrations.is_object()) {
        for (auto name : fields::kSecretFields) {
            auto it = integrations.find(std::string(name));
            if (it == integrations.end())
                continue;
            // A key counts even when its value is empty or not a string, so the entry is
            // rewritten. Only non-empty strings are carried over; for example, {"crmApiKey": ""}
            // triggers a save but moves nothing.
            entryHeldCredentials = true;
            if (it->is_string() && !it->get_ref<const std::string&>().empty())
                fromEntry[std::string(name)] = it->get<std::string>();
        }
    }
    loadCredentials(fromEntry);
    // The entry is written once more when the persisted store asks for it, or when credentials
    // were found in it.
    if (loaded.needsWriteBack() || entryHeldCredentials)
        save();
}

// Each credential comes either from the older entry, handed over in `fromEntry`, or from the
// credential store. The in-memory field is cleared first, so a lookup that is not `Found` leaves
// it empty.
void SettingsStore::loadCredentials(const std::map<std::string, std::string>& fromEntry) {
    for (auto fieldName : fields::kSecretFields) {
        std::string name(fieldName);
        SecretText& field = credentialField(state_.integrations, name);
        if (auto it = fromEntry.find(name); it != fromEntry.end()) {
            field.value = it->second;
            auto write =
                credentials_ ? credentials_->store(name, it->second) : CredentialWrite::Refused;
            if (write == CredentialWrite::Confirmed) {
                core::logInfo("instellingen: " + name + " naar de sleutelbos verplaatst");
            } else {
                // Keeping the value here makes `save()` write it back under its own name, so an
                // unconfirmed move never loses it.
                credentialsAwaitingMove_[name] = it->second;
                core::logWarn("instellingen: " + name +
                              " kon niet naar de sleutelbos; blijft voorlopig staan");
            }
            continue;
        }
        field.value.clear();
        if (!credentials_)
            continue;
        CredentialLookup found = credentials_->lookup(name);
        if (found.status == CredentialLookup::Status::Found)
            field.value = std::move(found.secret);
    }
}

void SettingsStore::save() {
    json stored = settingsToJson(state_);
    for (const auto& [name, value] : credentialsAwaitingMove_)
        stored["integrations"][name] = value;
    persisted_->save(stored);
}

// An empty value clears the credential; any other value stores it. A confirmed write drops the
// name from both bookkeeping sets, so the next save leaves it out of the entry.
void SettingsStore::keepCredential(const std::string& name, const std::string& value) {
    CredentialWrite write = CredentialWrite::Refused;
    if (credentials_)
        write = value.empty() ? credentials_->clear(name) : credentials_->store(name, value);
    if (write == CredentialWrite::Confirmed) {
        credentialsAwaitingMove_.erase(name);
        credentialsNotKept_.erase(name);
        return;
    }
    credentialsNotKept_.insert(name);
    core::logWarn("instellingen: " + name +
                  " niet in de sleutelbos bewaard; alleen tot het afsluiten beschikbaar");
}

void SettingsStore::keepChangedCredentials(const IntegrationSettings& before,
                                           const IntegrationSettings& after) {
    // Copies are needed because `credentialField` takes a non-const section.
    IntegrationSettings old = before;
    IntegrationSettings next = after;
    for (auto fieldName : fields::kSecretFields) {
        std::string name(fieldName);
        const SecretText& now = credentialField(next, name);
        // Only credentials whose value differs are sent to the credential store, so unrelated
        // changes cause no writes there.
        if (credentialField(old, name) != now)
            keepCredential(name, now.value);
    }
}

// Credentials are handled before `save()` so that `credentialsAwaitingMove_` is current when the
// entry is written. Subscribers hear only after the save. There is no check for an unchanged
// state: every call saves and notifies.
void SettingsStore::commit(SettingsState next, SettingsChange change) {
    keepChangedCredentials(state_.integrations, next.integrations);
    state_ = std::move(next);
    save();
    subscribers_.notify(state_, change);
}

// Each section setter works on a copy, so `state_` changes only inside `commit`. `applyPatch`
// merges only the fields the patch holds.
void SettingsStore::setAccount(const AccountPatch& patch) {
    SettingsState next = state_;
    applyPatch(next.account, patch);
    commit(std::move(next), SettingsChange(SettingsSection::Account));
}
void SettingsStore::setCompose(const ComposePatch& patch) {
    SettingsState next = state_;
    applyPatch(next.compose, patch);
    commit(std::move(next), SettingsChange(SettingsSection::Compose));
}
void SettingsStore::setAI(const AiPatch& patch) {
    SettingsState next = state_;
    applyPatch(next.ai, patch);
    commit(std::move(next), SettingsChange(SettingsSection::Ai));
}
void SettingsStore::setReminders(const ReminderPatch& patch) {
    SettingsState next = state_;
    applyPatch(next.reminders, patch);
    commit(std::move(next), SettingsChange(SettingsSection::Reminders));
}
void SettingsStore::setAppearance(const AppearancePatch& patch) {
    SettingsState next = state_;
    applyPatch(next.appearance, patch);
    commit(std::move(next), SettingsChange(SettingsSection::Appearance));
}
void SettingsStore::setCalendar(const CalendarPatch& patch) {
    SettingsState next = state_;
    applyPatch(next.calendar, patch);
    commit(std::move(next), SettingsChange(SettingsSection::Calendar));
}
void SettingsStore::setPrivacy(const PrivacyPatch& patch) {
    SettingsState next = state_;
    applyPatch(next.privacy, patch);
    commit(std::move(next), SettingsChange(SettingsSection::Privacy));
}
void SettingsStore::setNotifications(const NotificationPatch& patch) {
    SettingsState next = state_;
    applyPatch(next.notifications, patch);
    commit(std::move(next), SettingsChange(SettingsSection::Notifications));
}
void SettingsStore::setIntegrations(const IntegrationPatch& patch) {
    SettingsState next = state_;
    applyPatch(next.integrations, patch);
    commit(std::move(next), SettingsChange(SettingsSection::Integrations));
}
void SettingsStore::setAudio(const AudioPatch& patch) {
    SettingsState next = state_;
    applyPatch(next.audio, patch);
    commit(std::move(next), SettingsChange(SettingsSection::Audio));
}

// Overwrites any colour already set for the event. The colour text is not checked here.
void SettingsStore::setCalendarEventColor(std::string_view eventId, std::string_view colour) {
    SettingsState next = state_;
    next.calendar.eventColorById[std::string(eventId)] = std::string(colour);
    commit(std::move(next), SettingsChange(SettingsSection::Calendar));
}

void SettingsStore::removeCalendarEventColor(std::string_view eventId) {
    SettingsState next = state_;
    next.calendar.eventColorById.erase(std::string(eventId));
    commit(std::move(next), SettingsChange(SettingsSection::Calendar));
}

void SettingsStore::setLocale(Locale locale) {
    SettingsState next = state_;
    next.locale = locale;
    commit(std::move(next), SettingsChange(SettingsSection::Locale));
}

// Example: with the clock at 12345 ms, the id looks like "cat-12345-a0z9". A name of "   " trims
// to "" and becomes "Nieuwe categorie". The colour is taken as given.
Category SettingsStore::addCategory(std::string_view name, std::string_view colour) {
    std::string label(core::trimmed(name));
    Category category{"cat-" + std::to_string(core::epochMillis(clock_.now())) + "-" +
                          randomBase36(random_, 4),
                      label.empty() ? "Nieuwe categorie" : label, std::string(colour)};
    SettingsState next = state_;
    next.categories.push_back(category);
    commit(std::move(next), SettingsChange(SettingsSection::Categories));
    return category;
}

// Applies the patch to every category with that id. An unknown id changes nothing but still saves
// and notifies.
void SettingsStore::updateCategory(std::string_view id, const CategoryPatch& patch) {
    SettingsState next = state_;
    for (auto& category : next.categories) {
        if (category.id != id)
            continue;
        if (patch.name)
            category.name = *patch.name;
        if (patch.color)
            category.color = *patch.color;
    }
    commit(std::move(next), SettingsChange(SettingsSection::Categories));
}

void SettingsStore::removeCategory(std::string_view id) {
    SettingsState next = state_;
    std::erase_if(next.categories, [&](const Category& category) { return category.id == id; });
    commit(std::move(next), SettingsChange(SettingsSection::Categories));
}

// Categories are looked up in the current state, and each id is placed at most once. Example:
// categories a, b, c and ids {"b", "a", "b", "x"} give b, a; c drops and x is ignored.
void SettingsStore::reorderCategories(const std::vector<std::string>& ids) {
    SettingsState next = state_;
    next.categories.clear();
    for (const auto& id : ids) {
        auto found = std::find_if(state_.categories.begin(), state_.categories.end(),
                                  [&](const Category& category) { return category.id == id; });
        bool alreadyPlaced =
            std::any_of(next.categories.begin(), next.categories.end(),
                        [&](const Category& category) { return category.id == id; });
        if (found != state_.categories.end() && !alreadyPlaced)
            next.categories.push_back(*found);
    }
    commit(std::move(next), SettingsChange(SettingsSection::Categories));
}

// The defaults are built fresh for each call. Resetting Integrations empties the credentials, so
// `commit` clears them in the credential store.
void SettingsStore::resetSection(SettingsSection section) {
    SettingsState next = state_;
    SettingsState defaults = defaultSettings();
    switch (section) {
    case SettingsSection::Account:
        next.account = defaults.account;
        break;
    case SettingsSection::Compose:
        next.compose = defaults.compose;
        break;
    case SettingsSection::Ai:
        next.ai = defaults.ai;
        break;
    case SettingsSection::Reminders:
        next.reminders = defaults.reminders;
        break;
    case SettingsSection::Appearance:
        next.appearance = defaults.appearance;
        break;
    case SettingsSection::Calendar:
        next.calendar = defaults.calendar;
        break;
    case SettingsSection::Privacy:
        next.privacy = defaults.privacy;
        break;
    case SettingsSection::Notifications:
        next.notifications = defaults.notifications;
        break;
    case SettingsSection::Integrations:
        next.integrations = defaults.integrations;
        break;
    case SettingsSection::Audio:
        next.audio = defaults.audio;
        break;
    case SettingsSection::Categories:
        next.categories = defaults.categories;
        break;
    case SettingsSection::Locale:
        next.locale = defaults.locale;
        break;
    }
    commit(std::move(next), SettingsChange(section));
}

// As in `resetSection`, changed credentials are cleared or stored through `commit`, and
// subscribers are told that every section changed.
void SettingsStore::resetAll() {
    commit(defaultSettings(), SettingsChange::everything());
}

// Any credential in `state` that differs from the current one is stored or cleared before the new
// state is saved.
void SettingsStore::replaceState(SettingsState state) {
    commit(std::move(state), SettingsChange::everything());
}

} // namespace parvel::frame
