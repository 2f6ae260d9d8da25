/*
 * Converts a SettingsState to and from the JSON object of the stored entry. Both directions walk
 * the section records through fields::describeFields with a visitor. Writer puts each field except
 * SecretText under its name. Reader looks each field up and checks it against the rule attached to
 * it; when a value is unusable it keeps the default and adds "section.field" to the shared
 * problems list. After a section is read, checkSection repairs pairs of fields that must stay
 * ordered, and categories and locale are handled outside the field walk in both directions.
 */
#include "frame/settings/settings_json.hpp"

#include "frame/settings/settings_defaults.hpp"
#include "frame/settings/settings_fields.hpp"

#include <algorithm>
#include <cmath>

namespace parvel::frame {
namespace {

using nlohmann::json;

// ---- writing ----

json toJsonValue(const std::string& value) {
    return value;
}
json toJsonValue(bool value) {
    return value;
}
json toJsonValue(int value) {
    return value;
}
json toJsonValue(const TextMap& value) {
    return json(value);
}
json toJsonValue(const std::vector<std::string>& value) {
    return json(value);
}
json toJsonValue(const std::vector<int>& value) {
    return json(value);
}
template <class E>
requires std::is_enum_v<E> json toJsonValue(E value) {
    return std::string(choiceText(value));
}

// Each signature becomes one flat object: the keys of its designJson form the base, and id, name
// and body are written over them, so a design key with one of those names is lost. readSignature
// splits the same object back apart.
json toJsonValue(const std::vector<Signature>& signatures) {
    json list = json::array();
    for (const auto& signature : signatures) {
        json record = json::object();
        if (!signature.designJson.empty()) {
            // Parsed without exceptions; text that fails to parse, or parses to something other
            // than an object, is dropped and the record starts empty.
            json design = json::parse(signature.designJson, nullptr, false);
            if (design.is_object())
                record = std::move(design);
        }
        record["id"] = signature.id;
        record["name"] = signature.name;
        record["body"] = signature.body;
        list.push_back(std::move(record));
    }
    return list;
}

// Visitor for describeFields when writing; out is the section object being filled.
struct Writer {
    json& out;

    // Matches every field type that has a toJsonValue overload; the SecretText overload below is
    // more specialised and wins, so credentials are skipped.
    template <class Rule, class T> void operator()(std::string_view name, const Rule&, T& value) {
        out[std::string(name)] = toJsonValue(value);
    }
    // Credentials never reach the entry.
    template <class Rule> void operator()(std::string_view, const Rule&, SecretText&) {}
};

// ---- reading ----

// Reads one section object field by field; a field it cannot use keeps the default.
class Reader {
public:
    // object_ and problems_ are held by reference, so the JSON section and the problem list must
    // outlive the reader; section_ is copied to prefix problem names.
    Reader(const json& object, std::string_view section, std::vector<std::string>& problems)
        : object_(object), section_(section), problems_(problems) {}

