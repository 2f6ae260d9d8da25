/*
 * Maps the session records to and from JSON. Optional members are left out when absent and leave
 * the field unchanged when absent or null on reading. The import total keeps its three states both
 * ways, and an unknown provider name makes reading fail.
 */
#include "session/records_json.hpp"

namespace parvel::session {
namespace {

template <typename T>
void readOptional(const nlohmann::json& j, const char* name, std::optional<T>& out) {
    // An absent or null member leaves `out` as it was, so reading into a filled record keeps older
    // values.
    if (auto it = j.find(name); it != j.end() && !it->is_null()) out = it->get<T>();
}

template <typename T>
void writeOptional(nlohmann::json& j, const char* name, const std::optional<T>& value) {
    if (value) j[name] = *value;
}

} // namespace

const char* providerName(MailProviderKind provider) {
    // Every value other than Outlook gives "gmail".
    return provider == MailProviderKind::Outlook ? "outlook" : "gmail";
}

std::optional<MailProviderKind> parseProviderName(std::string_view name) {
    if (name == "gmail") return MailProviderKind::Gmail;
    if (name == "outlook") return MailProviderKind::Outlook;
    return std::nullopt;
}

std::string Connection::key() const {
    if (id) return *id;
    // Example: a Gmail connection without id for "a@b" is keyed "gmail:a@b".
    return std::string(providerName(provider)) + ":" + email;
}

void to_json(nlohmann::json& j, const User& user) {
    j = nlohmann::json{{"email", user.email}};
    writeOptional(j, "displayName", user.displayName);
}

void from_json(const nlohmann::json& j, User& user) {
    user.email = j.at("email").get<std::string>();
    readOptional(j, "displayName", user.displayName);
}

void to_json(nlohmann::json& j, const Connection& c) {
    j = nlohmann::json{{"provider", providerName(c.provider)}, {"email", c.email}};
    writeOptional(j, "id", c.id);
    writeOptional(j, "displayName", c.displayName);
    writeOptional(j, "lastSyncedAt", c.lastSyncedAt);
    writeOptional(j, "initialSyncCompletedAt", c.initialSyncCompletedAt);
    writeOptional(j, "initialSyncMessagesDone", c.initialSyncMessagesDone);
    // Absent stays absent; a present but inner-empty total is written as null, so the reader can
    // tell "still counting" from "not sent".
    if (c.initialSyncMessagesTotal) {
        j["initialSyncMessagesTotal"] = *c.initialSyncMessagesTotal
                                            ? nlohmann::json(**c.initialSyncMessagesTotal)
                                            : nlohmann::json(nullptr);
    }
    writeOptional(j, "hasCalendarScope", c.hasCalendarScope);
}

void from_json(const nlohmann::json& j, Connection& c) {
    const auto provider = parseProviderName(j.at("provider").get<std::string>());
    // Makes an unknown provider fail like any other type error, as a nlohmann::json exception.
    if (!provider) throw nlohmann::json::other_error::create(501, "unknown provider", &j);
    c.provider = *provider;
    c.email = j.at("email").get<std::string>();
    readOptional(j, "id", c.id);
    readOptional(j, "displayName", c.displayName);
    readOptional(j, "lastSyncedAt", c.lastSyncedAt);
    readOptional(j, "initialSyncCompletedAt", c.initialSyncCompletedAt);
    readOptional(j, "initialSyncMessagesDone", c.initialSyncMessagesDone);
    // Absent leaves the field unchanged; null sets the outer optional with an empty inner one.
    if (auto it = j.find("initialSyncMessagesTotal"); it != j.end()) {
        c.initialSyncMessagesTotal =
            it->is_null() ? std::optional<long long>{} : std::optional<long long>{it->get<long long>()};
    }
    readOptional(j, "hasCalendarScope", c.hasCalendarScope);
}

void to_json(nlohmann::json& j, const OAuthStatus& s) {
    j = nlohmann::json{{"gmail", s.gmail}, {"outlook", s.outlook}};
}

void from_json(const nlohmann::json& j, OAuthStatus& s) {
    // A missing member reads as false, so an empty object gives both providers unconnected.
    s.gmail = j.value("gmail", false);
    s.outlook = j.value("outlook", false);
}

} // namespace parvel::session
