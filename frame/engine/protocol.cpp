/*
 * Translates between the client's JSON text and the engine's types: decodeClientMessage turns an
 * incoming object into a hello, an open-url request, an event or an invalid message by its "t"
 * field, and encodePatch writes a Patch as one "patch" object. Bad input never throws; it becomes
 * InvalidMessage. Each optional section of a patch is written only when present.
 */
#include "frame/engine/protocol.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace parvel::frame {
namespace {

using nlohmann::json;

// Maps each wire type name to its event kind; decodeEvent scans it in order, so a type not listed
// here is an unknown message.
constexpr std::array<std::pair<std::string_view, EventKind>, 14> kEventKinds{{
    {"click", EventKind::Click},
    {"input", EventKind::Input},
    {"change", EventKind::Change},
    {"key", EventKind::Key},
    {"scroll", EventKind::Scroll},
    {"drop", EventKind::Drop},
    {"size", EventKind::Size},
    {"focus", EventKind::Focus},
    {"address", EventKind::Address},
    {"dialog", EventKind::Dialog},
    {"hover", EventKind::Hover},
    {"dismiss", EventKind::Dismiss},
    {"visibility", EventKind::Visibility},
    {"network", EventKind::Network},
}};

// A missing key or a value of another JSON type reads as empty text, so callers cannot tell absent
// from empty.
std::string text(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

// Turns any JSON value into the text an Event field holds: a number 12.5 becomes "12.5", true
// becomes "true", and null becomes empty, which Event::number treats as absent.
std::string asFieldText(const json& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_boolean())
        return value.get<bool>() ? "true" : "false";
    if (value.is_null())
        return {};
    return value.dump(); // numbers as written; lists and objects as JSON text
}

// Only a JSON true counts; a string "true" or a number leaves the flag off.
Modifiers readModifiers(const json& j) {
    auto flag = [&](const char* k) {
        auto it = j.find(k);
        return it != j.end() && it->is_boolean() && it->get<bool>();
    };
    return {flag("ctrl"), flag("shift"), flag("alt"), flag("meta")};
}

ClientMessage decodeEvent(const json& j, std::string_view type) {
    for (auto [name, kind] : kEventKinds) {
        if (name != type)
            continue;
        Event e;
        e.kind = kind;
        e.name = text(j, "cmd");
        e.arg = text(j, "arg");
        if (auto m = j.find("mods"); m != j.end() && m->is_object())
            e.modifiers = readModifiers(*m);
        // Every key except the four read above is kept as text, so handlers get whatever extra
        // fields the client sends.
        for (const auto& [key, value] : j.items()) {
            if (key == "t" || key == "cmd" || key == "arg" || key == "mods")
                continue;
            e.fields.emplace(key, asFieldText(value));
        }
        // History moves carry no command name, so only address events may arrive nameless.
        if (e.name.empty() && kind != EventKind::Address)
            return InvalidMessage{"event without cmd"};
        return EventMessage{std::move(e)};
    }
    return InvalidMessage{"unknown message type"};
}

// None, and any value the switch does not name, encode as "none".
const char* selectName(SelectMode m) {
    switch (m) {
    case SelectMode::All:
        return "all";
    case SelectMode::CaretEnd:
        return "end";
    case SelectMode::None:
        break;
    }
    return "none";
}

const char* scrollModeName(ScrollMode m) {
    switch (m) {
    case ScrollMode::Start:
        return "start";
    case ScrollMode::Center:
        return "center";
    case ScrollMode::Nearest:
        break;
    }
    return "nearest";
}

// One overload per command type, used with std::visit so each command becomes an object whose "op"
// tells the client what to run.
struct CommandEncoder {
    json operator()(const FocusCommand& c) const {
        return {{"op", "focus"},
                {"selector", c.selector},
                {"select", selectName(c.select)},
                {"retryFrames", c.retryFrames},
                {"delayMs", c.delay.count()}};
    }
    json operator()(const BlurCommand& c) const {
        return {{"op", "blur"}, {"selector", c.selector}};
    }
    json operator()(const ScrollCommand& c) const {
        json j{{"op", "scroll"},
               {"selector", c.selector},
               {"block", scrollModeName(c.mode)},
               {"smooth", c.behavior == ScrollBehavior::Smooth}};
        // A negative top or onlyFrom means unset, so the key is left out rather than sent as a
        // negative number.
        if (c.top >= 0)
            j["top"] = c.top;
        if (c.onlyFrom >= 0)
            j["onlyFrom"] = c.onlyFrom;
        return j;
    }
    json operator()(const FieldEdit& c) const {
        return {{"op", "edit"}, {"bind", c.bind}, {"baseSeq", c.baseSeq},   {"start", c.start},
                {"end", c.end}, {"text", c.text}, {"selStart", c.selStart}, {"selEnd", c.selEnd}};
    }
    json operator()(const ReloadCommand&) const { return {{"op", "reload"}}; }
    json operator()(const OpenWindowCommand& c) const { return {{"op", "open"}, {"url", c.url}}; }
    json operator()(const NavigateCommand& c) const {
        return {{"op", "navigate"}, {"url", c.url}, {"afterFrames", c.afterFrames}};
    }
    json operator()(const RegisterOfflineScriptCommand&) const {
        return {{"op", "registerOfflineScript"}};
    }
    json operator()(const PlayTonesCommand& c) const {
        json tones = json::array();
        for (const auto& t : c.tones) {
            // Any waveform other than Triangle is sent as "sine"; endFrequency is added only when
            // set.
            json tone{{"offset", t.offset},
                      {"duration", t.duration},
                      {"wave", t.wave == Waveform::Triangle ? "triangle" : "sine"},
                      {"frequency", t.frequency},
                      {"peak", t.peak},
                      {"attack", t.attack}};
            if (t.endFrequency)
                tone["endFrequency"] = *t.endFrequency;
            tones.push_back(std::move(tone));
        }
        return {{"op", "tones"}, {"tones", std::move(tones)}};
    }
};

// The keymap goes whole: bindings in their match order and all flags, with inFields reduced to a
// boolean that is true only for Always.
json encodeKeymap(const Keymap& keymap) {
    json bindings = json::array();
    for (const auto& b : keymap.bindings) {
        bindings.push_back({{"keys", b.keys},
                            {"action", b.action},
                            {"arg", b.arg},
                            {"inFields", b.inFields == KeysInFields::Always},
                            {"declineWhen", b.declineWhen}});
    }
    return {{"bindings", std::move(bindings)}, {"flags", keymap.flags}};
}

} // namespace

