// Whether an update is taken, and whether its archive verifies: manifests and minisign
// signatures made here with a key pair of the test's own.
#include "host/minisign.hpp"
#include "host/update_manifest.hpp"

#include "tests/host/update_fixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <array>
#include <vector>

namespace parvel::host {
namespace {

using nlohmann::json;
using namespace testing;

// Each adjacent pair has to compare strictly in both directions. A pre-release sorts before its
// release, and numeric identifiers compare as numbers (beta.2 < beta.11). A shorter identifier
// list sorts before a longer one with the same start (alpha < alpha.1), numeric identifiers sort
// before alphanumeric ones (alpha.1 < alpha.beta), and components compare numerically (0.4.1 <
// 0.10.0).
TEST(UpdateVersions, SemanticOrdering) {
    const std::vector<std::string> ascending{
        "0.3.9",        "0.4.0-alpha",   "0.4.0-alpha.1", "0.4.0-alpha.beta",
        "0.4.0-beta.2", "0.4.0-beta.11", "0.4.0-rc.1",    "0.4.0",
        "0.4.1",        "0.10.0",        "1.0.0"};
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        SCOPED_TRACE(ascending[i] + " < " + ascending[i + 1]);
        const auto a = parseSemanticVersion(ascending[i]);
        const auto b = parseSemanticVersion(ascending[i + 1]);
        ASSERT_TRUE(a && b);
        EXPECT_LT(compareVersions(*a, *b), 0);
        EXPECT_GT(compareVersions(*b, *a), 0);
    }
    // Build metadata after + is ignored when comparing.
    EXPECT_EQ(
        compareVersions(*parseSemanticVersion("1.2.3+build.7"), *parseSemanticVersion("1.2.3")), 0);
    // Rejected in turn: empty, too few components, too many components, a leading zero, a
    // non-numeric component, an empty pre-release after the hyphen, and a plain word.
    for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "latest"})
        EXPECT_FALSE(parseSemanticVersion(bad)) << bad;
}

