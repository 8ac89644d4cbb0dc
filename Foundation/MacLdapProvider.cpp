/*
 * Looks up the current user's e-mail address, groups and distinguished name in the directory, and
 * turns an asynchronous query into a blocking call. A getter holds m_mutex while
 * startRequestWithSelector tries the login name and then, if that fails, the full name. Each try
 * builds a query, schedules it on the worker thread's run loop and waits on m_answered.
 * foundResults gathers the answer in the try's own Request under m_answerLock, and the waiting
 * caller copies it into the members only once the search has finished. A late callback therefore
 * cannot change the result of a newer try.
 */
#include "Foundation/MacLdapProvider.h"

#include "Foundation/Converter.h"
#include "Foundation/LogWriter.h"
#include "Foundation/TimeSeam.h"

#include <algorithm>
#include <chrono>

using Korvane::Platform::DirectoryMatch;
using Korvane::Platform::DirectoryQueryRef;
using Korvane::Platform::DirectoryRecord;

namespace {

// Limit for one try, not for a whole lookup: when both names time out, a getter waits about 6
// seconds, with m_mutex held throughout.
constexpr std::chrono::seconds kQueryWait{3};
const std::string kCommonName = "CN=";

// __PRETTY_FUNCTION__ expands to this helper's own signature, so the message text has to name the
// calling method itself.
void debug(const std::string& line)
{
    LogWriter_debug(line.c_str(), __PRETTY_FUNCTION__, "<>");
}

void error(const std::string& line)
{
    LogWriter_error(line.c_str(), __PRETTY_FUNCTION__, "<>");
}

// The first value of an attribute, when it has one.
const std::string* firstValue(const DirectoryRecord& record, const std::string& attribute)
{
    auto it = record.attributes.find(attribute);
    if (it == record.attributes.end() || it->second.empty())
        return nullptr;
    // Points into the record, so it may be used only while that record lives.
    return &it->second.front();
}

// The group named by a "memberOf" value: its first "CN=" component with text.
std::string groupOf(const std::string& value)
{
    // Walks the comma-separated components. "OU=Staff,CN=Admins,DC=corp" skips the first part and
    // returns "Admins"; an empty "CN=" is passed over as well, and a value with no usable part
    // gives an empty string.
    size_t start = 0;
    for (;;) {
        size_t end = value.find(',', start);
        std::string part = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.compare(0, kCommonName.size(), kCommonName) == 0 && part.size() > kCommonName.size())
            return part.substr(kCommonName.size());
        if (end == std::string::npos)
            return std::string();
        start = end + 1;
    }
}

// Holds the process-wide provider; made on first use, released at unload.
struct LdapGarbageCollector {
    MacLdapProvider provider;
};

} // namespace

// One try: its query and its own answer.
struct MacLdapProvider::Request {
    int type = UserInfo;
    DirectoryQueryRef query;
    // Set under m_answerLock once the search has finished; it is the condition the caller waits
    // for.
    bool done = false;
    bool abandoned = false;
    // Total over all batches of this try, since matches may arrive in several callbacks.
    size_t records = 0;
    // Starts as a failure, so a search that finishes without the wanted attribute counts as
    // failed.
    int result = LDAP_RESULT_FAIL;
    UserLDAPInfo info;
    std::vector<std::wstring> groups;
    ::UserDomainInfo domain;
};

MacLdapProvider& MacLdapProvider::shared()
{
    // Initialised once even when several threads make the first call; its destruction runs the
    // provider's destructor, which joins the worker thread.
    static LdapGarbageCollector collector;
    return collector.provider;
}

MacLdapProvider::~MacLdapProvider()
{
    std::shared_ptr<Request> inFlight;
    {
        // Emptying m_query under the lock makes foundResults refuse any callback that comes later.
        // The query is unscheduled after the lock is released, because a running callback may be
        // waiting for it.
        std::lock_guard<std::mutex> guard(m_answerLock);
        inFlight = std::move(m_query);
    }
    if (inFlight && inFlight->query)
        inFlight->query->unschedule();
    if (m_thread)
        m_thread->join();
}

LDAP_RESULT MacLdapProvider::getUserInfo(UserLDAPInfo* info)
{
    // Held for the whole lookup, so lookups run one at a time and the copied result belongs to
    // this call.
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    startRequestWithSelector(&MacLdapProvider::requestUserInfoWithName);
    if (info)
        *info = m_userInfo;
    return static_cast<LDAP_RESULT>(m_result);
}

LDAP_RESULT MacLdapProvider::getUserGroups(std::vector<std::wstring>* groups)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    startRequestWithSelector(&MacLdapProvider::requestUserGroupsWithName);
    if (groups)
        *groups = m_userGroups;
    return static_cast<LDAP_RESULT>(m_result);
}

