#pragma once
// What follows once the backend has removed a connection (mailbox and integration settings):
// the pending real provider follows the connections that remain, and the backend session
// returns to idle so the next request aligns afresh.

#include "frame/settings/settings_store.hpp"
#include "mail/backend_mail_provider.hpp"
#include "session/records.hpp"

#include <vector>

namespace parvel::mail {

void afterConnectionRemoved(frame::SettingsStore& settings,
                            const std::vector<session::Connection>& remaining,
                            BackendMailProvider& provider);

} // namespace parvel::mail
