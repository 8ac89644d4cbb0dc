// Names by which softphone and media-player plug-ins are known: their display
// names, the process names whose presence they follow, and their kinds.
#pragma once

#include <string>

namespace PluginName {
// Each constant is an inline variable with external linkage, so every source that includes the
// header shares one object. Undefined, Rest, COM_SERVER, CommonPlugin and AvayaCommunicator have
// no counterpart in PluginExecutable; the other identifiers here appear in both namespaces.
inline const std::wstring Undefined = L"";
inline const std::wstring AvayaIPAgent = L"Avaya IP Agent";
inline const std::wstring AvayaIPSoftphone = L"Avaya IP Softphone";
inline const std::wstring AvayaOneXAgent = L"Avaya one-X Agent";
inline const std::wstring AvayaOneXCommunicator = L"Avaya one-X Communicator";
inline const std::wstring CiscoIPCommunicator = L"Cisco IP Communicator";
inline const std::wstring CiscoUCClientsCSF = L"Cisco UC Clients (CSF)";
inline const std::wstring MicrosoftOfficeCommunicator = L"Microsoft OC/Lync";
inline const std::wstring NECSP350 = L"NEC SP350";
inline const std::wstring Rest = L"Rest";
inline const std::wstring COM_SERVER = L"COM Server";
inline const std::wstring ShoreTelCommunicator = L"ShoreTel Communicator";
inline const std::wstring Skype = L"Skype";
inline const std::wstring MicrosoftLync2013 = L"Microsoft Lync 2013";
inline const std::wstring Webex = L"Cisco WebEx Connect";
inline const std::wstring ITunes = L"iTunes";
inline const std::wstring Wmp = L"Windows Media Player";
inline const std::wstring Winamp = L"Winamp";
inline const std::wstring Swyx = L"SwyxIt! Softphone";
inline const std::wstring AvayaAuraAgentDesktop = L"Avaya Aura Agent Desktop";
inline const std::wstring CiscoJabber = L"Cisco Jabber";
inline const std::wstring CommonPlugin = L"Common Features";
inline const std::wstring AvayaCommunicator = L"Avaya Communicator";
inline const std::wstring AvayaACA = L"Avaya Communicator for Microsoft Lync";
inline const std::wstring BroadsoftUCOne = L"BroadSoft UC-One";
} // namespace PluginName

namespace PluginExecutable {
// These are bare names without a path or extension. ProcWatch compares whole names, so "ipagent"
// would not match a process listed as "ipagent.exe".
inline const std::wstring AvayaIPAgent = L"ipagent";
inline const std::wstring AvayaIPSoftphone = L"ipsoftphone";
inline const std::wstring AvayaOneXAgent = L"onexagentui";
inline const std::wstring AvayaOneXCommunicator = L"Avaya one-X Communicator";
inline const std::wstring CiscoIPCommunicator = L"communicatork9";
inline const std::wstring CiscoUCClientsCSF = L"cucsf";
// Differs from BroadsoftUCOne below only in the case of its first letter. Comparing without regard
// to case would make the two indistinguishable.
inline const std::wstring MicrosoftOfficeCommunicator = L"communicator";
inline const std::wstring NECSP350 = L"clientphone32";
inline const std::wstring ShoreTelCommunicator = L"shoretel";
// Has no display name under the same identifier; the same holds for CUCILync, AvayaACA2013,
// CommunicatorForLync2010 and CommunicatorForLync2013.
inline const std::wstring ShoreTelCallManager = L"pcm";
inline const std::wstring Skype = L"Skype";
// Not interchangeable with the display name of the same identifier, which ends in "2013". Skype,
// ITunes and AvayaOneXCommunicator do have the same text in both namespaces.
inline const std::wstring MicrosoftLync2013 = L"Microsoft Lync";
inline const std::wstring Webex = L"connect";
inline const std::wstring ITunes = L"iTunes";
inline const std::wstring Wmp = L"wmplayer";
// The display name is "Winamp" with a capital, so passing that one to an exact comparison would
// miss this process.
inline const std::wstring Winamp = L"winamp";
inline const std::wstring Swyx = L"clmgr";
inline const std::wstring AvayaAuraAgentDesktop = L"CCAD";
inline const std::wstring CiscoJabber = L"CiscoJabber";
inline const std::wstring CUCILync = L"CUCILync";
inline const std::wstring AvayaACA = L"LyncAddin";
inline const std::wstring AvayaACA2013 = L"Lync2013Addin";
inline const std::wstring CommunicatorForLync2010 = L"CommunicatorForLync2010";
inline const std::wstring CommunicatorForLync2013 = L"CommunicatorForLync2013";
inline const std::wstring BroadsoftUCOne = L"Communicator";
} // namespace PluginExecutable

namespace PluginType {
// Kinds are plain strings rather than an enum, so the compiler cannot catch a misspelt literal;
// use these constants when comparing.
inline const std::wstring Softphone = L"Softphone";
inline const std::wstring Media = L"Media";
inline const std::wstring Service = L"Service";
} // namespace PluginType