LDAP_RESULT MacLdapProvider::getUserDomainInfo(::UserDomainInfo* info)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    startRequestWithSelector(&MacLdapProvider::requestUserDomainInfoWithName);
    // The name is filled in after the request because an answered try replaces the whole of
    // m_userDomainInfo, and the directory record supplies only the dn.
    if (m_result == LDAP_RESULT_SUCCESS)
        m_userDomainInfo.name = m_userName;
    if (info)
        *info = m_userDomainInfo;
    return static_cast<LDAP_RESULT>(m_result);
}

void MacLdapProvider::startRequestWithSelector(RequestFn request)
{
    m_directory = Korvane::Platform::directory();
    // A remembered name belongs to the directory that knew it.
    const bool remembered = !m_userName.empty() && m_userNameDirectory.lock() == m_directory;
    // The name that last worked is tried first, which saves a failed login-name try for users
    // known only by their full name.
    std::string name = remembered ? m_userName : m_directory->currentLoginName();
    (this->*request)(name);
    // Any failure leads here: no query, a timeout, no matching attribute or several matching
    // records.
    if (m_result != LDAP_RESULT_SUCCESS) {
        name = m_directory->currentFullName();
        (this->*request)(name);
        if (m_result != LDAP_RESULT_SUCCESS)
            return;
    }
    // Reached only after a success, so a name that found nothing is never remembered.
    if (!remembered) {
        m_userName = name;
        m_userNameDirectory = m_directory;
        debug("MacLdapProvider:startRequestWithSelector: Found userName = " + name);
    }
}

void MacLdapProvider::requestUserInfoWithName(const std::string& name)
{
    debug("MacLdapProvider:requestUserInfoWithName: " + name);
    // Reset before the query starts, because a query that could not be made or that timed out
    // leaves these members untouched, and the caller would otherwise get the previous answer.
    m_result = LDAP_RESULT_FAIL;
    m_userInfo.email.clear();
    startRequestForQuery(UserInfo, createUserInfoQuery(name));
}

void MacLdapProvider::requestUserGroupsWithName(const std::string& name)
{
    debug("MacLdapProvider:requestUserGroupsWithName: " + name);
    m_result = LDAP_RESULT_FAIL;
    m_userGroups.clear();
    startRequestForQuery(UserGroups, createUserGroupsQuery(name));
}

void MacLdapProvider::requestUserDomainInfoWithName(const std::string& name)
{
    debug("MacLdapProvider:requestUserDomainInfoWithName: " + name);
    m_result = LDAP_RESULT_FAIL;
    m_userDomainInfo = ::UserDomainInfo();
    startRequestForQuery(UserDomainInfo, createUserDomainInfoQuery(name));
}

DirectoryQueryRef MacLdapProvider::createUserInfoQuery(const std::string& name)
{
    return createQuery("createUserInfoQuery", name, Korvane::Platform::kDirectoryEMailAddress);
}

DirectoryQueryRef MacLdapProvider::createUserGroupsQuery(const std::string& name)
{
    return createQuery("createUserGroupsQuery", name, Korvane::Platform::kDirectoryMemberOf);
}

DirectoryQueryRef MacLdapProvider::createUserDomainInfoQuery(const std::string& name)
{
    return createQuery("createUserDomainInfoQuery", name, Korvane::Platform::kDirectoryDistinguishedName);
}

DirectoryQueryRef MacLdapProvider::createQuery(const char* which, const std::string& name,
                                               const std::string& attribute)
{
    std::string why;
    // Whole names only: a name that merely contains the user's is another user.
    DirectoryQueryRef query = m_directory->makeQuery(name, DirectoryMatch::EqualTo, {attribute}, why);
    // A null query is passed on; startRequestForQuery returns early for it and the result stays a
    // failure.
    if (!query)
        error(std::string("MacLdapProvider:") + which + ": nodeWithSession failed with err: " + why);
    return query;
}

