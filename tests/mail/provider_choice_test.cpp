// Which provider serves mail, the mailbox the backend session is aligned with, and repositories
// that follow the choice from one call to the next.
#include "mail/provider_choice.hpp"

#include "core/block_on.hpp"
#include "core/log.hpp"
#include "core/manual_scheduler.hpp"
#include "mail/demo_mail_provider.hpp"
#include "mail/own_mail.hpp"
#include "mail/provider_error.hpp"
#include "mail/repositories.hpp"

#include <gtest/gtest.h>

namespace parvel::mail {
namespace {

using frame::RealProvider;

// Builds account "a1" with the given provider type, external account id and connection id.
Account typed(std::optional<AccountProviderType> type, std::optional<std::string> external = {},
              std::optional<std::string> connectionId = {}) {
    Account a;
    a.id = "a1";
    a.email = "x@y.example";
    a.providerType = type;
    a.externalAccountId = std::move(external);
    a.providerConnectionId = std::move(connectionId);
    return a;
}

// In these cases any signed-in user gets Backend; otherwise Backend comes from a pending Gmail or
// Outlook provider, an Outlook account or a "gmail:" external id, while mock and imap stay Demo.
TEST(ChooseMailProvider, Rule) {
    const struct {
        RealProvider realProvider;
        std::vector<Account> accounts;
        SignInStatus signIn;
        ProviderKind kind;
    } cases[] = {
        {RealProvider::Mock,
         {typed(std::nullopt)},
         SignInStatus::NotAuthenticated,
         ProviderKind::Demo},
        {RealProvider::Mock,
         {typed(AccountProviderType::Mock)},
         SignInStatus::NotAuthenticated,
         ProviderKind::Demo},
        {RealProvider::ImapPending, {}, SignInStatus::NotAuthenticated, ProviderKind::Demo},
        {RealProvider::GmailPending, {}, SignInStatus::NotAuthenticated, ProviderKind::Backend},
        {RealProvider::OutlookPending, {}, SignInStatus::NotAuthenticated, ProviderKind::Backend},
        {RealProvider::Mock,
         {typed(AccountProviderType::Outlook)},
         SignInStatus::NotAuthenticated,
         ProviderKind::Backend},
        {RealProvider::Mock,
         {typed(std::nullopt, "gmail:x@y.example")},
         SignInStatus::NotAuthenticated,
         ProviderKind::Backend},
        {RealProvider::Mock,
         {typed(std::nullopt, "imap:x@y.example")},
         SignInStatus::NotAuthenticated,
         ProviderKind::Demo},
        {RealProvider::Mock,
         {typed(std::nullopt)},
         SignInStatus::Authenticated,
         ProviderKind::Backend},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chooseMailProviderKind({c.realProvider, c.accounts, c.signIn}), c.kind);
}

TEST(ChooseMailProvider, SignedInWithoutBackendProviderShowsNothing) {
    core::ManualScheduler clock;
    std::vector<std::string> warnings;
    // Collects every log line so the end of the test can count the ignored-setting warning.
    core::setLogSink([&](core::LogLevel, std::string_view line) { warnings.emplace_back(line); });
    MailProviders providers(clock, "gmail");
    ProviderChoiceInputs inputs;
    // The lambda captures `inputs` by reference, so each later choose() sees the current sign-in
    // state.
    MailProviderSelector selector(providers, [&] { return inputs; });

    EXPECT_EQ(selector.choose().kind, ProviderKind::Demo);
    // Before sign-in the demo mailbox answers with 33 inbox threads.
    EXPECT_EQ(core::blockOn(clock, selector.threads().list("inbox", std::nullopt)).size(), 33u);

    inputs.signIn = SignInStatus::Authenticated;
    const auto chosen = selector.choose();
    EXPECT_EQ(chosen.kind, ProviderKind::Backend);
    EXPECT_FALSE(chosen.available);
    // No demo mail for a signed-in user: empty lists, actions say why they cannot run.
    EXPECT_TRUE(core::blockOn(clock, selector.threads().list("inbox", std::nullopt)).empty());
    // try/catch rather than EXPECT_THROW, because the error code must be checked as well.
    try {
        core::blockOn(clock, selector.threads().archive(core::ThreadId("thr-001")));
        ADD_FAILURE() << "archiveren zonder provider lukte";
    } catch (const ProviderError& error) {
        EXPECT_EQ(error.code(), "PROVIDER_UNAVAILABLE");
    }
    EXPECT_THROW(core::blockOn(clock, selector.mails().get(core::MailId("m-001"))), ProviderError);
    // The demo mailbox was not touched by the failed archive.
    EXPECT_EQ(
        core::blockOn(clock, providers.demo()->fetchThread(core::ThreadId("thr-001"))).latestStatus,
        MailStatus::Read);

    // Once the backend provider is installed, the next repository uses it.
    auto installed = std::make_shared<DemoMailProvider>(clock, core::Millis{0});
    providers.installBackendProvider(installed);
    EXPECT_TRUE(selector.choose().available);
    core::blockOn(clock, selector.threads().archive(core::ThreadId("thr-002")));
    EXPECT_EQ(
        core::blockOn(clock, installed->fetchThreads("archive", std::nullopt, 100, {})).size(), 1u);

    // The ignored build-time setting is mentioned once, not on every repository.
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [](const std::string& l) {
                                return l.find("wordt genegeerd") != std::string::npos;
                            }),
              1);
    // Resets the sink, whose lambda refers to `warnings`, a local that ends with this test.
    core::setLogSink({});
}