    template <class Rule, class T>
    void operator()(std::string_view name, const Rule& rule, T& out) {
        // A missing key is not a problem: the field keeps its current value, which
        // settingsFromJson seeds from the defaults.
        auto it = object_.find(std::string(name));
        if (it == object_.end())
            return;
        // A failed read appends a name such as "calendar.dayStartHour". Scalar overloads leave out
        // untouched on failure, while the list, map and weekday overloads still store their sound
        // entries before reporting.
        if (!read(*it, rule, out))
            problems_.push_back(section_ + "." + std::string(name));
    }

private:
    static bool read(const json& in, const fields::Any&, std::string& out) {
        if (!in.is_string())
            return false;
        out = in.get<std::string>();
        return true;
    }
    // Credentials are accepted on read even though Writer never emits them, so entries that hold
    // them still load.
    static bool read(const json& in, const fields::Any&, SecretText& out) {
        if (!in.is_string())
            return false;
        out.value = in.get<std::string>();
        return true;
    }
    static bool read(const json& in, const fields::Any&, bool& out) {
        if (!in.is_boolean())
            return false;
        out = in.get<bool>();
        return true;
    }
    // An unknown choice text fails and keeps the default rather than falling back to another
    // choice.
    template <class E>
    requires std::is_enum_v<E>
    static bool read(const json& in, const fields::Any&, E& out) {
        if (!in.is_string())
            return false;
        auto choice = parseChoice<E>(in.get_ref<const std::string&>());
        if (!choice)
            return false;
        out = *choice;
        return true;
    }
    // Accepts any JSON number and rounds half up: 2.5 gives 3, -2.5 gives -2, 7.4 gives 7. NaN,
    // infinities and magnitudes beyond 1e9 give nothing, which also keeps the int conversion in
    // range.
    static std::optional<int> wholeNumber(const json& in) {
        if (!in.is_number())
            return std::nullopt;
        double value = in.get<double>();
        if (!std::isfinite(value))
            return std::nullopt;
        double rounded = std::floor(value + 0.5);
        if (rounded < -1e9 || rounded > 1e9)
            return std::nullopt;
        return static_cast<int>(rounded);
    }
    // Out of range counts as broken (the default is kept). A value off its step is kept as it
    // is: the shipped default confidence (78) is one, and loading must not change it.
    static bool read(const json& in, const fields::IntRange& rule, int& out) {
        auto value = wholeNumber(in);
        if (!value || *value < rule.min || *value > rule.max)
            return false;
        out = *value;
        return true;
    }
    // The rounded value must equal an allowed entry exactly: 59.6 reads as 60 and passes only if
    // 60 is listed, whereas applyPatch picks the nearest allowed value instead.
    static bool read(const json& in, const fields::IntOneOf& rule, int& out) {
        auto value = wholeNumber(in);
        if (!value ||
            std::find(rule.allowed.begin(), rule.allowed.end(), *value) == rule.allowed.end())
            return false;
        out = *value;
        return true;
    }
    // Surrounding whitespace is trimmed before the check, so the stored colour is the bare
    // seven-character form.
    static bool read(const json& in, const fields::HexColour&, std::string& out) {
        if (!in.is_string())
            return false;
        auto colour = trimmedHexColour(in.get_ref<const std::string&>());
        if (!colour)
            return false;
        out = *colour;
        return true;
    }
    // Items that are not numbers or fall outside 1 to 7 are dropped and reported, but the rest are
    // still stored: [1, 9, 3, 3] stores [1, 3] and returns false.
    static bool read(const json& in, const fields::Weekdays&, std::vector<int>& out) {
        if (!in.is_array())
            return false;
        std::vector<int> days;
        bool sound = true;
        for (const auto& day : in) {
            auto value = wholeNumber(day);
            if (value && *value >= 1 && *value <= 7)
                days.push_back(*value);
            else
                sound = false;
        }
        out = normalisedWeekdays(std::move(days));
        return sound;
    }
    // Maps and lists keep their sound entries; a broken entry is dropped and reported.
    static bool read(const json& in, const fields::Any&, TextMap& out) {
        if (!in.is_object())
            return false;
        TextMap map;
        bool sound = true;
        // A non-string value drops only its own key, and the rebuilt map replaces out even when
        // some keys were dropped.
        for (const auto& [key, value] : in.items()) {
            if (value.is_string())
                map[key] = value.get<std::string>();
            else
                sound = false;
        }
        out = std::move(map);
        return sound;
    }
    static bool read(const json& in, const fields::Any&, std::vector<std::string>& out) {
        if (!in.is_array())
            return false;
        std::vector<std::string> list;
        bool sound = true;
        for (const auto& item : in) {
            if (item.is_string())
                list.push_back(item.get<std::string>());
            else
                sound = false;
        }
        out = std::move(list);
        return sound;
    }
    static bool read(const json& in, const fields::Any&, std::vector<Signature>& out) {
        if (!in.is_array())
            return false;
        std::vector<Signature> list;
        bool sound = true;
        for (const auto& item : in) {
            auto signature = readSignature(item);
            if (signature)
                list.push_back(std::move(*signature));
            else
                sound = false;
        }
        out = std::move(list);
        return sound;
    }
    // Needs a string id and a string name; a missing or non-string body leaves the body empty.
    static std::optional<Signature> readSignature(const json& in) {
        if (!in.is_object())
            return std::nullopt;
        auto id = in.find("id");
        auto name = in.find("name");
        if (id == in.end() || !id->is_string() || name == in.end() || !name->is_string())
            return std::nullopt;
        Signature signature{id->get<std::string>(), name->get<std::string>(), "", ""};
        if (auto body = in.find("body"); body != in.end() && body->is_string())
            signature.body = body->get<std::string>();
        // Every key besides id, name and body is kept as compact JSON text in designJson; invalid
        // UTF-8 is replaced during dumping rather than thrown.
        json design = in;
        design.erase("id");
        design.erase("name");
        design.erase("body");
        if (!design.empty())
            signature.designJson = design.dump(-1, ' ', false, json::error_handler_t::replace);
        return signature;
    }

