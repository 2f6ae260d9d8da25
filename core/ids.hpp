#pragma once
// Strong ids: a thread id can never be passed where a mail id is expected. Each holds the text
// the backend or a provider gave, unchanged; nothing here parses or validates it. Cheap to copy
// and move, ordered, hashable, and mapped to and from a JSON string by nlohmann-json (the
// to_json/from_json below are found by ADL without this header including the JSON library).

#include <compare>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace parvel::core {

template <typename Tag> class StrongId {
public:
    StrongId() = default;
    explicit StrongId(std::string value) : value_(std::move(value)) {}
    explicit StrongId(std::string_view value) : value_(value) {}
    explicit StrongId(const char* value) : value_(value) {}

    const std::string& value() const { return value_; }
    // An empty id is "none" (a record that has not been given one yet).
    bool empty() const { return value_.empty(); }

    friend auto operator<=>(const StrongId&, const StrongId&) = default;
    friend bool operator==(const StrongId&, const StrongId&) = default;
    friend std::ostream& operator<<(std::ostream& out, const StrongId& id) {
        return out << id.value_;
    }

private:
    std::string value_;
};

template <typename Json, typename Tag> void to_json(Json& json, const StrongId<Tag>& id) {
    json = id.value();
}
template <typename Json, typename Tag> void from_json(const Json& json, StrongId<Tag>& id) {
    id = StrongId<Tag>(json.template get<std::string>());
}

struct ThreadIdTag {};
struct MailIdTag {};
struct ConnectionIdTag {};
struct AccountIdTag {};

// A conversation as the mail provider names it.
using ThreadId = StrongId<ThreadIdTag>;
// One message inside a thread.
using MailId = StrongId<MailIdTag>;
// A mailbox the backend holds for the signed-in user (a provider connection).
using ConnectionId = StrongId<ConnectionIdTag>;
// An account of the account list ("acc-…"); a linked one points at a connection.
using AccountId = StrongId<AccountIdTag>;

} // namespace parvel::core

template <typename Tag> struct std::hash<parvel::core::StrongId<Tag>> {
    std::size_t operator()(const parvel::core::StrongId<Tag>& id) const noexcept {
        return std::hash<std::string>{}(id.value());
    }
};
