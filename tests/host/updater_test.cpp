// The update service end to end over a scripted endpoint: what is fetched, what is refused with
// which text, and that only a verified archive is installed.
#include "host/updater.hpp"

#include "core/block_on.hpp"
#include "core/glib_scheduler.hpp"
#include "core/manual_scheduler.hpp"
#include "tests/core/storage_test_support.hpp"
#include "tests/host/update_fixtures.hpp"
#include "tests/support/loopback_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace parvel::host {
namespace {

using namespace testing;
using nlohmann::json;

// The program file is all an installation needs, as the install tests show.
const std::vector<Entry> kVersion041{{"bin/parvel", AE_IFREG, "#!/bin/sh\n", false, 0755}};

class UpdaterTest : public ::testing::Test {
protected:
    UpdaterTest() { sodium_init(); }

    // Builds an Updater whose fetch records each URL in fetched and answers it from replies; a URL
    // with no reply throws NetworkError, as a failed connection would. Settings trust vendor's key
    // and run as 0.4.0. They install under folder/parvel unless userInstallation is false, which
    // leaves installation unset, as for a package manager's copy. The fetch captures this, so the
    // Updater must not outlive the fixture.
    Updater updater(std::string endpoint = "https://updates.example/latest.json",
                    bool userInstallation = true) {
        UpdaterSettings settings;
        settings.endpoint = std::move(endpoint);
        settings.publicKey = vendor.publicKeyFile();
        settings.runningVersion = "0.4.0";
        if (userInstallation)
            settings.installation = UserInstallation(folder.path() / "parvel");
        return Updater(
            [this](std::string url) -> core::Task<core::HttpResponse> {
                fetched.push_back(url);
                const auto it = replies.find(url);
                if (it == replies.end())
                    throw core::NetworkError("geen verbinding");
                co_return it->second;
            },
            settings);
    }
    // Scripts both replies: a manifest at the endpoint that lists the version for linux-x86_64
    // with the given signature, and the archive bytes as the body of the download URL. A later
    // call overwrites both.
    void offer(const std::string& version, const std::vector<std::uint8_t>& archive,
               const std::string& signature) {
        replies["https://updates.example/latest.json"] = {
            200,
            {},
            json{{"version", version},
                 {"platforms",
                  {{"linux-x86_64",
                    {{"url", "https://updates.example/parvel.tar.gz"}, {"signature", signature}}}}}}
                .dump(),
            {}};
        replies["https://updates.example/parvel.tar.gz"] = {
            200, {}, std::string(archive.begin(), archive.end()), {}};
    }
    // Returns the text of an UpdateError thrown by step, or an empty string when step completes;
    // any other exception propagates and fails the test.
    std::string failureOf(const std::function<void()>& step) {
        try {
            step();
        } catch (const UpdateError& e) {
            return e.what();
        }
        return "";
    }

