// The directory service: user records by name, answered on a run loop.
//
// A query is made for one record name and a match rule, then scheduled on a
// run loop (call `schedule` on that loop's thread). Its callback runs on that
// loop: once per batch of records (error empty), then once with no records
// and no error when the query has finished; or once with an error, after
// which nothing more comes. After `unschedule` returns no callback starts.
// The query object must outlive its schedule; its owner may drop it after
// `unschedule`.
//
// Backends: `SystemDirectory` (the default) reads this computer's user and
// group database through the name service (getpwnam_r, getgrouplist: local
// users and whatever the name service adds); `SimulatedDirectory` holds
// records that tests give it, with programmable delays and errors.
#pragma once

#include "Foundation/TimeSeam.h"
#include "Platform/RunLoop.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Korvane::Platform {

// Attribute names.
inline const std::string kDirectoryEMailAddress = "EMailAddress";
inline const std::string kDirectoryMemberOf = "memberOf";
inline const std::string kDirectoryDistinguishedName = "distinguishedName";

struct DirectoryRecord {
    std::string name;
    std::map<std::string, std::vector<std::string>> attributes;
};

enum class DirectoryMatch { EqualTo, Contains };

class DirectoryQuery {
public:
    using Callback = std::function<void(const std::vector<DirectoryRecord>& records, const std::string& error)>;
    virtual ~DirectoryQuery() = default;
    // Set before `schedule`.
    virtual void setCallback(Callback callback) = 0;
    virtual void schedule(const RunLoopRef& loop) = 0;
    virtual void unschedule() = 0;
};
using DirectoryQueryRef = std::shared_ptr<DirectoryQuery>;

class IDirectory {
public:
    virtual ~IDirectory() = default;
    // The current user's login name and full name; empty when unknown.
    virtual std::string currentLoginName() = 0;
    virtual std::string currentFullName() = 0;
    // A query for user records on the authentication search node, asking for
    // `attributes`. Null with `error` set when no node or query can be made.
    virtual DirectoryQueryRef makeQuery(const std::string& name, DirectoryMatch match,
                                        const std::vector<std::string>& attributes, std::string& error) = 0;
};

// The directory in use: `SystemDirectory` unless a test set another.
std::shared_ptr<IDirectory> directory();
// Null restores the system directory.
void setDirectory(std::shared_ptr<IDirectory> directory);

// Records from the name service: a user's record name is its login name, its
// "memberOf" values are "CN=<group>" for each of its groups. It has no e-mail
// address and no distinguished name. `Contains` is answered as `EqualTo`: the
// name service looks names up whole.
class SystemDirectory : public IDirectory {
public:
    std::string currentLoginName() override;
    std::string currentFullName() override;
    DirectoryQueryRef makeQuery(const std::string& name, DirectoryMatch match,
                                const std::vector<std::string>& attributes, std::string& error) override;
};

class SimulatedDirectory : public IDirectory {
public:
    SimulatedDirectory();
    ~SimulatedDirectory() override;

    std::string currentLoginName() override;
    std::string currentFullName() override;
    DirectoryQueryRef makeQuery(const std::string& name, DirectoryMatch match,
                                const std::vector<std::string>& attributes, std::string& error) override;

    void setCurrentUser(const std::string& loginName, const std::string& fullName);
    void addRecord(DirectoryRecord record);
    // Seam time from `schedule` to the answer, for queries made afterwards.
    void setAnswerDelay(TimeSeam::Duration delay);
    // Queries made afterwards never answer.
    void setSilent(bool silent);
    // Queries made afterwards answer with this error only (empty: none).
    void setAnswerError(const std::string& error);
    // `makeQuery` fails with this error (empty: it does not).
    void setNodeError(const std::string& error);
    // Queries made afterwards answer only when the caller, having given up,
    // unschedules them: `unschedule` returns once the late answer was handed on.
    void setLateAnswer(bool late);
    // The record names that queries were made for, in order.
    std::vector<std::string> queriedNames() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

} // namespace Korvane::Platform
