#pragma once
// The signed-in user's session token, kept as bare text in the local key-value store. It is
// read afresh for every request and never cached, so whoever writes it (sign-in, a deep link)
// changes the very next request.

#include "core/key_value_store.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace parvel::session {

inline constexpr std::string_view kSessionTokenKey = "parvel_session_token";

class SessionToken {
public:
    explicit SessionToken(core::KeyValueStore& store) : store_(store) {}

    // The stored token; nothing when absent, empty or when the store cannot be read.
    std::optional<std::string> read() const;
    // Stores the token; an empty or absent one removes the key. A failed write is dropped.
    void write(std::optional<std::string_view> token);
    void remove() { write(std::nullopt); }

private:
    core::KeyValueStore& store_;
};

} // namespace parvel::session
