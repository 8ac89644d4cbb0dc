/*
 * Answers questions about the logged-in user by passing them to the process-wide MacLdapProvider,
 * whose name differs from the MacLDAPProvider class here only in case. Group membership is worked
 * out here, by cutting a group name out of the query and looking for it among the user's groups.
 */
#include "Foundation/LDAPProvider.h"

#include "Foundation/Converter.h"
#include "Foundation/LogWriter.h"
#include "Foundation/MacLdapProvider.h"

#include <boost/algorithm/string/predicate.hpp>

#include <cwctype>

namespace {
// In lower case, because it is searched for in the lowered query.
const std::wstring kMemberOfKey = L"memberof=cn=";

std::wstring lowered(const std::wstring& text)
{
    std::wstring out(text);
    for (auto& c : out)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}
} // namespace

ILDAPProvider* LDAPProviderFactory::createLDAPProvider(const LDAPParams& params)
{
    std::string line = "LDAPProviderFactory::createLDAPProvider factory, params values: ";
    line += "Provider: ";
    line += params.providerType == 0 ? "Active Directory" : "OpenLDAP";
    line += ", host: " + Converter::ConvertToString(params.host);
    line += ", port: " + std::to_string(params.port);
    line += ", version: " + std::to_string(params.version);
    line += std::string(", secure: ") + (params.secure ? "true" : "false");
    LogWriter_debug(line.c_str(), __PRETTY_FUNCTION__, "<>");
    return new MacLDAPProvider();
}

LDAP_RESULT MacLDAPProvider::getUserInfo(UserLDAPInfo& info)
{
    FUNCLOG;
    return MacLdapProvider::shared().getUserInfo(&info);
}

LDAP_RESULT MacLDAPProvider::getUserGroups(std::vector<std::wstring>& groups)
{
    FUNCLOG;
    return MacLdapProvider::shared().getUserGroups(&groups);
}

LDAP_RESULT MacLDAPProvider::isMemberOfGroup(bool& isMember, const std::wstring& query)
{
    FUNCLOG;
    // Set first, so that the failure returns below also leave a defined answer.
    isMember = false;
    const auto at = lowered(query).find(kMemberOfKey);
    std::wstring group;
    if (at != std::wstring::npos) {
        // Lowering goes character by character, so the position also fits the original query. In
        // "(memberOf=CN=Sales,OU=X)" the key is at 1 and 12 long, so start is 13, the comma is at
        // 18 and the 5 characters give "Sales". Without a comma, substr takes the rest of the
        // text.
        const auto start = at + kMemberOfKey.size();
        group = query.substr(start, query.find(L',', start) - start);
    }
    if (group.empty()) {
        LogWriter_error("MacLDAPProvider::isMemberOfGroup failed due unable to parse query", __PRETTY_FUNCTION__,
                        "<>");
        return LDAP_RESULT_FAIL;
    }
    std::vector<std::wstring> groups;
    if (getUserGroups(groups) == LDAP_RESULT_FAIL) {
        LogWriter_error("MacLDAPProvider::isMemberOfGroup failed due getUserGroups fail", __PRETTY_FUNCTION__, "<>");
        return LDAP_RESULT_FAIL;
    }
    for (const auto& name : groups)
        if (boost::algorithm::iequals(name, group))
            isMember = true;
    return LDAP_RESULT_SUCCESS;
}
