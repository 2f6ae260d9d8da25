#pragma once
// Reads stored thread-list pages ([[thread, …], …]) as `from_json` would, but an order of
// magnitude faster: a cold start restores ten thousand threads, and building a full JSON tree
// for them costs more than the whole start may take. The common thread shape is read straight
// from simdjson's tape; a thread with anything beyond it (its mails, a search hit, a summary) is
// handed to the regular `from_json`, so both readers always agree.

#include "mail/thread_cache.hpp"

#include <simdjson.h>

namespace parvel::mail {

// Throws std::runtime_error (or a JSON error from the fallback) when the text is not pages of
// threads; a caller treats that like any unreadable stored data.
ThreadPages readThreadPages(simdjson::dom::element pages);

} // namespace parvel::mail