TEST(ResolveActiveMailbox, Table) {
    session::Connection outlook;
    outlook.id = "c-out";
    outlook.provider = session::MailProviderKind::Outlook;
    outlook.email = "x@y.example";
    const std::vector<session::Connection> connections{outlook};
    const struct {
        Account active;
        RealProvider realProvider;
        MailboxCredentials expected;
    } cases[] = {
        {typed(AccountProviderType::Gmail), RealProvider::Mock, {"a1", CredentialsType::Gmail}},
        {typed(std::nullopt, {}, "c-out"), RealProvider::Mock, {"a1", CredentialsType::Outlook}},
        {typed(std::nullopt, "gmail:x@y.example", "c-onbekend"),
         RealProvider::Mock,
         {"a1", CredentialsType::Gmail}},
        {typed(AccountProviderType::Mock, "imap:x"),
         RealProvider::OutlookPending,
         {"acc-default", CredentialsType::Outlook}},
        {typed(std::nullopt), RealProvider::ImapPending, {"acc-default", CredentialsType::Imap}},
        {typed(std::nullopt), RealProvider::Mock, {"acc-default", CredentialsType::Mock}},
    };
    for (const auto& c : cases) {
        Account other = typed(AccountProviderType::Outlook);
        // Because an unknown id falls back to the first account, which is c.active in the second
        // call, both orderings must give the same answer.
        other.id = "a0";
        // The active id names the second account; an unknown id falls back to the first.
        EXPECT_EQ(resolveActiveMailbox({other, c.active}, "a1", connections, c.realProvider),
                  c.expected);
        EXPECT_EQ(resolveActiveMailbox({c.active, other}, "weg", connections, c.realProvider),
                  c.expected);
    }
}

TEST(IsOwnMail, ComparesTrimmedLowerCaseAddresses) {
    Mail m;
    m.from.email = " Ria@Firma.example ";
    EXPECT_TRUE(isOwnMail(m, "ria@firma.EXAMPLE"));
    EXPECT_FALSE(isOwnMail(m, "sanne@firma.example"));
    // An empty or blank own address matches only the demo owner's address, which is checked again
    // below with "  ".
    EXPECT_FALSE(isOwnMail(m, "")); // without an own address only the demo owner counts
    m.labels = {"SENT"};
    // A SENT label alone does not make a mail one's own.
    EXPECT_FALSE(isOwnMail(m, "sanne@firma.example"));
    m.from.email = "JIJ@parvel.example";
    EXPECT_TRUE(isOwnMail(m, "  "));
}

} // namespace
} // namespace parvel::mail
