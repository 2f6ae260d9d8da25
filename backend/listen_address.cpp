/*
 * Turns the --host option into the addresses to bind and builds a warning when any of them is not
 * loopback. An IP literal is returned as given. Any other name is resolved with GIO's default
 * resolver, with duplicates dropped and resolver order kept, and an empty result throws with the
 * resolver's message.
 */
#include "backend/listen_address.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <stdexcept>

namespace parvel::backend {

std::vector<std::string> resolveListenHost(const std::string& host) {
    if (GInetAddress* literal = g_inet_address_new_from_string(host.c_str())) {
        g_object_unref(literal);
        return {host};
    }
    GError* error = nullptr;
    GList* found =
        g_resolver_lookup_by_name(g_resolver_get_default(), host.c_str(), nullptr, &error);
    std::vector<std::string> out;
    for (GList* item = found; item; item = item->next) {
        gchar* text = g_inet_address_to_string(G_INET_ADDRESS(item->data));
        if (std::find(out.begin(), out.end(), text) == out.end())
            out.emplace_back(text);
        g_free(text);
    }
    g_resolver_free_addresses(found);
    // The reason is copied before the error is cleared. With no error and no addresses, a fixed
    // text is used.
    std::string reason = error ? error->message : "geen adressen";
    g_clear_error(&error);
    if (out.empty())
        throw std::runtime_error("--host \"" + host +
                                 "\" is geen IP-adres en niet op te zoeken: " + reason);
    return out;
}

std::optional<std::string> exposureWarning(const std::vector<std::string>& addresses) {
    std::string exposed;
    for (const auto& text : addresses) {
        // A text that does not parse as an address counts as exposed.
        GInetAddress* address = g_inet_address_new_from_string(text.c_str());
        const bool loopback = address && g_inet_address_get_is_loopback(address);
        if (address)
            g_object_unref(address);
        if (!loopback)
            exposed += (exposed.empty() ? "" : ", ") + text;
    }
    if (exposed.empty())
        return std::nullopt;
    return "LET OP: de stand-in-backend luistert op " + exposed +
           ", niet alleen op deze computer. Andere apparaten in het netwerk kunnen hem bereiken; "
           "gebruik dit alleen op een vertrouwd netwerk. De testbesturing blijft alleen via "
           "loopback bruikbaar.";
}

} // namespace parvel::backend
