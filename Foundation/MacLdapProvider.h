// The process-wide directory requester behind every `MacLDAPProvider`.
//
// A request asks the directory under the remembered user name, else the
// login name and then the full name of the current user, for records whose
// name equals it; the query runs on the "LDAP_Worker_Thread" run loop while
// the asking thread waits at most 3 seconds. More than one matching record
// is a failure. Each try has its own answer: a late answer of a try that
// timed out is refused and never reaches a later request.
#pragma once

#include "Foundation/KvnRLThread.h"
#include "Foundation/LDAPProvider.h"
#include "Platform/Directory.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class MacLdapProvider {
public:
    enum RequestType { UserInfo = 0, UserGroups = 1, UserDomainInfo = 2 };

    MacLdapProvider() = default;
    // Takes a query in flight off the worker and joins the worker.
    ~MacLdapProvider();
    MacLdapProvider(const MacLdapProvider&) = delete;
    MacLdapProvider& operator=(const MacLdapProvider&) = delete;

    // The process-wide instance, made on first use.
    static MacLdapProvider& shared();

    LDAP_RESULT getUserInfo(UserLDAPInfo* info);
    LDAP_RESULT getUserGroups(std::vector<std::wstring>* groups);
    LDAP_RESULT getUserDomainInfo(::UserDomainInfo* info);

private:
    struct Request;
    using RequestFn = void (MacLdapProvider::*)(const std::string&);

    void startRequestWithSelector(RequestFn request);
    void requestUserInfoWithName(const std::string& name);
    void requestUserGroupsWithName(const std::string& name);
    void requestUserDomainInfoWithName(const std::string& name);
    Korvane::Platform::DirectoryQueryRef createUserInfoQuery(const std::string& name);
    Korvane::Platform::DirectoryQueryRef createUserGroupsQuery(const std::string& name);
    Korvane::Platform::DirectoryQueryRef createUserDomainInfoQuery(const std::string& name);
    Korvane::Platform::DirectoryQueryRef createQuery(const char* which, const std::string& name,
                                                     const std::string& attribute);
    void startRequestForQuery(int type, const Korvane::Platform::DirectoryQueryRef& query);
    void foundResults(const std::shared_ptr<Request>& request,
                      const std::vector<Korvane::Platform::DirectoryRecord>& records, const std::string& error);

    std::recursive_mutex m_mutex; // one request at a time
    std::unique_ptr<KvnRLThread> m_thread;
    std::shared_ptr<Korvane::Platform::IDirectory> m_directory;
    // The try in flight; guarded by m_answerLock, which the worker takes too.
    std::mutex m_answerLock;
    std::condition_variable m_answered;
    std::shared_ptr<Request> m_query;
    // The user name that first gave an answer, and the directory it came from.
    std::string m_userName;
    std::weak_ptr<Korvane::Platform::IDirectory> m_userNameDirectory;
    // The answer of the last try, copied from it once it ended.
    int m_result = LDAP_RESULT_FAIL;
    UserLDAPInfo m_userInfo;
    std::vector<std::wstring> m_userGroups;
    ::UserDomainInfo m_userDomainInfo;
};
