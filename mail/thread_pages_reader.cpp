/*
 * Turns stored pages of threads, a JSON array of arrays, into ThreadPages by walking simdjson's
 * DOM directly. Each thread first goes through commonThreadOf, which fills a Thread field by field
 * and returns nullopt on any key, shape or value it does not handle. In that case threadOf
 * minifies that one thread back to text and parses it with nlohmann's from_json instead. A
 * malformed outer structure, or a wrongly typed string, list or flag field, throws
 * std::runtime_error through unreadable, so a partly read set of pages is never returned.
 */
#include "mail/thread_pages_reader.hpp"

#include "mail/records_json.hpp"

#include <stdexcept>

namespace parvel::mail {
namespace {

using simdjson::dom::element;

// Every shape error in this reader ends here, and the field name in the message is the only hint
// of which value failed.
[[noreturn]] void unreadable(std::string_view what) {
    throw std::runtime_error("opgeslagen threads onleesbaar: " + std::string(what));
}

std::string stringOf(element value, std::string_view field) {
    std::string_view text;
    // get returns a non-zero error code when the element is not a string, so a number or object
    // here throws rather than falling back.
    if (value.get_string().get(text))
        unreadable(field);
    return std::string(text);
}

// JSON null becomes nullopt; any other value that is not a string throws through stringOf.
std::optional<std::string> optionalStringOf(element value, std::string_view field) {
    if (value.is_null())
        return std::nullopt;
    return stringOf(value, field);
}

std::vector<std::string> stringsOf(element value, std::string_view field) {
    std::vector<std::string> out;
    // Null reads as an empty list rather than an error.
    if (value.is_null())
        return out;
    simdjson::dom::array items;
    if (value.get_array().get(items))
        unreadable(field);
    out.reserve(items.size());
    // One item that is not a string throws for the whole list, naming the list's field.
    for (element item : items)
        out.push_back(stringOf(item, field));
    return out;
}

bool boolOf(element value, std::string_view field) {
    bool flag = false;
    if (value.get_bool().get(flag))
        unreadable(field);
    return flag;
}

// The fast path knows a participant with an address and maybe a name; anything else falls back.
std::optional<Participant> participantOf(element value) {
    simdjson::dom::object fields;
    // An element that is not an object is no error here: nullopt sends the whole thread to the
    // full reader.
    if (value.get_object().get(fields))
        return std::nullopt;
    Participant p;
    bool hasEmail = false;
    for (auto [key, field] : fields) {
        if (key == "email") {
            p.email = stringOf(field, key);
            hasEmail = true;
        } else if (key == "name") {
            p.name = optionalStringOf(field, key);
        } else {
            // Any other key, even one with a null value, rejects the fast path for this
            // participant.
            return std::nullopt;
        }
    }
    // A participant without an email is left to from_json, which decides whether that is an error.
    if (!hasEmail)
        return std::nullopt;
    return p;
}

// The common shape of a listed thread; nullopt where the thread needs the full reader.
std::optional<Thread> commonThreadOf(simdjson::dom::object fields) {
    // Fields that are absent keep Thread's defaults; only id and lastActiveAt are required on this
    // path.
    Thread t;
    bool hasId = false;
    bool hasLastActive = false;
    for (auto [key, value] : fields) {
        if (key == "id") {
            t.id = stringOf(value, key);
            hasId = true;
        } else if (key == "accountId") {
            t.accountId = stringOf(value, key);
        } else if (key == "subject") {
            t.subject = stringOf(value, key);
        } else if (key == "lastActiveAt") {
            t.lastActiveAt = stringOf(value, key);
            hasLastActive = true;
        } else if (key == "mailIds") {
            t.mailIds = stringsOf(value, key);
        } else if (key == "participants") {
            // A null participants list keeps the default, and one that is not an array falls back
            // instead of throwing.
            if (value.is_null())
                continue;
            simdjson::dom::array items;
            if (value.get_array().get(items))
                return std::nullopt;
            t.participants.reserve(items.size());
            for (element item : items) {
                auto p = participantOf(item);
                // One participant the fast path cannot read sends the whole thread to the full
                // reader, and the participants already pushed are discarded.
                if (!p)
                    return std::nullopt;
                t.participants.push_back(std::move(*p));
            }
        } else if (key == "hasAttachments") {
            t.hasAttachments = boolOf(value, key);
        } else if (key == "isMuted") {
            t.isMuted = boolOf(value, key);
        } else if (key == "latestStatus") {
            if (value.is_null())
                continue;
            std::string_view name;
            if (value.get_string().get(name))
                return std::nullopt;
            // An unknown status name yields nullopt, so the thread falls back and from_json
            // decides what that name means.
            t.latestStatus = parseMailStatus(name);
            if (!t.latestStatus)
                return std::nullopt;
        } else if (key == "latestLabels") {
            // Unlike latestStatus, a wrongly typed latestLabels throws through stringsOf instead
            // of falling back.
            if (!value.is_null())
                t.latestLabels = stringsOf(value, key);
        } else if (key == "latestFrom") {
            if (value.is_null())
                continue;
            t.latestFrom = participantOf(value);
            if (!t.latestFrom)
                return std::nullopt;
        } else if (key == "latestSnippet") {
            t.latestSnippet = optionalStringOf(value, key);
        } else if (key == "folder") {
            t.folder = optionalStringOf(value, key);
        } else if (!value.is_null()) {
            return std::nullopt; // a summary, a search hit, the mails: the full reader's work
        }
    }
    // Threads lacking id or lastActiveAt go to from_json rather than being read with empty values.
    if (!hasId || !hasLastActive)
        return std::nullopt;
    return t;
}

Thread threadOf(element value) {
    simdjson::dom::object fields;
    if (value.get_object().get(fields))
        unreadable("thread");
    // Example: a thread carrying an extra summary key gets nullopt here and is parsed a second
    // time, from minified text, by nlohmann.
    if (auto t = commonThreadOf(fields))
        return std::move(*t);
    // This costs one serialisation and one full parse per thread, so the fast path's speed holds
    // only while most threads avoid this line.
    return nlohmann::json::parse(simdjson::minify(value)).get<Thread>();
}

} // namespace

// Pages keep their stored order, and an empty inner array still yields an empty page, so page
// positions match the stored ones.
ThreadPages readThreadPages(element pages) {
    simdjson::dom::array pageList;
    if (pages.get_array().get(pageList))
        unreadable("pages");
    ThreadPages out;
    out.reserve(pageList.size());
    for (element page : pageList) {
        simdjson::dom::array threads;
        if (page.get_array().get(threads))
            unreadable("page");
        auto& read = out.emplace_back();
        for (element thread : threads)
            read.push_back(threadOf(thread));
    }
    return out;
}

} // namespace parvel::mail