// Every manifest is judged against running version 0.4.0 for linux-x86_64. "none" expects
// NoUpdate, "offer" expects UpdateOffer, and any other outcome expects an UpdateCheckError with
// exactly that message.
TEST(UpdateDecision, TakesOnlyANewerSignedHttpsArchiveForThisTarget) {
    // decideUpdate only checks that a signature is present here, so short text such as "s" is
    // enough for an offer.
    const json entry{{"url", "https://dl.example/parvel-0.4.1.tar.gz"}, {"signature", "c2ln"}};
    struct Case {
        std::string name;
        json manifest;
        std::string outcome; // "none", "offer" or the error text
    };
    // When a manifest lists platforms, only the entry for this target supplies url and signature;
    // listing just darwin-aarch64 therefore counts as a missing url. A pub_date has to parse as a
    // timestamp, but the manifest may leave it out.
    const std::vector<Case> cases{
        {"same version", {{"version", "0.4.0"}, {"platforms", {{"linux-x86_64", entry}}}}, "none"},
        {"older", {{"version", "0.3.9"}, {"url", "https://x/a"}, {"signature", "s"}}, "none"},
        {"newer for this target",
         {{"version", "0.4.1"}, {"platforms", {{"linux-x86_64", entry}}}},
         "offer"},
        {"newer, top level",
         {{"version", "0.4.1"}, {"url", "https://x/a"}, {"signature", "s"}},
         "offer"},
        {"other target only",
         {{"version", "0.4.1"}, {"platforms", {{"darwin-aarch64", entry}}}},
         "the `url` field was not set on the updater response"},
        {"no signature",
         {{"version", "0.4.1"}, {"url", "https://x/a"}},
         "the `signature` field was not set on the updater response"},
        {"plain http",
         {{"version", "0.4.1"}, {"url", "http://x/a"}, {"signature", "s"}},
         "The configured updater endpoint must use a secure protocol like `https`."},
        {"bad date",
         {{"version", "0.4.1"},
          {"pub_date", "gisteren"},
          {"url", "https://x/a"},
          {"signature", "s"}},
         "invalid value for `pub_date`: \"gisteren\""},
        {"good date",
         {{"version", "0.4.1"},
          {"pub_date", "2026-12-01T10:00:00Z"},
          {"url", "https://x/a"},
          {"signature", "s"}},
         "offer"},
        {"no version",
         {{"url", "https://x/a"}},
         "Could not fetch a valid release JSON from the remote"},
        {"not json", "text", "Could not fetch a valid release JSON from the remote"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The "not json" case sends an HTML body instead of its dumped value.
        const auto text = c.name == "not json" ? std::string("<html>") : c.manifest.dump();
        const auto decision = decideUpdate(text, "0.4.0");
        if (c.outcome == "none")
            EXPECT_TRUE(std::holds_alternative<NoUpdate>(decision));
        else if (c.outcome == "offer")
            EXPECT_TRUE(std::holds_alternative<UpdateOffer>(decision));
        else if (const auto* e = std::get_if<UpdateCheckError>(&decision))
            EXPECT_EQ(e->message, c.outcome);
        else
            ADD_FAILURE() << "no error";
    }
    // The offer's url comes from the platform entry and its version from the manifest.
    const auto offer = std::get<UpdateOffer>(decideUpdate(
        json{{"version", "0.4.1"}, {"platforms", {{"linux-x86_64", entry}}}}.dump(), "0.4.0"));
    EXPECT_EQ(offer.url, "https://dl.example/parvel-0.4.1.tar.gz");
    EXPECT_EQ(offer.version, "0.4.1");
}

// In every call the vendor's public key file is the one trusted; verification returns std::nullopt
// on success and the error text otherwise.
TEST(UpdateSignature, OnlyTheBuiltInKeysSignatureOverTheseBytesVerifies) {
    // libsodium has to be initialised before KeyPair generates keys.
    ASSERT_GE(sodium_init(), 0);
    const KeyPair vendor;
    const KeyPair other;
    // 100 000 bytes, with tampered differing from it by one bit at index 500.
    const std::vector<std::uint8_t> archive(100'000, 0x5a);
    auto tampered = archive;
    tampered[500] ^= 1;
    const std::string failed = "The signature verification failed";
    const std::string otherKey =
        "The signature was created with a different key than the one provided";

    EXPECT_EQ(verifyMinisign(archive, vendor.sign(archive), vendor.publicKeyFile()), std::nullopt);
    // "Ed" makes the fixture sign the raw archive instead of its BLAKE2b hash, and that form
    // verifies too.
    EXPECT_EQ(verifyMinisign(archive, vendor.sign(archive, "Ed"), vendor.publicKeyFile()),
              std::nullopt);
    EXPECT_EQ(verifyMinisign(tampered, vendor.sign(archive), vendor.publicKeyFile()), failed);
    // A key id that differs from the public key's gets the distinct key-mismatch text.
    EXPECT_EQ(verifyMinisign(archive, other.sign(archive), vendor.publicKeyFile()), otherKey);
    // Another key that claims the vendor's key id.
    EXPECT_EQ(
        verifyMinisign(archive, vendor.sign(archive, "ED", "c", &other), vendor.publicKeyFile()),
        failed);
    // An unknown algorithm tag fails with the general text.
    EXPECT_EQ(verifyMinisign(archive, vendor.sign(archive, "XX"), vendor.publicKeyFile()), failed);
    // Valid Base64 whose content is not a signature file fails, and so does input that isn't
    // Base64 at all.
    EXPECT_EQ(verifyMinisign(archive, "bm90IGEgc2lnbmF0dXJl", vendor.publicKeyFile()), failed);
    EXPECT_EQ(verifyMinisign(archive, "%%%", vendor.publicKeyFile()), failed);
    // A public key argument that does not decode to a public key file fails the same way.
    EXPECT_EQ(verifyMinisign(archive, vendor.sign(archive), "c2xlY2h0"), failed);

    // A trusted comment changed after signing.
    const auto signature = vendor.sign(archive, "ED", "timestamp:1");
    // The decoded text is always shorter than the Base64 that encodes it, so this buffer is large
    // enough; length receives the decoded size.
    std::vector<std::uint8_t> file(signature.size());
    std::size_t length = 0;
    sodium_base642bin(file.data(), file.size(), signature.data(), signature.size(), nullptr,
                      &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    std::string text(file.begin(), file.begin() + static_cast<long>(length));
    // 11 is the length of "timestamp:1", so the comment is swapped for one of equal length; the
    // line signature still holds, but the global signature over signature plus comment does not.
    text.replace(text.find("timestamp:1"), 11, "timestamp:2");
    EXPECT_EQ(verifyMinisign(archive, base64(text), vendor.publicKeyFile()), failed);
}

} // namespace
} // namespace parvel::host
