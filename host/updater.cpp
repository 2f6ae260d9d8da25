/*
 * Builds the updater's settings from build macros and the running executable, and runs a two-step
 * update. check fetches and judges the manifest and remembers the offered URL and signature.
 * downloadAndInstall then fetches that archive, verifies it against the public key and installs
 * it, so it needs an earlier check that produced an offer. Afterwards installedProgram names the
 * executable under current.
 */
#include "host/updater.hpp"

#include "core/log.hpp"
#include "host/app_identity.hpp"
#include "host/minisign.hpp"
#include "host/update_manifest.hpp"

#include <unistd.h>

#include <climits>

#ifndef PARVEL_UPDATE_ENDPOINT
// Without this macro, check refuses to run.
#define PARVEL_UPDATE_ENDPOINT ""
#endif
#ifndef PARVEL_UPDATE_PUBLIC_KEY
// Without a key, downloadAndInstall refuses before downloading.
#define PARVEL_UPDATE_PUBLIC_KEY ""
#endif

namespace parvel::host {
namespace {

constexpr std::size_t kMaxArchiveBytes = 512u * 1024 * 1024;

std::optional<std::filesystem::path> runningExecutable() {
    char path[PATH_MAX] = {};
    // readlink writes no terminator, so one byte is kept back and the returned length is used.
    const auto length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return std::nullopt;
    return std::filesystem::path(std::string(path, static_cast<std::size_t>(length)));
}

core::Task<core::HttpResponse> getOver(core::HttpClient& http, std::string url) {
    core::HttpRequest request;
    request.method = "GET";
    request.url = std::move(url);
    auto sending = http.send(std::move(request));
    co_return co_await std::move(sending);
}

} // namespace

UpdaterSettings builtInUpdaterSettings() {
    UpdaterSettings settings;
    settings.endpoint = PARVEL_UPDATE_ENDPOINT;
    settings.publicKey = PARVEL_UPDATE_PUBLIC_KEY;
    settings.runningVersion = kAppVersion;
    if (const auto exe = runningExecutable())
        settings.installation = UserInstallation::ofExecutable(*exe);
    return settings;
}

Updater::Fetch Updater::fetchOver(core::HttpClient& http) {
    // The lambda keeps http only by reference.
    return [&http](std::string url) { return getOver(http, std::move(url)); };
}

Updater::Updater(Fetch fetch, UpdaterSettings settings)
    : fetch_(std::move(fetch)), settings_(std::move(settings)) {}

core::Task<std::string> Updater::fetchBody(std::string url, std::string failure) {
    core::HttpResponse response;
    try {
        // Network errors become UpdateError prefixed with failure. A non-200 status gives, for
        // example, "… (404)".
        response = co_await fetch_(url);
    } catch (const core::NetworkError& e) {
        throw UpdateError(failure + ": " + e.what());
    }
    if (response.status != 200)
        throw UpdateError(failure + " (" + std::to_string(response.status) + ")");
    co_return std::move(response.body);
}

core::Task<std::optional<frame::UpdateRecord>> Updater::check() {
    if (settings_.endpoint.empty())
        throw UpdateError("Updater does not have any endpoints set.");
    if (!settings_.endpoint.starts_with("https://"))
        throw UpdateError(
            "The configured updater endpoint must use a secure protocol like `https`.");
    const auto manifest = co_await fetchBody(
        settings_.endpoint, "Could not fetch a valid release JSON from the remote");
    const auto decision = decideUpdate(manifest, settings_.runningVersion);
    if (const auto* error = std::get_if<UpdateCheckError>(&decision))
        throw UpdateError(error->message);
    const auto* offer = std::get_if<UpdateOffer>(&decision);
    if (!offer)
        co_return std::nullopt;
    // Without a per-user installation the offer is only logged and not remembered.
    if (!settings_.installation) {
        core::logInfo("[parvel] update " + offer->version +
                      " beschikbaar; deze installatie wordt bijgewerkt door de pakketbeheerder");
        co_return std::nullopt;
    }
    // Kept for downloadAndInstall, which gets only the version back in the record.
    offeredUrl_ = offer->url;
    offeredSignature_ = offer->signature;
    co_return frame::UpdateRecord{offer->version, {}, {}};
}

core::Task<void> Updater::downloadAndInstall(frame::UpdateRecord update) {
    if (!offeredUrl_ || !offeredSignature_ || !settings_.installation)
        throw UpdateError("geen update aangeboden");
    if (settings_.publicKey.empty())
        throw UpdateError("The signature verification failed");
    const auto archive = co_await fetchBody(*offeredUrl_, "update-archief niet gedownload");
    // The size is checked after the download and before verification.
    if (archive.size() > kMaxArchiveBytes)
        throw UpdateError("update-archief te groot");
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size());
    if (auto failed = verifyMinisign(bytes, *offeredSignature_, settings_.publicKey))
        throw UpdateError(*failed);
    // install uses the record's version and checks it itself as a folder name.
    if (auto failed = settings_.installation->install(update.version, bytes))
        throw UpdateError(*failed);
    installed_ = settings_.installation->currentExecutable();
}

} // namespace parvel::host
