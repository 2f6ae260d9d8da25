#include "backend/backend_options.hpp"

#include <charconv>
#include <stdexcept>

namespace parvel::backend {
namespace {

std::int64_t parseNumber(const std::string& flag, const std::string& text, std::int64_t min,
                         std::int64_t max) {
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    // from_chars must consume the whole text, so "12abc", " 12", "+12" and an empty string are all
    // rejected, as is a value that overflows int64.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc{} || ptr != end || value < min || value > max)
        throw std::invalid_argument(flag + " verwacht een getal van " + std::to_string(min) +
                                    " tot " + std::to_string(max) + ", niet \"" + text + "\"");
    return value;
}

// An origin is scheme://host[:port] with nothing after it, so a return address built from it
// can only lead to the interface's own start page.
std::string checkedOrigin(const std::string& text) {
    const auto scheme = text.find("://");
    const bool ok = scheme != std::string::npos && scheme > 0 && text.size() > scheme + 3 &&
                    text.find_first_of("/?#@\\ ", scheme + 3) == std::string::npos;
    if (!ok)
        throw std::invalid_argument("--app-origin verwacht een origin als http://127.0.0.1:5175, "
                                    "niet \"" +
                                    text + "\"");
    return text;
}

} // namespace

std::vector<std::string> defaultAppOrigins() {
    return {"parvel-app://app", "http://127.0.0.1:5175", "http://localhost:5175"};
}

std::string backendUsage() {
    return "gebruik: parvel-backend [opties]\n"
           "  --host ADRES            luisteradres, IP-adres of naam (standaard 127.0.0.1;\n"
           "                          buiten loopback volgt een waarschuwing)\n"
           "  --port N                poort (standaard 8787, 0 = vrije poort)\n"
           "  --db PAD                SQLite-bestand, of :memory:\n"
           "  --app-origin URL        toegestane interface-origin voor de OAuth-terugkeer "
           "(herhaalbaar)\n"
           "  --empty                 geen demo-account aanmaken\n"
           "  --seed N                zaad van de voorbeeldmail\n"
           "  --demo-threads N        threads per demo-mailbox\n"
           "  --import-seconds N      duur van de gesimuleerde eerste import (0 = direct)\n"
           "  --consent-delay-ms N    wachttijd voor de toestemmingspagina\n"
           "  --ping-ms N             interval van ping op de eventstream\n"
           "  --no-gmail, --no-outlook   provider uitschakelen in /auth/oauth-status\n"
           "  --control-token TEKST   sleutel van de testbesturing (anders willekeurig)\n"
           "  --live-minutes N        lever elke N minuten een nieuwe demomail (0 = uit)\n"
           "  --max-body-mb N         grootste toegestane verzoekbody\n"
           "  --fast-hashing          minimale Argon2id-kosten (alleen voor tests)\n";
}

BackendOptions parseBackendOptions(const std::vector<std::string>& args) {
    BackendOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        // value() advances i past the argument it consumes, so the loop's own ++i lands on the
        // next flag. A value-taking flag at the end of the list throws, and the next argument is
        // taken as the value even if it starts with "--".
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                throw std::invalid_argument(flag + " mist een waarde");
            return args[++i];
        };
        if (flag == "--host")
            options.host = value();
        else if (flag == "--port")
            options.port = static_cast<int>(parseNumber(flag, value(), 0, 65535));
        else if (flag == "--db")
            options.databasePath = value();
        else if (flag == "--app-origin")
            options.appOrigins.push_back(checkedOrigin(value()));
        else if (flag == "--empty")
            options.demo = DemoAccount::Skip;
        else if (flag == "--seed")
            options.seed = static_cast<std::uint64_t>(parseNumber(flag, value(), 0, INT64_MAX));
        else if (flag == "--demo-threads")
            options.demoThreadsPerConnection =
                static_cast<int>(parseNumber(flag, value(), 0, 200000));
        else if (flag == "--import-seconds")
            options.importDuration = core::Millis{parseNumber(flag, value(), 0, 3600) * 1000};
        else if (flag == "--consent-delay-ms")
            options.consentDelay = core::Millis{parseNumber(flag, value(), 0, 120000)};
        else if (flag == "--ping-ms")
            options.pingInterval = core::Millis{parseNumber(flag, value(), 50, 3600000)};
        else if (flag == "--no-gmail")
            options.gmailEnabled = false;
        else if (flag == "--no-outlook")
            options.outlookEnabled = false;
        else if (flag == "--control-token")
            options.controlToken = value();
        else if (flag == "--live-minutes")
            options.liveInterval = core::Millis{parseNumber(flag, value(), 0, 1440) * 60000};
        else if (flag == "--max-body-mb")
            options.maxBodyBytes =
                static_cast<std::size_t>(parseNumber(flag, value(), 1, 1024)) * 1024 * 1024;
        else if (flag == "--fast-hashing")
            options.passwordCost = PasswordCost::Minimal;
        else
            throw std::invalid_argument("onbekende optie: " + flag);
    }
    // The defaults apply only when no --app-origin was given; one explicit origin replaces all
    // three defaults instead of adding to them.
    if (options.appOrigins.empty())
        options.appOrigins = defaultAppOrigins();
    // A given control token shorter than 16 characters is refused; an absent one stays unset here.
    if (options.controlToken && options.controlToken->size() < 16)
        throw std::invalid_argument("--control-token moet minstens 16 tekens hebben");
    return options;
}

} // namespace parvel::backend