ClientMessage decodeClientMessage(std::string_view textIn) {
    // With no callback and exceptions off, bad JSON yields a discarded value instead of throwing.
    json j = json::parse(textIn, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return InvalidMessage{"not a JSON object"};
    auto type = text(j, "t");
    // A hello's address is rebuilt from only its path, query and fragment fields; anything else in
    // the message is ignored.
    if (type == "hello") {
        Address a;
        a.path = text(j, "path");
        a.query = text(j, "query");
        a.fragment = text(j, "fragment");
        // Normalise through the parser so a path can never smuggle in another origin.
        return HelloMessage{Address::parse(a.toUrl())};
    }
    // A missing or non-string url arrives as empty text.
    if (type == "openUrl")
        return OpenUrlMessage{text(j, "url")};
    return decodeEvent(j, type);
}

std::string encodePatch(const Patch& patch) {
    json j{{"t", "patch"}};
    if (patch.layout)
        j["layout"] = *patch.layout;
    if (!patch.regions.empty()) {
        json regions = json::array();
        for (const auto& r : patch.regions) {
            // A region without parts goes as its whole inner HTML; one with parts goes as a list
            // the client assembles in order.
            if (r.parts.empty()) {
                regions.push_back({{"id", r.id}, {"html", r.html}});
                continue;
            }
            json parts = json::array();
            for (const auto& part : r.parts) {
                // Each part is a bare string for plain markup, {k} for a block the client already
                // holds under that key, or {k, h} for a block sent with its markup.
                if (part.key.empty())
                    parts.push_back(part.html);
                else if (part.reuse)
                    parts.push_back({{"k", part.key}});
                else
                    parts.push_back({{"k", part.key}, {"h", part.html}});
            }
            regions.push_back({{"id", r.id}, {"parts", std::move(parts)}});
        }
        j["regions"] = std::move(regions);
    }
    if (!patch.commands.empty()) {
        json commands = json::array();
        for (const auto& c : patch.commands)
            commands.push_back(std::visit(CommandEncoder{}, c));
        j["commands"] = std::move(commands);
    }
    if (patch.address) {
        // The address goes as one URL text with the history mode as "push" or "replace".
        j["address"] = {{"url", patch.address->address.toUrl()},
                        {"mode", patch.address->mode == HistoryMode::Push ? "push" : "replace"}};
    }
    if (patch.keymap)
        j["keymap"] = encodeKeymap(*patch.keymap);
    if (patch.title)
        j["title"] = *patch.title;
    // Root attributes and properties become JSON objects, so a name repeated in either list keeps
    // only its last value.
    if (patch.root) {
        json attributes = json::object();
        for (const auto& [name, value] : patch.root->attributes)
            attributes[name] = value;
        json properties = json::object();
        for (const auto& [name, value] : patch.root->properties)
            properties[name] = value;
        j["root"] = {{"attributes", std::move(attributes)}, {"properties", std::move(properties)}};
    }
    // Invalid UTF-8 from a screen must not take the engine down; replace it instead.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace parvel::frame
