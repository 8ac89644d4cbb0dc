/*
 * Runs the LDAP provider against a SimulatedDirectory that the fixture installs for the whole
 * process, then checks results, log lines and the names that were asked for. A request tries the
 * login name first and the full name second, waiting up to 3 s for each answer, and takes group
 * names from the CN part of the memberOf values. Tests that wait for the time-out speed up the
 * clock of TimeSeam. One test uses the real system directory instead, and the last one sends
 * requests from four threads at once.
 */
#include "Foundation/LDAPProvider.h"

#include "Foundation/TimeSeam.h"
#include "Platform/Directory.h"
#include "Platform/SystemFacts.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Korvane::Platform::DirectoryRecord;
using Korvane::Platform::SimulatedDirectory;
namespace plat = Korvane::Platform;

namespace {

// An empty address or group list leaves the attribute out of the record altogether, instead of
// adding it without a value.
DirectoryRecord user(const std::string& name, const std::string& email, std::vector<std::string> memberOf = {})
{
    DirectoryRecord record;
    record.name = name;
    if (!email.empty())
        record.attributes[plat::kDirectoryEMailAddress] = {email};
    if (!memberOf.empty())
        record.attributes[plat::kDirectoryMemberOf] = std::move(memberOf);
    return record;
}

class LDAPProviderTest : public ::testing::Test {
protected:
    LDAPProviderTest()
    {
        // These are the two names a request tries, in this order.
        directory_->setCurrentUser("carol", "Carol Smith");
        plat::setDirectory(directory_);
    }
    // Without a directory of the test's own the system's is used again, so nothing simulated
    // reaches later tests.
    ~LDAPProviderTest() override { plat::setDirectory(nullptr); }

    // Each call gives a new provider, which remembers nothing. A test about what is kept between
    // requests has to hold on to one.
    std::unique_ptr<ILDAPProvider> provider()
    {
        return std::unique_ptr<ILDAPProvider>(LDAPProviderFactory().createLDAPProvider(LDAPParams()));
    }

    // Real time while an answer is awaited, so a loaded machine answers within
    // the 3 s wait; a test that waits for the time-out itself runs it faster.
    static constexpr double kTimeOutSpeed = 50;
    testsupport::LogCapture log_;
    std::shared_ptr<SimulatedDirectory> directory_ = std::make_shared<SimulatedDirectory>();
};

} // namespace

TEST_F(LDAPProviderTest, FactoryLogsTheParametersAndHandsOutAProviderOfTheSystemDirectory)
{
    LDAPParams params;
    params.host = L"ldap.example.org";
    params.port = 636;
    params.secure = true;
    params.providerType = 1;
    std::unique_ptr<ILDAPProvider> secure(LDAPProviderFactory().createLDAPProvider(params));
    // The test does not set the version; the 3 is the default of LDAPParams.
    EXPECT_TRUE(log_.contains("LDAPProviderFactory::createLDAPProvider factory, params values: Provider: OpenLDAP, "
                              "host: ldap.example.org, port: 636, version: 3, secure: true"));
    // Added after the provider was made, which shows that the directory is asked at the time of
    // the request. Type 1 is logged as OpenLDAP, but the answer still comes from this directory.
    directory_->addRecord(user("carol", "carol@example.org"));
    UserLDAPInfo info;
    ASSERT_EQ(secure->getUserInfo(info), LDAP_RESULT_SUCCESS);
    EXPECT_EQ(info.email, "carol@example.org");
    EXPECT_TRUE(log_.contains("MacLdapProvider:query:foundResults: email is found: carol@example.org"));
}

TEST_F(LDAPProviderTest, LoginNameThenFullNameAndTheNameThatWorkedIsAskedFirstFromThenOn)
{
    // The record bears the full name only, so the try with the login name finds nothing.
    directory_->addRecord(user("Carol Smith", "cs@example.org", {"CN=Sales,OU=Groups,DC=example,DC=org"}));
    auto p = provider();
    UserLDAPInfo info;
    ASSERT_EQ(p->getUserInfo(info), LDAP_RESULT_SUCCESS);
    EXPECT_EQ(info.email, "cs@example.org");
    EXPECT_TRUE(log_.contains("MacLdapProvider:startRequestWithSelector: Found userName = Carol Smith"));
    std::vector<std::wstring> groups;
    ASSERT_EQ(p->getUserGroups(groups), LDAP_RESULT_SUCCESS);
    EXPECT_EQ(groups, std::vector<std::wstring>{L"Sales"});
    // The first request asks for both names and the second only for the one that worked; without
    // that memory there would be four entries.
    EXPECT_EQ(directory_->queriedNames(), (std::vector<std::string>{"carol", "Carol Smith", "Carol Smith"}));
}

