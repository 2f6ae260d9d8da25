#pragma once
// Commands declared once: the name, the key binding and the handler live in one object, and the
// same object writes `data-cmd` and `data-keys` into markup, so a name is typed exactly once.
// The handler is registered for as long as the object lives, so a screen that holds its
// commands as members takes its handlers with it when it goes.
//
//     Command submit_{engine, {.name = "signin.submit", .keys = "Mod+Enter"}, [this](const Event&)
//     { submit(); }}; b.open("button", {submit_.attribute()});   // data-cmd="signin.submit"
//     submit_.bindKeys(canvas);                  // its chord joins this render's key map

#include "core/html_builder.hpp"
#include "frame/engine/engine.hpp"
#include "frame/engine/view.hpp"

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parvel::frame::kit {

struct CommandSpec {
    std::string_view name;
    std::string_view keys = {}; // the global chord ("Mod+k", "g i"); empty: none
    std::string_view keyArg = {};
    KeysInFields inFields = KeysInFields::ModifiedOnly;
    std::vector<std::string> declineWhen = {};
};

class Command {
public:
    using Handler = std::function<void(const Event&)>;

    Command(Engine& engine, CommandSpec spec, Handler handler);
    Command(Command&&) = default;
    Command& operator=(Command&&) = default;

    const std::string& name() const { return name_; }
    // `data-cmd="<name>"` for an element that sends this command when clicked.
    core::HtmlAttribute attribute() const { return {"data-cmd", name_}; }
    // Adds the command's key binding, if it has one, to the layer being drawn.
    void bindKeys(Canvas& out) const;
    // Runs the handler as if the client had sent it (tests, other screens).
    void run(const Event& event) const;

private:
    std::string name_;
    KeyBinding binding_;
    HandlerRegistration registration_;
    Handler handler_;
};

// A field's own key policy (`data-keys`): keys that send a command while typing in it, e.g.
// fieldKeys({{"Enter", submit}}) → "Enter:signin.submit".
std::string fieldKeys(std::initializer_list<std::pair<std::string_view, const Command&>> keys);

// A text member kept in step with a controlled field (`data-bind`): one object per field in
// place of one handler per field. `changed` runs after each edit (to clear an error, …).
class BoundText {
public:
    BoundText(Engine& engine, std::string name, std::string& value,
              std::function<void()> changed = {});
    const std::string& name() const { return name_; }
    const std::string& value() const { return value_; }

private:
    std::string name_;
    std::string& value_;
    HandlerRegistration registration_;
};

// A flag kept in step with a checkbox or toggle.
class BoundFlag {
public:
    BoundFlag(Engine& engine, std::string name, bool& value, std::function<void()> changed = {});
    const std::string& name() const { return name_; }
    bool value() const { return value_; }

private:
    std::string name_;
    bool& value_;
    HandlerRegistration registration_;
};

} // namespace parvel::frame::kit
