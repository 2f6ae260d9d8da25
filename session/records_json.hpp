#pragma once
// JSON mapping of the session records. Reading is lenient in what it ignores (unknown members)
// and strict in types: a member of the wrong type throws nlohmann::json::exception.

#include "session/records.hpp"

#include <nlohmann/json.hpp>

namespace parvel::session {

void to_json(nlohmann::json& j, const User& user);
void from_json(const nlohmann::json& j, User& user);
void to_json(nlohmann::json& j, const Connection& connection);
void from_json(const nlohmann::json& j, Connection& connection);
void to_json(nlohmann::json& j, const OAuthStatus& status);
void from_json(const nlohmann::json& j, OAuthStatus& status);

} // namespace parvel::session
