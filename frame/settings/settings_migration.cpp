/*
 * Upgrades a stored settings JSON object step by step from the version it was saved with. kSteps
 * pairs each step with the version it produces, and migrateSettings runs, in table order, every
 * step whose version is above the stored one; a state from version 4 therefore goes through the
 * steps for 5 up to 17. Most steps add only absent fields through setWhereAbsent, inside sections
 * that exist as objects through inSection. A few steps add whole sections built from the default
 * settings via settingsToJson.
 */
#include "frame/settings/settings_migration.hpp"

#include "frame/settings/settings_defaults.hpp"
#include "frame/settings/settings_json.hpp"

#include <functional>

namespace parvel::frame {
namespace {

using nlohmann::json;

// Runs `step` on the section when the stored state has it as an object.
void inSection(json& state, const char* name, const std::function<void(json&)>& step) {
    auto it = state.find(name);
    if (it != state.end() && it->is_object())
        step(*it);
}

// Uses contains, so a key that is present with any value, even null, is left alone.
void setWhereAbsent(json& section, const char* field, json value) {
    if (!section.contains(field))
        section[field] = std::move(value);
}

// Serialises the whole default state just to take one section; operator[] on the temporary object
// yields null when the name is not one of its keys.
json defaultSectionJson(const char* name) {
    return settingsToJson(defaultSettings())[name];
}

void toVersion2(json& state) {
    // Unlike the later steps, this assigns both hours whether or not the stored section already
    // has them.
    inSection(state, "calendar", [](json& calendar) {
        calendar["dayStartHour"] = 0;
        calendar["dayEndHour"] = 24;
    });
}

void toVersion3(json& state) {
    auto it = state.find("categories");
    if (it == state.end() || !it->is_array())
        return;
    for (const auto& category : *it)
        if (category.is_object() && category.value("id", json()) == "cat-todo")
            return;
    it->push_back({{"id", "cat-todo"}, {"name", "Te doen"}, {"color", "#f97316"}});
}

void toVersion4(json& state) {
    inSection(state, "ai", [](json& ai) {
        setWhereAbsent(ai, "writingTone", "vriendelijk");
        setWhereAbsent(ai, "writingLength", "middel");
    });
}

void toVersion5(json& state) {
    // An account that already has signatures is left as it is. Otherwise the old single signature
    // string, or an empty body when it is absent or not a string, becomes one signature that is
    // also made the default; the old key stays in the object.
    inSection(state, "account", [](json& account) {
        if (account.contains("signatures"))
            return;
        auto old = account.find("signature");
        std::string body =
            (old != account.end() && old->is_string()) ? old->get<std::string>() : "";
        account["signatures"] =
            json::array({{{"id", "sig-default"}, {"name", "Standaard"}, {"body", body}}});
        account["defaultSignatureId"] = "sig-default";
    });
    inSection(state, "privacy", [](json& privacy) {
        setWhereAbsent(privacy, "blockTrackingPixels", true);
        setWhereAbsent(privacy, "warnOnReplyAll", true);
        setWhereAbsent(privacy, "attachmentCardPreview", "preview");
    });
    // A section added whole carries every default field, so later steps that fill this section
    // find their fields already present and leave them.
    if (!state.contains("notifications"))
        state["notifications"] = defaultSectionJson("notifications");
    if (!state.contains("integrations"))
        state["integrations"] = defaultSectionJson("integrations");
}

void toVersion6(json& state) {
    // Only adds the whole audio section; an existing audio section is not inspected.
    if (!state.contains("audio"))
        state["audio"] = defaultSectionJson("audio");
}

void toVersion7(json& state) {
    inSection(state, "privacy", [](json& privacy) {
        setWhereAbsent(privacy, "pgpEncryption", false);
        setWhereAbsent(privacy, "pgpKeyImported", false);
    });
    inSection(state, "integrations", [](json& integrations) {
        setWhereAbsent(integrations, "taskProviderApiKey", "");
        setWhereAbsent(integrations, "crmApiKey", "");
        setWhereAbsent(integrations, "teamInboxAddress", "");
        setWhereAbsent(integrations, "crmProvider", "off");
        setWhereAbsent(integrations, "teamInboxEnabled", false);
        setWhereAbsent(integrations, "realProvider", "mock");
    });
}

void toVersion8(json& state) {
    inSection(state, "integrations", [](json& integrations) {
        setWhereAbsent(integrations, "linearApiKey", "");
        setWhereAbsent(integrations, "linearTeamId", "");
        setWhereAbsent(integrations, "mailScheduleDestination", "choose");
    });
}

void toVersion9(json& state) {
    inSection(state, "integrations",
              [](json& integrations) { setWhereAbsent(integrations, "slackWebhookUrl", ""); });
}

void toVersion10(json& state) {
    inSection(state, "ai", [](json& ai) {
        setWhereAbsent(ai, "awaitingReplyLearning", true);
        setWhereAbsent(ai, "suggestFollowUpNudge", true);
    });
    inSection(state, "reminders", [](json& reminders) {
        setWhereAbsent(reminders, "waitingSortByUrgency", true);
        setWhereAbsent(reminders, "waitingWarnDays", 3);
        setWhereAbsent(reminders, "waitingUrgentDays", 7);
    });
}

void toVersion11(json& state) {
    inSection(state, "calendar",
              [](json& calendar) { setWhereAbsent(calendar, "eventColorById", json::object()); });
}

void toVersion13(json& state) {
    inSection(state, "account", [](json& account) {
        setWhereAbsent(account, "defaultSignatureIdByMailbox", json::object());
    });
}

void toVersion15(json& state) {
    inSection(state, "calendar",
              [](json& calendar) { setWhereAbsent(calendar, "agendaScope", "merged"); });
}

void toVersion16(json& state) {
    // Repeats a field toVersion5 also fills, which covers states saved at versions 5 to 15 whose
    // privacy section lacks it.
    inSection(state, "privacy",
              [](json& privacy) { setWhereAbsent(privacy, "attachmentCardPreview", "preview"); });
}

void toVersion17(json& state) {
    inSection(state, "reminders",
              [](json& reminders) { setWhereAbsent(reminders, "mailboxScope", "merged"); });
}

// below is the version a step produces; the step runs when the stored version is lower.
struct Step {
    int below;
    void (*apply)(json&);
};
// Must stay in ascending order of below, because migrateSettings applies the entries in array
// order. Versions 12 and 14 have no entry.
constexpr Step kSteps[] = {
    {2, toVersion2},   {3, toVersion3},   {4, toVersion4},   {5, toVersion5},   {6, toVersion6},
    {7, toVersion7},   {8, toVersion8},   {9, toVersion9},   {10, toVersion10}, {11, toVersion11},
    {13, toVersion13}, {15, toVersion15}, {16, toVersion16}, {17, toVersion17},
};

} // namespace

// A non-object state is returned untouched, and a fromVersion of 17 or more runs no step. The
// state is taken by value, so the caller's object is not changed.
json migrateSettings(json state, int fromVersion) {
    if (!state.is_object())
        return state;
    for (const auto& step : kSteps)
        if (fromVersion < step.below)
            step.apply(state);
    return state;
}

} // namespace parvel::frame