    const json& object_;
    std::string section_;
    std::vector<std::string>& problems_;
};

// Checks between fields of one section; a broken pair falls back to its defaults.
void checkSection(ReminderSettings& reminders, std::vector<std::string>& problems) {
    // Urgent days must be at least the larger of 2 and the warn days, the same rule applyPatch
    // enforces. With warn 10 and urgent 5, urgent becomes the larger of its default and 10, so the
    // repaired pair is ordered even when the default is below warn.
    if (reminders.waitingUrgentDays < std::max(2, reminders.waitingWarnDays)) {
        problems.push_back("reminders.waitingUrgentDays");
        reminders.waitingUrgentDays =
            std::max(defaultReminderSettings().waitingUrgentDays, reminders.waitingWarnDays);
    }
}
void checkSection(CalendarSettings& calendar, std::vector<std::string>& problems) {
    // Both hours are reset together, so a repaired pair is the default pair rather than one stored
    // hour next to one default hour.
    if (calendar.dayStartHour >= calendar.dayEndHour) {
        problems.push_back("calendar.dayStartHour");
        auto defaults = defaultCalendarSettings();
        calendar.dayStartHour = defaults.dayStartHour;
        calendar.dayEndHour = defaults.dayEndHour;
    }
}
void checkSection(NotificationSettings& notifications, std::vector<std::string>& problems) {
    // Same repair as the calendar hours: an equal or reversed work-hour pair resets both to the
    // defaults.
    if (notifications.workStartHour >= notifications.workEndHour) {
        problems.push_back("notifications.workStartHour");
        auto defaults = defaultNotificationSettings();
        notifications.workStartHour = defaults.workStartHour;
        notifications.workEndHour = defaults.workEndHour;
    }
}
// Sections without cross-field rules; the non-template overloads above are exact matches and win
// over this one.
template <class S> void checkSection(S&, std::vector<std::string>&) {}

// A non-array value gives the default categories, but an empty array gives an empty list. Each
// unusable item is dropped and adds its own "categories" entry, so that name can appear several
// times.
std::vector<Category> readCategories(const json& in, std::vector<std::string>& problems) {
    if (!in.is_array()) {
        problems.push_back("categories");
        return defaultCategories();
    }
    std::vector<Category> list;
    for (const auto& item : in) {
        // Returns the named member only when the item is an object and the member is a string;
        // otherwise null, which drops the item.
        auto text = [&](const char* name) -> const json* {
            auto it = item.is_object() ? item.find(name) : item.end();
            return (item.is_object() && it != item.end() && it->is_string()) ? &*it : nullptr;
        };
        const json* id = text("id");
        const json* name = text("name");
        const json* color = text("color");
        if (id && name && color)
            list.push_back(
                {id->get<std::string>(), name->get<std::string>(), color->get<std::string>()});
        else
            problems.push_back("categories");
    }
    return list;
}

} // namespace

json settingsToJson(const SettingsState& state) {
    SettingsState copy = state; // the field walk takes records it may change
    json out = json::object();
    // Each section record becomes an object under its section name; categories and locale follow
    // outside the field walk.
    fields::forEachSectionRecord(copy, [&](SettingsSection section, auto& record) {
        json object = json::object();
        Writer writer{object};
        fields::describeFields(writer, record);
        out[std::string(sectionName(section))] = std::move(object);
    });
    json categories = json::array();
    for (const auto& category : state.categories)
        categories.push_back(
            {{"id", category.id}, {"name", category.name}, {"color", category.color}});
    out["categories"] = std::move(categories);
    out["locale"] = std::string(localeCode(state.locale));
    return out;
}

SettingsState settingsFromJson(const json& state, std::vector<std::string>& problems) {
    // Starting from the defaults means any section, field or top-level key missing from state
    // keeps its default value.
    SettingsState result = defaultSettings();
    // A non-object state yields the full defaults with the single problem "state".
    if (!state.is_object()) {
        problems.push_back("state");
        return result;
    }
    fields::forEachSectionRecord(result, [&](SettingsSection section, auto& record) {
        std::string name(sectionName(section));
        auto it = state.find(name);
        if (it == state.end())
            return;
        // A section that is present but not an object stays entirely at its defaults and is
        // reported by its section name alone.
        if (!it->is_object()) {
            problems.push_back(name);
            return;
        }
        Reader reader(*it, name, problems);
        fields::describeFields(reader, record);
        // Runs after every field of the section is read, so it compares the final values of both
        // fields in each pair.
        checkSection(record, problems);
    });
    if (auto it = state.find("categories"); it != state.end())
        result.categories = readCategories(*it, problems);
    if (auto it = state.find("locale"); it != state.end()) {
        // Only the exact strings "nl" and "en" reach parseLocale; any other value keeps the
        // default locale.
        if (it->is_string() && (*it == "nl" || *it == "en"))
            result.locale = parseLocale(it->get<std::string>());
        else
            problems.push_back("locale");
    }
    return result;
}

int roundAndClamp(double value, int min, int max, int step) {
    if (std::isnan(value))
        return min;
    double clamped = std::clamp(std::floor(value + 0.5), double(min), double(max));
    // A step of 1 or less skips the snapping, which also avoids a division by zero.
    if (step <= 1)
        return static_cast<int>(clamped);
    double steps = std::floor((clamped - min) / step + 0.5);
    return std::clamp(min + static_cast<int>(steps) * step, min, max);
}

std::optional<std::string> trimmedHexColour(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r\n\f\v";
    // Empty or all-whitespace text gives nothing; the blank set covers the six ASCII whitespace
    // characters.
    auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos)
        return std::nullopt;
    auto last = text.find_last_not_of(kBlank);
    // last is at or after first here, so the length last - first + 1 is at least 1.
    auto trimmed = text.substr(first, last - first + 1);
    if (!isHexColour(trimmed))
        return std::nullopt;
    return std::string(trimmed);
}

std::vector<int> normalisedWeekdays(std::vector<int> days) {
    // The range filter runs first, then the sort so that std::unique can drop repeats: {7, 1, 7,
    // 9} becomes {1, 7}.
    std::erase_if(days, [](int day) { return day < 1 || day > 7; });
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    return days;
}

} // namespace parvel::frame
