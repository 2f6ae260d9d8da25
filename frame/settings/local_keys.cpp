#include "frame/settings/local_keys.hpp"

#include "core/log.hpp"

#include <exception>

namespace parvel::frame {

std::string keys::appointmentCardKey(std::string_view mailId) {
    std::string key(kAppointmentCardPrefix);
    key.append(mailId);
    return key;
}

void moveLegacyKeys(core::KeyValueStore& storage) {
    try {
        for (const auto& [from, to] : keys::kLegacyKeys) {
            auto old = storage.get(from);
            if (!old)
                continue;
            if (!storage.get(to))
                storage.set(to, *old);
            // A write the store dropped must not cost the only copy: remove the old entry only
            // once the new key is known to hold one.
            if (!storage.get(to)) {
                core::logWarn("oude sleutel \"" + std::string(from) +
                              "\" niet verplaatst: schrijven mislukt");
                return;
            }
            storage.remove(from);
        }
    } catch (const std::exception& error) {
        // Storage that throws despite its contract: the rest waits for the next start.
        core::logWarn(std::string("oude sleutels verplaatsen gestopt: ") + error.what());
    }
}

} // namespace parvel::frame
