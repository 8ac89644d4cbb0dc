// Directory lookups about the user logged in to this computer: e-mail
// address, group names, group membership.
//
// `LDAPProviderFactory::createLDAPProvider` logs the connection parameters
// and hands out a `MacLDAPProvider` (owned by the caller), which asks the
// computer's directory service (Platform/Directory.h) whatever the
// parameters say. Any thread may call; requests run one at a time and each
// waits at most 3 seconds per try for the directory.
#pragma once

#include <string>
#include <vector>

enum LDAP_RESULT { LDAP_RESULT_SUCCESS = 0, LDAP_RESULT_FAIL = 1 };

struct UserLDAPInfo {
    std::string email; // UTF-8
};

struct UserDomainInfo {
    std::string name; // the user name the directory knew the user under
    std::string dn;   // distinguished name
};

struct LDAPParams {
    std::wstring host;
    int port = 389;
    int version = 3;
    bool secure = false;
    int providerType = 0; // 0 Active Directory, any other OpenLDAP
    std::wstring user;
    std::wstring baseDn;
    int timeout = 0;
};

class ILDAPProvider {
public:
    virtual ~ILDAPProvider() = default;
    // `query` holds "memberOf=CN=<group>" (any case); the group is compared
    // with the user's groups without regard to case.
    virtual LDAP_RESULT isMemberOfGroup(bool& isMember, const std::wstring& query) = 0;
    virtual LDAP_RESULT getUserInfo(UserLDAPInfo& info) = 0;
    virtual LDAP_RESULT getUserGroups(std::vector<std::wstring>& groups) = 0;
};

class AbstractLDAPProviderFactory {
public:
    virtual ILDAPProvider* createLDAPProvider(const LDAPParams& params) = 0;
    virtual ~AbstractLDAPProviderFactory() = default;
};

class LDAPProviderFactory : public AbstractLDAPProviderFactory {
public:
    ILDAPProvider* createLDAPProvider(const LDAPParams& params) override;
};

// A thin face over the process-wide `MacLdapProvider`.
class MacLDAPProvider : public ILDAPProvider {
public:
    LDAP_RESULT isMemberOfGroup(bool& isMember, const std::wstring& query) override;
    LDAP_RESULT getUserInfo(UserLDAPInfo& info) override;
    LDAP_RESULT getUserGroups(std::vector<std::wstring>& groups) override;
};
