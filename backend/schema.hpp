#pragma once

#include "backend/sqlite_database.hpp"

namespace parvel::backend {

// Creates every table and index the backend uses when they do not exist yet, and brings a
// database of an older version up to date.
void createSchema(Database& db);

} // namespace parvel::backend
