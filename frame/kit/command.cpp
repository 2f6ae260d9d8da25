/*
 * Ties kit objects to engine handlers: each constructor registers a handler under its name, and
 * the stored HandlerRegistration keeps it registered while the object lives.
 */
#include "frame/kit/command.hpp"

namespace parvel::frame::kit {

Command::Command(Engine& engine, CommandSpec spec, Handler handler)
    : name_(spec.name), handler_(std::move(handler)) {
    binding_ = KeyBinding{std::string(spec.keys), name_, std::string(spec.keyArg), spec.inFields,
                          std::move(spec.declineWhen)};
    // The registration calls through a shared copy so moving the Command keeps it valid.
    registration_ = engine.handle(name_, [handler = handler_](const Event& e) { handler(e); });
}

void Command::bindKeys(Canvas& out) const {
    // A command without a chord adds nothing here, yet it can still be sent through data-cmd.
    if (!binding_.keys.empty())
        out.keys().bind(binding_);
}

void Command::run(const Event& event) const {
    if (handler_)
        handler_(event);
}

// Joins chord:name pairs with ';', e.g. {{"Enter", a}, {"Esc", b}} with names x and y gives
// "Enter:x;Esc:y".
std::string fieldKeys(std::initializer_list<std::pair<std::string_view, const Command&>> keys) {
    std::string out;
    for (const auto& [chord, command] : keys) {
        if (!out.empty())
            out += ';';
        out.append(chord).append(":").append(command.name());
    }
    return out;
}

BoundText::BoundText(Engine& engine, std::string name, std::string& value,
                     std::function<void()> changed)
    : name_(std::move(name)), value_(value) {
    // Captures the referenced string, which must outlive the registration; an event without a
    // value field sets it to empty.
    registration_ = engine.handle(name_, [&value, changed = std::move(changed)](const Event& e) {
        value = e.field("value").value_or("");
        if (changed)
            changed();
    });
}

BoundFlag::BoundFlag(Engine& engine, std::string name, bool& value, std::function<void()> changed)
    : name_(std::move(name)), value_(value) {
    registration_ = engine.handle(name_, [&value, changed = std::move(changed)](const Event& e) {
        // Only the exact text "true" sets the flag; any other value or a missing field clears it.
        value = e.field("value") == "true";
        if (changed)
            changed();
    });
}

} // namespace parvel::frame::kit
