/*
 * Keeps the list of mail accounts and the active account id, loading them once through a
 * PersistedStore when the store is built and saving the whole state after each change. Stored JSON
 * passes through readState, which repairs or drops bad entries and falls back to the placeholder
 * account, so the list is never empty after load. Each mutator copies state_, edits the copy and
 * hands it to commit. commit swaps the copy in, requests a save and only then notifies
 * subscribers.
 */
#include "mail/account_store.hpp"

#include "core/log.hpp"
#include "frame/settings/local_keys.hpp"
#include "frame/settings/persisted_store.hpp"
#include "frame/settings/settings_defaults.hpp"
#include "frame/settings/settings_state.hpp"
#include "mail/records_json.hpp"

#include <algorithm>
#include <set>

namespace parvel::mail {
namespace {

using nlohmann::json;

// Characters trimmed from display names in accountShortLabel: space, tab and the ASCII line and
// page breaks.
constexpr std::string_view kBlank = " \t\r\n\f\v";

std::string localPart(std::string_view email) {
    return std::string(email.substr(0, email.find('@')));
}

// A string member of the object, or nothing when the member is missing or holds any other JSON
// type, so a numeric id counts as absent.
std::optional<std::string> textMember(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

void warnRepaired(const std::string& what) {
    core::logWarn("opgeslagen accounts: " + what);
}

// One stored account, repaired field by field; nothing when it cannot be an account at all.
std::optional<Account> readAccount(const json& entry) {
    // Rejects a non-object, a missing or empty id, and a missing email; an empty email string is
    // still accepted.
    if (!entry.is_object())
        return std::nullopt;
    auto id = textMember(entry, "id");
    auto email = textMember(entry, "email");
    if (!id || id->empty() || !email)
        return std::nullopt;
    Account account;
    account.id = *id;
    account.email = *email;
    account.displayName = textMember(entry, "displayName").value_or(localPart(*email));
    auto color = textMember(entry, "color");
    // A missing colour, or one that frame::isHexColour rejects, is replaced by
    // kDefaultAccountColor with a warning; the other fields are filled in without logging.
    if (!color || !frame::isHexColour(*color)) {
        warnRepaired("kleur van " + *id + " hersteld");
        color = std::string(kDefaultAccountColor);
    }
    account.color = *color;
    // Provider type and connection status keep the Account defaults when absent; text that is
    // present goes through the parse functions.
    if (auto type = textMember(entry, "providerType"))
        account.providerType = parseAccountProviderType(*type);
    if (auto status = textMember(entry, "connectionStatus"))
        account.connectionStatus = parseConnectionStatus(*status);
    account.externalAccountId = textMember(entry, "externalAccountId");
    account.providerConnectionId = textMember(entry, "providerConnectionId");
    // An empty connection id is treated the same as no connection id.
    if (account.providerConnectionId && account.providerConnectionId->empty())
        account.providerConnectionId.reset();
    return account;
}

// Keeps the first occurrence of each id, in stored order; later duplicates and unreadable entries
// are skipped, with one warning each.
AccountsState readState(const json& state) {
    AccountsState out;
    std::set<std::string> seen;
    const auto accounts = state.find("accounts");
    if (accounts != state.end() && accounts->is_array()) {
        for (const auto& entry : *accounts) {
            auto account = readAccount(entry);
            if (!account || !seen.insert(account->id).second) {
                warnRepaired("onleesbaar of dubbel account overgeslagen");
                continue;
            }
            out.accounts.push_back(std::move(*account));
        }
    }
    // No warning is logged only when the stored list was an empty array; a missing or non-array
    // list, or one whose entries were all dropped, is logged. In every case the placeholder list
    // takes over.
    if (out.accounts.empty()) {
        if (accounts == state.end() || !accounts->is_array() || !accounts->empty())
            warnRepaired("geen bruikbare accounts; standaardaccount gebruikt");
        out.accounts = initialAccountsState().accounts;
    }
    // The stored activeAccountId is kept even if no account has that id, and activeAccount then
    // falls back to the first account; when it is missing it becomes the first account's id.
    out.activeAccountId = textMember(state, "activeAccountId").value_or(out.accounts.front().id);
    return out;
}

// The shape that readState reads back: an accounts array plus activeAccountId.
json toJson(const AccountsState& state) {
    return json{{"accounts", state.accounts}, {"activeAccountId", state.activeAccountId}};
}

bool hasAccount(const AccountsState& state, std::string_view id) {
    return std::any_of(state.accounts.begin(), state.accounts.end(),
                       [&](const Account& a) { return a.id == id; });
}

} // namespace

Account placeholderAccount() {
    Account account;
    account.id = std::string(kPlaceholderAccountId);
    account.email = std::string(frame::DemoOwnerAddress);
    account.displayName = std::string(kPlaceholderDisplayName);
    account.color = std::string(kDefaultAccountColor);
    return account;
}

// Also serves as readState's fallback and as the default handed to the persisted store on load.
AccountsState initialAccountsState() {
    return {{placeholderAccount()}, std::string(kPlaceholderAccountId)};
}

// The plain optionals overwrite a field only when set; each FieldEdit member applies its own edit
// through applyTo.
void applyAccountPatch(Account& account, const AccountPatch& patch) {
    if (patch.email)
        account.email = *patch.email;
    if (patch.displayName)
        account.displayName = *patch.displayName;
    if (patch.color)
        account.color = *patch.color;
    patch.providerType.applyTo(account.providerType);
    patch.connectionStatus.applyTo(account.connectionStatus);
    patch.externalAccountId.applyTo(account.externalAccountId);
    patch.providerConnectionId.applyTo(account.providerConnectionId);
}

// state_ holds the placeholder state until load replaces it; the random engine is seeded once from
// std::random_device for id suffixes.
AccountStore::AccountStore(core::KeyValueStore* storage, const core::Scheduler& clock)
    : persisted_(std::make_unique<frame::PersistedStore>(
          storage,
          frame::PersistedStoreOptions{std::string(frame::keys::kAccounts), kAccountsVersion, {}})),
      clock_(clock), random_(std::random_device{}()), state_(initialAccountsState()) {
    load();
}

AccountStore::~AccountStore() = default;

void AccountStore::load() {
    // The serialised placeholder state is the fallback when nothing is stored. The state is
    // written back only when the loaded result reports needsWriteBack, so repairs made by
    // readState alone trigger no write.
    const auto loaded = persisted_->load(toJson(initialAccountsState()));
    state_ = readState(loaded.state);
    if (loaded.needsWriteBack())
        persisted_->save(toJson(state_));
}

// Because state_ is replaced before notify, a listener that reads state() during notification
// already sees the new value.
void AccountStore::commit(AccountsState next) {
    state_ = std::move(next);
    persisted_->save(toJson(state_));
    subscribers_.notify(state_);
}

// E.g. at 5000 ms this yields "acc-5000-" plus four characters drawn uniformly from the 36 digits
// and lower-case letters; ids made in the same millisecond differ only by that suffix.
std::string AccountStore::newAccountId() {
    constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::uniform_int_distribution<std::size_t> pick(0, kDigits.size() - 1);
    std::string id = "acc-" + std::to_string(core::epochMillis(clock_.now())) + "-";
    for (int i = 0; i < 4; ++i)
        id.push_back(kDigits[pick(random_)]);
    return id;
}

Account AccountStore::addAccount(std::string email, std::optional<std::string> displayName,
                                 std::optional<std::string> color, Activation activation) {
    Account account;
    account.id = newAccountId();
    // The name is derived before email is moved from, because localPart reads email.
    account.displayName = displayName.value_or(localPart(email));
    account.email = std::move(email);
    account.color = color.value_or(std::string(kNewAccountColor));
    auto next = state_;
    next.accounts.push_back(account);
    // With KeepActive the new account is appended and the active id is left unchanged.
    if (activation == Activation::MakeActive)
        next.activeAccountId = account.id;
    commit(std::move(next));
    return account;
}

void AccountStore::removeAccount(std::string_view id) {
    // Refuses to remove the only account, which keeps the list non-empty, and ignores an unknown
    // id; neither case saves or notifies.
    if (state_.accounts.size() <= 1 || !hasAccount(state_, id))
        return;
    auto next = state_;
    std::erase_if(next.accounts, [&](const Account& a) { return a.id == id; });
    if (next.activeAccountId == id)
        next.activeAccountId = next.accounts.front().id;
    commit(std::move(next));
}

void AccountStore::setActiveAccount(std::string_view id) {
    if (!hasAccount(state_, id))
        return;
    auto next = state_;
    next.activeAccountId = std::string(id);
    commit(std::move(next));
}

// An unknown id is ignored without saving; a patch that changes nothing is still committed and
// announced.
void AccountStore::updateAccount(std::string_view id, const AccountPatch& patch) {
    auto next = state_;
    auto it = std::find_if(next.accounts.begin(), next.accounts.end(),
                           [&](const Account& a) { return a.id == id; });
    if (it == next.accounts.end())
        return;
    applyAccountPatch(*it, patch);
    commit(std::move(next));
}

void AccountStore::replaceState(AccountsState state) {
    if (state.accounts.empty()) {
        core::logWarn("accounts: een lege accountlijst wordt niet opgeslagen");
        return;
    }
    // An identical state is neither saved nor announced.
    if (state == state_)
        return;
    commit(std::move(state));
}

const Account& AccountStore::activeAccount() const {
    auto it = std::find_if(state_.accounts.begin(), state_.accounts.end(),
                           [&](const Account& a) { return a.id == state_.activeAccountId; });
    // Relies on the list never being empty, which load, removeAccount and replaceState maintain.
    return it != state_.accounts.end() ? *it : state_.accounts.front();
}

std::vector<Account> AccountStore::visibleAccounts() const {
    std::vector<Account> linked;
    std::copy_if(state_.accounts.begin(), state_.accounts.end(), std::back_inserter(linked),
                 [](const Account& a) { return a.isLinked(); });
    // Returns a copy; when no account reports isLinked, the whole list comes back unfiltered.
    return linked.empty() ? state_.accounts : linked;
}

std::string accountShortLabel(const Account& account) {
    if (const auto at = account.email.find('@');
        at != std::string::npos && at + 1 < account.email.size()) {
        std::string domain = account.email.substr(at + 1);
        std::transform(domain.begin(), domain.end(), domain.begin(), [](unsigned char c) {
            // Lower-cases ASCII letters only; every other byte, including UTF-8 sequences, passes
            // through unchanged.
            return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        });
        return domain;
    }
    const std::string_view name = account.displayName;
    if (const auto begin = name.find_first_not_of(kBlank); begin != std::string_view::npos)
        return std::string(name.substr(begin, name.find_last_not_of(kBlank) - begin + 1));
    // Reached only without a usable domain, so this is either the whole address or the text before
    // a trailing '@'.
    if (auto local = localPart(account.email); !local.empty())
        return local;
    return "Account";
}

} // namespace parvel::mail
