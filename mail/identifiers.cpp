/*
 * Builds and reads mail identifiers: local-draft ids are a fixed prefix plus the draft id, backend
 * ids are split at their first two colons, and addresses are reduced to one comparison key.
 */
#include "mail/identifiers.hpp"

#include <algorithm>

namespace parvel::mail {

std::string localDraftThreadId(std::string_view draftId) {
    return std::string(kLocalDraftThreadPrefix) + std::string(draftId);
}

std::string localDraftMailId(std::string_view draftId) {
    return std::string(kLocalDraftMailPrefix) + std::string(draftId);
}

bool isLocalDraftThreadId(std::string_view id) {
    return id.starts_with(kLocalDraftThreadPrefix);
}

// Example: "outlook:c7:AAM" gives "c7"; "outlook::x" gives nothing because the middle part is
// empty, and "imap:c7:x" gives nothing because of its provider.
std::optional<std::string> parseConnectionFromId(std::string_view id) {
    const auto first = id.find(':');
    if (first == std::string_view::npos)
        return std::nullopt;
    const auto second = id.find(':', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    const auto provider = id.substr(0, first);
    if (provider != "gmail" && provider != "outlook")
        return std::nullopt;
    const auto connection = id.substr(first + 1, second - first - 1);
    if (connection.empty())
        return std::nullopt;
    return std::string(connection);
}

std::string addressKey(std::string_view email) {
    constexpr std::string_view kBlank = " \t\r\n\f\v";
    const auto begin = email.find_first_not_of(kBlank);
    if (begin == std::string_view::npos)
        return {};
    const auto end = email.find_last_not_of(kBlank);
    std::string out(email.substr(begin, end - begin + 1));
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        // Only A to Z are lowered; bytes above 127 stay as they are, so non-ASCII capitals still
        // differ.
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

} // namespace parvel::mail
