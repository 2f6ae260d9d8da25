/*
 * Applies partial section updates. Each patch record holds optional fields, and merge walks the
 * section together with a copy of the patch through fields::describeFields using Merger. Merger
 * replaces only the fields the patch gives, after bringing each into its rule. The per-section
 * applyPatch overloads then repair rules that span several fields after the merge, so they see the
 * merged values.
 */
#include "frame/settings/settings_patch.hpp"

#include "core/log.hpp"
#include "frame/settings/settings_fields.hpp"
#include "frame/settings/settings_json.hpp"

#include <algorithm>
#include <cmath>

namespace parvel::frame {
namespace {

struct Merger {
    template <class Rule, class T>
    void operator()(std::string_view, const Rule&, T& field, const std::optional<T>& given) {
        if (given)
            field = *given;
    }
    // Numbers arrive as doubles, so rounding and clamping happen here; for example, 7.6 in a range
    // of 0 to 10 with step 1 gives 8.
    void operator()(std::string_view, const fields::IntRange& rule, int& field,
                    const std::optional<double>& given) {
        if (given)
            field = roundAndClamp(*given, rule.min, rule.max, rule.step);
    }
    void operator()(std::string_view, const fields::IntOneOf& rule, int& field,
                    const std::optional<double>& given) {
        if (!given)
            return;
        // NaN falls back to the first allowed value. min_element keeps the first of equal
        // distances, so with allowed {5, 10, 15} a given 12.5 yields 10; an infinity is equally
        // far from every entry and also yields the first.
        double wanted = std::isnan(*given) ? rule.allowed.front() : *given;
        field = *std::min_element(rule.allowed.begin(), rule.allowed.end(), [&](int a, int b) {
            return std::abs(a - wanted) < std::abs(b - wanted);
        });
    }
    void operator()(std::string_view name, const fields::HexColour&, std::string& field,
                    const std::optional<std::string>& given) {
        if (!given)
            return;
        // An invalid colour leaves the field unchanged and only logs a warning.
        if (auto colour = trimmedHexColour(*given))
            field = *colour;
        else
            core::logWarn("ongeldige kleur voor " + std::string(name) + " genegeerd");
    }
    void operator()(std::string_view, const fields::Weekdays&, std::vector<int>& field,
                    const std::optional<std::vector<int>>& given) {
        if (given)
            field = normalisedWeekdays(*given);
    }
};

template <class Section, class PatchRecord> void merge(Section& section, const PatchRecord& patch) {
    Merger merger;
    auto copy = patch; // the field walk takes records it may change
    fields::describeFields(merger, section, copy);
}

// Keeps start < end after a patch; the end the caller gave wins over an old start.
void keepOrdered(int& start, int& end, bool endGiven, bool startGiven) {
    // With start 9 and end 17, a patch giving only end 8 makes start 7; a patch giving start 18,
    // alone or together with an end, makes end 19.
    if (start < end)
        return;
    if (endGiven && !startGiven)
        start = end - 1;
    else
        end = start + 1;
}

} // namespace

void applyPatch(AccountSettings& section, const AccountPatch& patch) {
    // Checked after the merge, so one patch may replace the signatures and pick a new default
    // among them; an unknown id restores the default held before the call.
    std::string previousDefault = section.defaultSignatureId;
    merge(section, patch);
    if (patch.defaultSignatureId &&
        std::none_of(section.signatures.begin(), section.signatures.end(),
                     [&](const Signature& s) { return s.id == section.defaultSignatureId; })) {
        core::logWarn("standaardhandtekening " + section.defaultSignatureId +
                      " bestaat niet; niet gewijzigd");
        section.defaultSignatureId = previousDefault;
    }
}

void applyPatch(ComposeSettings& section, const ComposePatch& patch) {
    merge(section, patch);
}
void applyPatch(AiSettings& section, const AiPatch& patch) {
    merge(section, patch);
}

void applyPatch(ReminderSettings& section, const ReminderPatch& patch) {
    merge(section, patch);
    // Raises urgent days instead of lowering warn days: warn 10 with urgent 7 ends with urgent 10.
    section.waitingUrgentDays =
        std::max(section.waitingUrgentDays, std::max(2, section.waitingWarnDays));
}

void applyPatch(AppearanceSettings& section, const AppearancePatch& patch) {
    merge(section, patch);
}

void applyPatch(CalendarSettings& section, const CalendarPatch& patch) {
    merge(section, patch);
    keepOrdered(section.dayStartHour, section.dayEndHour, patch.dayEndHour.has_value(),
                patch.dayStartHour.has_value());
}

void applyPatch(PrivacySettings& section, const PrivacyPatch& patch) {
    merge(section, patch);
    // Comparing the optional with false is true only when the patch explicitly gives false; an
    // absent field does not clear the imported-key flag.
    if (patch.pgpEncryption == false)
        section.pgpKeyImported = false;
}

void applyPatch(NotificationSettings& section, const NotificationPatch& patch) {
    merge(section, patch);
    keepOrdered(section.workStartHour, section.workEndHour, patch.workEndHour.has_value(),
                patch.workStartHour.has_value());
}

void applyPatch(IntegrationSettings& section, const IntegrationPatch& patch) {
    merge(section, patch);
}
void applyPatch(AudioSettings& section, const AudioPatch& patch) {
    merge(section, patch);
}

} // namespace parvel::frame
