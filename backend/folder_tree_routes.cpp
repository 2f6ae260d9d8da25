// /mail/outlook/mailbox-folder-tree: the Outlook folders of one mailbox, as the keys and folder
// ids the thread lists take. While the mailbox's first import runs the tree is still being
// read: only the top is known and `refreshing` is true, so the client polls until it is false.
#include "backend/backend_context.hpp"

#include "core/text.hpp"

namespace parvel::backend {
namespace {

nlohmann::json nodesBelow(std::string_view parentId) {
    auto nodes = nlohmann::json::array();
    for (const auto& folder : outlookSubfolders()) {
        if (folder.parentId != parentId)
            continue;
        nodes.push_back({{"listFolder", folder.folderKey},
                         {"graphFolderIdForFilter", folder.id},
                         {"children", nodesBelow(folder.id)}});
    }
    return nodes;
}

nlohmann::json tree(bool complete) {
    auto inboxChildren = nlohmann::json::array();
    auto beside = nlohmann::json::array();
    if (complete) {
        for (auto& node : nodesBelow(""))
            (node["listFolder"] == "inbox_nested" ? inboxChildren : beside).push_back(node);
    }
    auto folders = nlohmann::json::array();
    folders.push_back({{"listFolder", "inbox"},
                       {"graphFolderIdForFilter", nullptr},
                       {"children", inboxChildren}});
    for (auto& node : beside)
        folders.push_back(node);
    return folders;
}

} // namespace

void addFolderTreeRoutes(Router& router, BackendContext& ctx) {
    router.add("GET", "/mail/outlook/mailbox-folder-tree", [&ctx](Exchange& ex, const PathParams&) {
        const auto user = ctx.requireUser(ex);
        const std::string id(core::trimmed(ex.query("connectionId").value_or("")));
        if (id.empty())
            throw HttpError(400, "connectionId ontbreekt.");
        const auto record = ctx.connections.find(user.record.id, id);
        if (!record)
            throw HttpError(404, "Verbinding niet gevonden.");
        if (record->connection.provider != session::MailProviderKind::Outlook)
            throw HttpError(400, "Alleen Outlook-mailboxen hebben een mappenboom.");
        const bool read = record->connection.initialSyncCompletedAt.has_value();
        ex.replyJson(200, nlohmann::json{{"folders", tree(read)}, {"refreshing", !read}});
    });
}

} // namespace parvel::backend
