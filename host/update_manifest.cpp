/*
 * Parses semantic versions, orders them, and turns an update manifest in JSON into a decision.
 * decideUpdate compares the manifest's version with the running one through parseSemanticVersion
 * and compareVersions, and validates an optional pub_date. It then takes url and signature from
 * the target's platforms entry or from the top level.
 */
#include "host/update_manifest.hpp"

#include "core/regex.hpp"

#include <nlohmann/json.hpp>

#include <charconv>

namespace parvel::host {
namespace {

std::optional<long long> numberPart(std::string_view text) {
    // Leading zeros such as "01" are refused, and "0" alone is accepted. from_chars reports values
    // that overflow long long as an error.
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool isNumeric(std::string_view identifier) {
    return !identifier.empty() &&
           identifier.find_first_not_of("0123456789") == std::string_view::npos;
}

// Pre-release identifiers compared one by one: numbers numerically and below words.
int comparePreRelease(std::string_view a, std::string_view b) {
    // A release, with an empty pre-release, ranks above any pre-release, so 1.0.0 > 1.0.0-rc.1.
    if (a.empty() || b.empty())
        return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    while (true) {
        const auto aEnd = a.find('.');
        const auto bEnd = b.find('.');
        const auto x = a.substr(0, aEnd);
        const auto y = b.substr(0, bEnd);
        if (x != y) {
            // Two numbers compare by length and then by digits, so "2" < "10". A number ranks
            // below a word, and two words compare by bytes.
            if (isNumeric(x) && isNumeric(y))
                return x.size() != y.size() ? (x.size() < y.size() ? -1 : 1) : (x < y ? -1 : 1);
            if (isNumeric(x) != isNumeric(y))
                return isNumeric(x) ? -1 : 1;
            return x < y ? -1 : 1;
        }
        // When the lists are equal so far and one runs out, the shorter is lower, so "alpha" <
        // "alpha.1".
        if (aEnd == std::string_view::npos || bEnd == std::string_view::npos)
            return aEnd == bEnd ? 0 : (aEnd == std::string_view::npos ? -1 : 1);
        a.remove_prefix(aEnd + 1);
        b.remove_prefix(bEnd + 1);
    }
}

std::optional<std::string> textMember(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    // Missing, non-string or empty members all count as absent.
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return std::nullopt;
    return it->get<std::string>();
}

bool isRfc3339(std::string_view text) {
    // Checks the layout only: date, T, t or space, time, an optional fraction, then Z or a ±hh:mm
    // offset.
    static const core::Regex pattern(
        R"(^\d{4}-\d{2}-\d{2}[Tt ]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$)");
    return pattern.test(text);
}

} // namespace

std::optional<SemanticVersion> parseSemanticVersion(std::string_view text) {
    // Example: "v1.2.3-rc.1+build.5" gives 1, 2, 3 and "rc.1". Build metadata must match but is
    // not kept.
    static const core::Regex pattern(
        R"(^v?(\d+)\.(\d+)\.(\d+)(?:-([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?(?:\+[0-9A-Za-z.-]+)?$)");
    const auto match = pattern.search(text);
    if (!match)
        return std::nullopt;
    const auto major = numberPart(match->str(1));
    const auto minor = numberPart(match->str(2));
    const auto patch = numberPart(match->str(3));
    if (!major || !minor || !patch)
        return std::nullopt;
    return SemanticVersion{*major, *minor, *patch, std::string(match->str(4))};
}

int compareVersions(const SemanticVersion& a, const SemanticVersion& b) {
    if (a.major != b.major)
        return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor)
        return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch)
        return a.patch < b.patch ? -1 : 1;
    return comparePreRelease(a.preRelease, b.preRelease);
}

UpdateDecision decideUpdate(std::string_view manifestJson, std::string_view runningVersion,
                            std::string_view target) {
    const UpdateCheckError invalid{"Could not fetch a valid release JSON from the remote"};
    // Parsed without exceptions. Malformed JSON yields a discarded value, which is not an object.
    const auto manifest = nlohmann::json::parse(manifestJson, nullptr, false);
    if (!manifest.is_object())
        return invalid;
    const auto offered = textMember(manifest, "version");
    const auto offeredVersion = offered ? parseSemanticVersion(*offered) : std::nullopt;
    const auto running = parseSemanticVersion(runningVersion);
    if (!offeredVersion || !running)
        return invalid;
    // pub_date may be absent or null.
    if (manifest.contains("pub_date") && !manifest["pub_date"].is_null()) {
        const auto& date = manifest["pub_date"];
        if (!date.is_string() || !isRfc3339(date.get_ref<const std::string&>()))
            return UpdateCheckError{"invalid value for `pub_date`: " + date.dump()};
    }
    // An equal or older offer ends here, before url and signature are required.
    if (compareVersions(*offeredVersion, *running) <= 0)
        return NoUpdate{};

    // A platforms entry that is an object replaces the top level for both url and signature, with
    // no per-field fallback.
    const nlohmann::json* source = &manifest;
    if (const auto platforms = manifest.find("platforms");
        platforms != manifest.end() && platforms->is_object()) {
        if (const auto entry = platforms->find(std::string(target));
            entry != platforms->end() && entry->is_object())
            source = &*entry;
    }
    const auto url = textMember(*source, "url");
    if (!url)
        return UpdateCheckError{"the `url` field was not set on the updater response"};
    const auto signature = textMember(*source, "signature");
    if (!signature)
        return UpdateCheckError{"the `signature` field was not set on the updater response"};
    if (!url->starts_with("https://"))
        return UpdateCheckError{
            "The configured updater endpoint must use a secure protocol like `https`."};
    // The version is returned as the manifest wrote it, a leading v included.
    return UpdateOffer{*offered, *url, *signature};
}

} // namespace parvel::host
