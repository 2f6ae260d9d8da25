#pragma once
// What a patch does to one optional field: leave it as it is, set it to a value, or clear it.
// Replaces `optional<optional<T>>`, whose two levels of "nothing" read the same at a call site.

#include <optional>
#include <stdexcept>
#include <utility>

namespace parvel::core {

template <typename T> class FieldEdit {
public:
    // Leaves the field alone: a patch names only what it changes.
    FieldEdit() = default;
    // Sets the field; implicit so `patch.status = Status::Connected;` reads as what it does.
    FieldEdit(T value)
        : kind_(Kind::Set), value_(std::move(value)) {} // NOLINT: implicit on purpose

    static FieldEdit leave() { return {}; }
    static FieldEdit clear() {
        FieldEdit edit;
        edit.kind_ = Kind::Clear;
        return edit;
    }
    // Sets the field to `value`, or clears it when there is none.
    static FieldEdit setTo(std::optional<T> value) {
        return value ? FieldEdit(std::move(*value)) : clear();
    }

    bool leaves() const { return kind_ == Kind::Leave; }
    bool sets() const { return kind_ == Kind::Set; }
    bool clears() const { return kind_ == Kind::Clear; }
    // The new value; throws when the edit does not set one.
    const T& value() const {
        if (!sets())
            throw std::logic_error("FieldEdit holds no value");
        return *value_;
    }

    // Does to `field` what the edit says; a leave never touches it.
    void applyTo(std::optional<T>& field) const {
        if (sets())
            field = *value_;
        else if (clears())
            field.reset();
    }

    friend bool operator==(const FieldEdit&, const FieldEdit&) = default;

private:
    enum class Kind { Leave, Set, Clear };
    Kind kind_ = Kind::Leave;
    std::optional<T> value_;
};

} // namespace parvel::core