void MacLdapProvider::startRequestForQuery(int type, const DirectoryQueryRef& query)
{
    std::shared_ptr<Request> previous;
    {
        std::lock_guard<std::mutex> guard(m_answerLock);
        previous = std::move(m_query);
    }
    if (previous && previous->query)
        previous->query->unschedule();
    if (!query)
        return;

    auto request = std::make_shared<Request>();
    request->type = type;
    request->query = query;
    // The callback holds the request weakly: the request owns the query and the query keeps the
    // callback, so a strong reference would form a cycle and neither would be freed.
    std::weak_ptr<Request> weak = request;
    query->setCallback([this, weak](const std::vector<DirectoryRecord>& records, const std::string& why) {
        foundResults(weak.lock(), records, why);
    });
    {
        // Must come before scheduling, since foundResults accepts only the request stored in
        // m_query.
        std::lock_guard<std::mutex> guard(m_answerLock);
        m_query = request;
    }
    // The worker thread is started by the first query and reused by later ones.
    if (!m_thread)
        m_thread = std::make_unique<KvnRLThread>("LDAP_Worker_Thread");
    // The block keeps its own copy of the query reference, as it may run after the caller has
    // moved on.
    KvnRLThread::asyncRunBlock([query] { query->schedule(Korvane::Platform::RunLoop::current()); },
                               m_thread->getRunLoop());

    bool answered;
    {
        std::unique_lock<std::mutex> lock(m_answerLock);
        // The predicate is checked under the lock, so an answer that arrives before the wait
        // begins is not missed.
        answered = Korvane::TimeSeam::waitFor(m_answered, lock, kQueryWait, [&] { return request->done; });
        if (!answered)
            request->abandoned = true;
        // Ends the try in either case; callbacks from here on are refused as unknown.
        m_query.reset();
        if (answered) {
            // Copied only from a finished search, so a partial answer collected before a timeout
            // never reaches the members.
            m_result = request->result;
            m_userInfo = request->info;
            m_userGroups = request->groups;
            m_userDomainInfo = request->domain;
        }
    }
    if (!answered)
        error("MacLdapProvider:startRequestForQuery: request timeout");
    // Outside the answer lock: a callback under way may still need it.
    query->unschedule();
    debug("MacLdapProvider:startRequestForQuery: result:" + std::to_string(m_result));
}

// Called by the query for each batch of records. An empty batch without an error text marks the
// end of the search; the other batches only add to the request.
void MacLdapProvider::foundResults(const std::shared_ptr<Request>& request, const std::vector<DirectoryRecord>& records,
                                   const std::string& why)
{
    debug("MacLdapProvider:query:foundResults");
    // Log lines are collected here and written after the lock is released, so logging does not
    // hold up the waiting caller.
    std::vector<std::string> found;
    bool several = false;
    bool finished = false;
    bool unknown = false;
    {
        std::lock_guard<std::mutex> guard(m_answerLock);
        unknown = !request || request != m_query || request->done || request->abandoned;
        if (unknown) {
            // A try that ended or timed out: refused below.
        } else if (records.empty() && why.empty()) {
            finished = true;
            // The name must identify one user. Two batches of one record each give 2, so an e-mail
            // address taken from the first is discarded and the try fails.
            if (request->records > 1) {
                several = true;
                request->result = LDAP_RESULT_FAIL;
                request->info = UserLDAPInfo();
                request->groups.clear();
                request->domain = ::UserDomainInfo();
            }
            request->done = true;
        } else if (why.empty()) {
            request->records += records.size();
            for (const auto& record : records) {
                // The first record with an address wins; later records still count towards the
                // total above.
                if (request->type == UserInfo && request->info.email.empty()) {
                    if (const std::string* email = firstValue(record, Korvane::Platform::kDirectoryEMailAddress)) {
                        request->info.email = *email;
                        request->result = LDAP_RESULT_SUCCESS;
                        found.push_back("MacLdapProvider:query:foundResults: email is found: " + *email);
                    }
                } else if (request->type == UserGroups) {
                    auto values = record.attributes.find(Korvane::Platform::kDirectoryMemberOf);
                    if (values == record.attributes.end())
                        continue;
                    for (const auto& value : values->second) {
                        const std::string group = groupOf(value);
                        if (group.empty())
                            continue;
                        std::wstring wide = Converter::ConvertUTF8ToWString(group);
                        // Keeps each group once, in the order found, even when several values name
                        // it.
                        if (std::find(request->groups.begin(), request->groups.end(), wide) != request->groups.end())
                            continue;
                        request->result = LDAP_RESULT_SUCCESS;
                        request->groups.push_back(wide);
                        found.push_back("MacLdapProvider:query:foundResults: group is found: " + group);
                    }
                } else if (request->type == UserDomainInfo && request->domain.dn.empty()) {
                    if (const std::string* dn = firstValue(record, Korvane::Platform::kDirectoryDistinguishedName)) {
                        request->domain.dn = *dn;
                        request->result = LDAP_RESULT_SUCCESS;
                        found.push_back("MacLdapProvider:query:foundResults: DN is found: " + *dn);
                    }
                }
            }
        }
    }
    if (unknown) {
        error("MacLdapProvider:query:foundResults unknown query");
        return;
    }
    for (const auto& line : found)
        debug(line);
    if (several)
        error("MacLdapProvider:query:foundResults: several records match");
    if (finished) {
        debug("MacLdapProvider:query:foundResults: finished");
        // Sent after the lock is released, so the woken caller can take it at once.
        m_answered.notify_all();
    }
}
