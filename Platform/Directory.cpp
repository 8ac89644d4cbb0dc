/*
 * Provides the process-wide directory and its default, which reads the system's user database.
 * makeQuery creates a SystemQuery; schedule posts a block to the run loop, and there answer does
 * the lookup and calls back with the record, if found, and then with an empty list to finish.
 * active_ links the two sides: unschedule clears it and answer tests it before each callback.
 */
#include "Platform/Directory.h"

#include "Platform/ProcessWide.h"
#include "Platform/SystemFacts.h"

#include <atomic>
#include <pwd.h>
#include <unistd.h>

namespace Korvane::Platform {

namespace {

ProcessWide<IDirectory>& current()
{
    static ProcessWide<IDirectory> instance;
    return instance;
}

// Room for the strings of one password entry. A longer entry makes the lookup fail, which is
// treated like an unknown user.
constexpr size_t kPasswdBuffer = 16384;
// One name-service lookup, answered in one block on the loop.
class SystemQuery : public DirectoryQuery, public std::enable_shared_from_this<SystemQuery> {
public:
    explicit SystemQuery(std::string name) : name_(std::move(name)) {}

    void setCallback(Callback callback) override { callback_ = std::move(callback); }

    void schedule(const RunLoopRef& loop) override
    {
        active_.store(true);
        // The block holds only a weak reference, so a query its owner has dropped is not kept
        // alive and never answers. shared_from_this needs the object to be owned by a shared_ptr,
        // as makeQuery ensures.
        std::weak_ptr<SystemQuery> weak = shared_from_this();
        loop->perform([weak] {
            if (auto self = weak.lock())
                self->answer();
        });
        // Wakes a loop that may be asleep, so that it gets to the new block.
        loop->wakeUp();
    }

    void unschedule() override { active_.store(false); }

private:
    void answer()
    {
        std::vector<DirectoryRecord> records;
        passwd entry{};
        passwd* found = nullptr;
        std::vector<char> buffer(kPasswdBuffer);
        // The lookup runs synchronously, so a slow name service holds up the loop's thread. A
        // failed lookup is reported as no records, not as an error.
        if (getpwnam_r(name_.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
            found->pw_name) {
            DirectoryRecord record;
            record.name = found->pw_name;
            for (const auto& group : groupNamesOfUser(found->pw_name, found->pw_gid))
                record.attributes[kDirectoryMemberOf].push_back("CN=" + group);
            records.push_back(std::move(record));
        }
        if (active_.load() && !records.empty())
            callback_(records, std::string());
        // Tested again because the callback above may itself have called unschedule, after which
        // the finishing call must not come.
        if (active_.load())
            callback_({}, std::string());
    }

    std::string name_;
    Callback callback_;
    std::atomic<bool> active_{false};
};

// The strings in entry point into buffer, so the caller owns both and must keep the buffer while
// it reads them.
bool currentUser(passwd& entry, std::vector<char>& buffer)
{
    passwd* found = nullptr;
    return getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found;
}

} // namespace

std::shared_ptr<IDirectory> directory()
{
    return current().get([] { return std::make_shared<SystemDirectory>(); });
}

void setDirectory(std::shared_ptr<IDirectory> directory)
{
    current().set(std::move(directory));
}

std::string SystemDirectory::currentLoginName()
{
    passwd entry{};
    std::vector<char> buffer(kPasswdBuffer);
    if (!currentUser(entry, buffer) || !entry.pw_name)
        return std::string();
    return entry.pw_name;
}

std::string SystemDirectory::currentFullName()
{
    passwd entry{};
    std::vector<char> buffer(kPasswdBuffer);
    if (!currentUser(entry, buffer) || !entry.pw_gecos)
        return std::string();
    // The full name is the first comma-separated field of the comment.
    std::string gecos = entry.pw_gecos;
    // "Test User,Room 5" has its comma at 9 and gives "Test User". Without a comma find returns
    // npos and substr keeps the whole text.
    return gecos.substr(0, gecos.find(','));
}

DirectoryQueryRef SystemDirectory::makeQuery(const std::string& name, DirectoryMatch,
                                             const std::vector<std::string>&, std::string& error)
{
    // Making a query cannot fail here, so error is always left empty. The requested attributes are
    // ignored: the group names are filled in whether asked for or not.
    error.clear();
    return std::make_shared<SystemQuery>(name);
}

} // namespace Korvane::Platform