TEST_F(LDAPProviderTest, UnansweredAndFailingDirectoriesGiveFailureWithAnEmptyAnswer)
{
    struct Case {
        const char* what;
        void (*setUp)(SimulatedDirectory&);
        const char* line;
    };
    const Case cases[] = {
        {"silent", [](SimulatedDirectory& d) { d.setSilent(true); },
         "MacLdapProvider:startRequestForQuery: request timeout"},
        // An error alone ends nothing: the try times out.
        {"error", [](SimulatedDirectory& d) { d.setAnswerError("no node"); },
         "MacLdapProvider:startRequestForQuery: request timeout"},
        {"no node", [](SimulatedDirectory& d) { d.setNodeError("unreachable"); },
         "MacLdapProvider:createUserInfoQuery: nodeWithSession failed with err: unreachable"},
        {"no record", [](SimulatedDirectory&) {}, "MacLdapProvider:query:foundResults: finished"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case, so that the list of names asked starts empty; the current
        // user has to be set again for it.
        directory_ = std::make_shared<SimulatedDirectory>();
        directory_->setCurrentUser("carol", "Carol Smith");
        c.setUp(*directory_);
        plat::setDirectory(directory_);
        log_.clear();
        const bool timesOut = std::string(c.line).find("timeout") != std::string::npos;
        // Only the cases that wait for the time-out run faster. The speed is set before the start
        // time is taken, so both readings of the clock are made at the same speed.
        Korvane::TimeSeam::ScopedSpeed speed(timesOut ? kTimeOutSpeed : 1);
        UserLDAPInfo info;
        // A value left from before, to show that a failed request clears it.
        info.email = "stale";
        const auto began = Korvane::TimeSeam::now();
        EXPECT_EQ(provider()->getUserInfo(info), LDAP_RESULT_FAIL);
        EXPECT_TRUE(info.email.empty());
        EXPECT_TRUE(log_.contains(c.line));
        // A failure with the first name does not end the request; the second name is still tried.
        EXPECT_EQ(directory_->queriedNames(), (std::vector<std::string>{"carol", "Carol Smith"}));
        if (timesOut) {
            EXPECT_EQ(log_.matching("request timeout").size(), 2u);
            // Two tries of 3 s each by the clock of TimeSeam, which is about 0.12 s of real time
            // at 50 times the speed.
            EXPECT_GE(Korvane::TimeSeam::now() - began, 6s);
        }
    }
}

TEST_F(LDAPProviderTest, LateAnswerAfterATimeOutNeverAnswersTheNextRequest)
{
    directory_->addRecord(user("carol", "carol@example.org", {"CN=Support"}));
    // The answer comes only after the wait, while the query is taken off the loop.
    directory_->setLateAnswer(true);
    auto p = provider();
    UserLDAPInfo info;
    {
        // Only the request that is to time out runs faster; those after it have the full 3 s of
        // real time.
        Korvane::TimeSeam::ScopedSpeed speed(kTimeOutSpeed);
        EXPECT_EQ(p->getUserInfo(info), LDAP_RESULT_FAIL);
    }
    EXPECT_TRUE(info.email.empty());
    EXPECT_TRUE(log_.contains("MacLdapProvider:query:foundResults unknown query"));

    directory_->setLateAnswer(false);
    std::vector<std::wstring> groups;
    // The same provider asks again, so the late answer to the first request must neither be taken
    // for this one nor block it.
    ASSERT_EQ(p->getUserGroups(groups), LDAP_RESULT_SUCCESS);
    EXPECT_EQ(groups, std::vector<std::wstring>{L"Support"});
    ASSERT_EQ(p->getUserInfo(info), LDAP_RESULT_SUCCESS);
    EXPECT_EQ(info.email, "carol@example.org");
}

TEST_F(LDAPProviderTest, GroupsFromMemberOfOnceEachAndOnlyFromTheRecordOfExactlyThatName)
{
    // The CN part counts wherever it stands, so the second value gives Dev. The repeated Sales is
    // dropped, and an empty or absent CN gives no group.
    directory_->addRecord(user("carol", "", {"CN=Sales,OU=Groups,DC=example", "OU=Staff,CN=Dev", "CN=Sales,OU=Other",
                                             "CN=,OU=Empty", "OU=NoName"}));
    // Names that merely contain the user's belong to other users.
    directory_->addRecord(user("carolyn", "", {"CN=Admins"}));
    directory_->addRecord(user("xcarol", "", {"CN=Finance"}));
    std::vector<std::wstring> groups;
    ASSERT_EQ(provider()->getUserGroups(groups), LDAP_RESULT_SUCCESS);
    EXPECT_EQ(groups, (std::vector<std::wstring>{L"Sales", L"Dev"}));
    // Starts as true, so the call has to set it to false itself. Admins belongs to carolyn, whom a
    // search for names containing carol would also find.
    bool member = true;
    EXPECT_EQ(provider()->isMemberOfGroup(member, L"(memberOf=CN=Admins,OU=Groups)"), LDAP_RESULT_SUCCESS);
    EXPECT_FALSE(member);
}

TEST_F(LDAPProviderTest, SeveralRecordsOfTheNameAreAFailure)
{
    directory_->addRecord(user("carol", "carol@example.org", {"CN=Sales"}));
    directory_->addRecord(user("carol", "other@example.org", {"CN=Admins"}));
    std::vector<std::wstring> groups;
    // Nothing tells which record is the user's, so the groups of neither are given out.
    EXPECT_EQ(provider()->getUserGroups(groups), LDAP_RESULT_FAIL);
    EXPECT_TRUE(groups.empty());
    UserLDAPInfo info;
    EXPECT_EQ(provider()->getUserInfo(info), LDAP_RESULT_FAIL);
    EXPECT_TRUE(info.email.empty());
    EXPECT_TRUE(log_.contains("MacLdapProvider:query:foundResults: several records match"));
}

TEST_F(LDAPProviderTest, IsMemberOfGroupParsesTheQueryAndIgnoresCase)
{
    directory_->addRecord(user("carol", "", {"CN=SALES,OU=Groups", "CN=Dev"}));
    struct Case {
        std::wstring query;
        LDAP_RESULT result;
        bool member;
    };
    // The group name runs from CN= to the next comma or to the end. A query without memberOf, or
    // with an empty name, is a failure and not just a plain no.
    for (const Case& c : {Case{L"(&(objectClass=user)(memberof=cn=Sales,ou=Groups,dc=example))", LDAP_RESULT_SUCCESS, true},
                          Case{L"memberOf=CN=dev", LDAP_RESULT_SUCCESS, true},
                          Case{L"memberOf=CN=Finance,OU=Groups", LDAP_RESULT_SUCCESS, false},
                          Case{L"(cn=Sales)", LDAP_RESULT_FAIL, false},
                          Case{L"memberOf=CN=,OU=Groups", LDAP_RESULT_FAIL, false}}) {
        // Copies character by character, which is enough for these plain ASCII queries.
        SCOPED_TRACE(std::string(c.query.begin(), c.query.end()));
        // Starts with the opposite of the expected value, so a call that leaves it untouched
        // fails, also in the rows where the query cannot be parsed.
        bool member = !c.member;
        EXPECT_EQ(provider()->isMemberOfGroup(member, c.query), c.result);
        EXPECT_EQ(member, c.member);
    }
    EXPECT_TRUE(log_.contains("MacLDAPProvider::isMemberOfGroup failed due unable to parse query"));

    directory_->setSilent(true);
    // This directory was given neither a user nor a record, so the groups cannot be read and the
    // answer must turn to false.
    plat::setDirectory(std::make_shared<SimulatedDirectory>());
    bool member = true;
    Korvane::TimeSeam::ScopedSpeed speed(kTimeOutSpeed);
    EXPECT_EQ(provider()->isMemberOfGroup(member, L"memberOf=CN=Dev"), LDAP_RESULT_FAIL);
    EXPECT_FALSE(member);
    EXPECT_TRUE(log_.contains("MacLDAPProvider::isMemberOfGroup failed due getUserGroups fail"));
}

TEST(LDAPSystemDirectoryTest, FindsTheCurrentUserWithItsGroups)
{
    plat::SystemDirectory system;
    const std::string login = system.currentLoginName();
    // The system directory needs a name to look up, and some environments run under a user id
    // without an entry.
    if (login.empty())
        GTEST_SKIP() << "the current user has no entry in the user database";
    plat::setDirectory(nullptr);
    std::vector<std::wstring> groups;
    std::unique_ptr<ILDAPProvider> provider(LDAPProviderFactory().createLDAPProvider(LDAPParams()));
    ASSERT_EQ(provider->getUserGroups(groups), LDAP_RESULT_SUCCESS);
    std::set<std::wstring> expected;
    // The expected names come from a separate source. Both sides are compared as sets, because the
    // order of the groups is not fixed.
    for (const auto& name : plat::LinuxSystemFacts().groupNames())
        expected.insert(std::wstring(name.begin(), name.end()));
    EXPECT_EQ(std::set<std::wstring>(groups.begin(), groups.end()), expected);
    // Ends the test here if there are no groups, because front() below must not be called on an
    // empty vector.
    ASSERT_FALSE(groups.empty());
    bool member = false;
    EXPECT_EQ(provider->isMemberOfGroup(member, L"memberOf=CN=" + groups.front()), LDAP_RESULT_SUCCESS);
    EXPECT_TRUE(member);
}

TEST_F(LDAPProviderTest, RequestsFromSeveralThreadsRunOneAtATimeAndEachGetsItsAnswer)
{
    directory_->addRecord(user("carol", "carol@example.org", {"CN=Sales", "CN=Dev"}));
    // Long enough for the four requests to overlap. Answered one after the other they take about
    // 0.4 s, well within the 3 s wait of the last in line.
    directory_->setAnswerDelay(100ms);
    std::vector<std::thread> threads;
    std::atomic<int> right{0};
    for (int i = 0; i < 4; ++i) {
        // The number is captured by value, because the loop changes it while the threads run. Odd
        // ones ask for the address and even ones for the groups, so a mixed-up answer would show.
        threads.emplace_back([&, i] {
            auto p = provider();
            if (i % 2) {
                UserLDAPInfo info;
                right += p->getUserInfo(info) == LDAP_RESULT_SUCCESS && info.email == "carol@example.org";
            } else {
                std::vector<std::wstring> groups;
                right += p->getUserGroups(groups) == LDAP_RESULT_SUCCESS &&
                         groups == std::vector<std::wstring>{L"Sales", L"Dev"};
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(right.load(), 4);
}