    // The scheduler that blockOn drives for the scripted fetches, which finish without real I/O.
    core::ManualScheduler clock;
    testsupport::TemporaryFolder folder;
    KeyPair vendor;
    KeyPair stranger;
    std::map<std::string, core::HttpResponse> replies;
    std::vector<std::string> fetched;
};

TEST_F(UpdaterTest, ANewerSignedVersionIsInstalledAndBecomesTheProgramToStart) {
    const auto archive = tarGz(kVersion041);
    offer("0.4.1", archive, vendor.sign(archive));
    auto u = updater();
    // check yields an optional update; downloadAndInstall verifies and unpacks it, after which
    // installedProgram leads through the current link.
    const auto update = core::blockOn(clock, u.check());
    ASSERT_TRUE(update);
    EXPECT_EQ(update->version, "0.4.1");
    core::blockOn(clock, u.downloadAndInstall(*update));
    EXPECT_EQ(u.installedProgram(), folder.path() / "parvel/current/bin/parvel");
    EXPECT_TRUE(std::filesystem::exists(*u.installedProgram()));
}

TEST_F(UpdaterTest, TheSameVersionOrAPackageManagersInstallationDoNothing) {
    const auto archive = tarGz(kVersion041);
    offer("0.4.0", archive, vendor.sign(archive));
    auto same = updater();
    // The same version yields no update.
    EXPECT_FALSE(core::blockOn(clock, same.check()));
    offer("0.4.1", archive, vendor.sign(archive));
    // With no installation set, even a newer version yields nothing; the count below shows that
    // the archive was never downloaded in either case.
    auto packaged = updater("https://updates.example/latest.json", false);
    EXPECT_FALSE(core::blockOn(clock, packaged.check()));
    EXPECT_EQ(std::count(fetched.begin(), fetched.end(), "https://updates.example/parvel.tar.gz"),
              0);
}

TEST_F(UpdaterTest, FailuresCarryTheServiceTextAndInstallNothing) {
    const auto archive = tarGz(kVersion041);
    // Endpoint problems are reported before anything is fetched: first an empty endpoint, then a
    // plain http one.
    EXPECT_EQ(failureOf([&] {
                  auto u = updater("");
                  core::blockOn(clock, u.check());
              }),
              "Updater does not have any endpoints set.");
    EXPECT_EQ(failureOf([&] {
                  auto u = updater("http://updates.example/latest.json");
                  core::blockOn(clock, u.check());
              }),
              "The configured updater endpoint must use a secure protocol like `https`.");
    // replies is still empty here, so fetching the manifest throws NetworkError, and its text is
    // appended after the service's message.
    EXPECT_EQ(failureOf([&] {
                  auto u = updater();
                  core::blockOn(clock, u.check());
              }),
              "Could not fetch a valid release JSON from the remote: geen verbinding");

    // Offers 0.4.1 with the given signature, then checks and installs; update is dereferenced on
    // the understanding that check finds 0.4.1.
    const auto install = [&](const std::string& signature) {
        offer("0.4.1", archive, signature);
        auto u = updater();
        const auto update = core::blockOn(clock, u.check());
        core::blockOn(clock, u.downloadAndInstall(*update));
    };
    EXPECT_EQ(failureOf([&] { install(stranger.sign(archive)); }),
              "The signature was created with a different key than the one provided");
    auto tampered = archive;
    tampered.back() ^= 1;
    // The vendor's signature covers tampered bytes, not the archive actually served.
    EXPECT_EQ(failureOf([&] { install(vendor.sign(tampered)); }),
              "The signature verification failed");
    // A correctly signed archive can still be refused by the unpacker, so only a non-empty error
    // is expected.
    const auto hostile = tarGz({{"../../escape", AE_IFREG, "x"}});
    offer("0.4.1", hostile, vendor.sign(hostile));
    EXPECT_NE(failureOf([&] {
                  auto u = updater();
                  core::blockOn(clock, u.downloadAndInstall(*core::blockOn(clock, u.check())));
              }),
              "");
    // No install completed, so no current link was ever created.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "parvel/current"));
}

// The fetch a running app uses, over https against a server with its own certificate: the update
// arrives when the client trusts that certificate, and nothing is installed when it does not.
TEST_F(UpdaterTest, TheRealFetchInstallsOverHttpsAndRefusesAnUntrustedServer) {
    // This test uses a GLib main loop and the real HttpClient instead of the scripted fetch.
    core::GlibScheduler loop;
    const auto certificate = testsupport::makeTestCertificate(folder.path());
    // The server serves https with a certificate the test makes itself, which the system trust
    // store does not include.
    testsupport::LoopbackServer server(nullptr, certificate);
    const auto archive = tarGz(kVersion041);
    const std::string manifestUrl = server.baseUrl() + "/latest.json";
    server.on("GET", "/latest.json",
              testsupport::Reply::json(200, json{{"version", "0.4.1"},
                                                 {"platforms",
                                                  {{"linux-x86_64",
                                                    {{"url", server.baseUrl() + "/parvel.tar.gz"},
                                                     {"signature", vendor.sign(archive)}}}}}}
                                                .dump()));
    server.on("GET", "/parvel.tar.gz",
              testsupport::Reply::text(200, std::string(archive.begin(), archive.end()),
                                       "application/gzip"));
    // Builds a fresh settings value for each of the two updaters.
    const auto settingsFor = [&] {
        UpdaterSettings settings;
        settings.endpoint = manifestUrl;
        settings.publicKey = vendor.publicKeyFile();
        settings.runningVersion = "0.4.0";
        settings.installation = UserInstallation(folder.path() / "parvel");
        return settings;
    };

    core::HttpClient systemTrust(loop);
    Updater refused(Updater::fetchOver(systemTrust), settingsFor());
    // With system trust the connection to the server is refused, so check throws and the server
    // records no request.
    EXPECT_NE(failureOf([&] { core::blockOn(loop, refused.check()); }), "");
    EXPECT_TRUE(server.requests().empty()) << "nothing is asked of a server that is not trusted";

    core::HttpClientOptions trustingOptions;
    // Adding the test certificate as a trusted authority lets the second client accept the server.
    trustingOptions.trustedAuthorities = certificate.certificate;
    core::HttpClient trusting(loop, trustingOptions);
    Updater updater(Updater::fetchOver(trusting), settingsFor());
    const auto update = core::blockOn(loop, updater.check());
    ASSERT_TRUE(update);
    core::blockOn(loop, updater.downloadAndInstall(*update));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "parvel/current/bin/parvel"));
    // The archive is requested exactly once.
    EXPECT_EQ(server.requestsTo("/parvel.tar.gz").size(), 1u);
}

} // namespace
} // namespace parvel::host
