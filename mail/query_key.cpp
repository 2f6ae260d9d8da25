/*
 * Builds the cache keys of mail queries, packs and unpacks the connection ids of an all-linked
 * mailbox key, and reads names, parts and freshness back from keys.
 */
#include "mail/query_key.hpp"

#include <algorithm>

namespace parvel::mail {

QueryKey threadListKey(std::string_view folder, std::string_view mailboxKey,
                       const KeyPart& outlookFolderId) {
    // The Outlook folder id stays a KeyPart, so a missing id is kept as null rather than as empty
    // text.
    return {std::string(query_name::kThreads), std::string(folder), std::string(mailboxKey),
            outlookFolderId};
}

QueryKey threadKey(std::string_view threadId, std::string_view accountKey) {
    return {std::string(query_name::kThread), std::string(threadId), std::string(accountKey)};
}

QueryKey threadMailsKey(std::string_view threadId, std::string_view activeAccountId) {
    return {std::string(query_name::kThreadMails), std::string(threadId),
            std::string(activeAccountId)};
}

QueryKey mailKey(std::string_view mailId) {
    return {std::string(query_name::kMail), std::string(mailId)};
}

// Accounts without a connection id are skipped and repeats kept once: ids c1, c2, c1 give
// "all-linked:c1,c2", and no ids give just the prefix.
std::string allLinkedMailboxKey(const std::vector<Account>& accounts) {
    std::vector<std::string> ids;
    for (const auto& account : accounts)
        if (account.providerConnectionId &&
            std::find(ids.begin(), ids.end(), *account.providerConnectionId) == ids.end())
            ids.push_back(*account.providerConnectionId);
    std::string key(kAllLinkedPrefix);
    for (std::size_t i = 0; i < ids.size(); ++i)
        key += (i == 0 ? "" : ",") + ids[i];
    return key;
}

std::vector<std::string> connectionIdsOfMailboxKey(std::string_view mailboxKey) {
    std::vector<std::string> ids;
    // A key without the prefix names one mailbox and yields no ids; empty pieces are dropped, so
    // "all-linked:a,,b" gives a and b.
    if (!mailboxKey.starts_with(kAllLinkedPrefix))
        return ids;
    auto rest = mailboxKey.substr(kAllLinkedPrefix.size());
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const auto id = rest.substr(0, comma);
        if (!id.empty())
            ids.emplace_back(id);
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return ids;
}

std::string_view queryNameOf(const QueryKey& key) {
    return keyPart(key, 0);
}

std::string_view keyPart(const QueryKey& key, std::size_t index) {
    // The returned view points into the key, which must outlive it.
    if (index >= key.size() || !key[index])
        return {};
    return *key[index];
}

core::Millis freshnessOf(const QueryKey& key) {
    const auto name = queryNameOf(key);
    if (name == query_name::kThreads)
        return core::Millis{5'000};
    if (name == query_name::kThread)
        return core::Millis{10'000};
    if (name == query_name::kMailSearch || name == query_name::kCategories ||
        name == query_name::kOutlookFolderTree)
        return core::Millis{30'000};
    // Unknown names, and the empty name of an empty key, get 60 s.
    return core::Millis{60'000};
}

std::string describeKey(const QueryKey& key) {
    std::string out = "[";
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (i > 0)
            out += ",";
        // Absent parts print as null; present parts are quoted as they are.
        out += key[i] ? "\"" + *key[i] + "\"" : "null";
    }
    return out + "]";
}

} // namespace parvel::mail
