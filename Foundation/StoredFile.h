// Reading files that live in the user's folder (configuration, key store,
// software locks), where any program, a sync tool or a full disk can leave
// them damaged, and moving a damaged one aside. Nothing here throws. Any
// thread.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>

namespace Korvane {

// Far beyond any real stored file; a larger one is not read.
constexpr size_t kStoredFileLimit = 4u << 20;

enum class StoredFileState { Missing, Read, Unreadable };
struct StoredFile {
    StoredFileState state = StoredFileState::Missing;
    std::string text;   // the whole file when read
    std::string reason; // why it is unreadable
    bool regular = true; // false when the path names something else than a regular file
};

// Reads a stored file whole. Missing for an empty path or nothing at the
// path; Unreadable when it cannot be opened or read, is no regular file (a
// FIFO is not waited on) or is larger than kStoredFileLimit.
StoredFile readStoredFile(const std::string& path);

// Deeper than any stored file nests, far below the JSON reader's own limit.
constexpr int kStoredJsonDepth = 64;

// Parses `text` as a stored JSON file: comments are dropped, nesting deeper
// than kStoredJsonDepth fails. With `rejectTrailing`, text after the root
// value fails too. False leaves `root` as it was; `problems`, when given,
// receives the reader's message.
bool parseStoredJson(const std::string& text, Json::Value& root, bool rejectTrailing = false,
                     std::string* problems = nullptr);

// As parseStoredJson, but parsing into `root` as it goes: on false, what
// parsed before the error (too deep a nesting included) stays in it.
bool parseStoredJsonPrefix(const std::string& text, Json::Value& root, bool rejectTrailing = false);

// Copies of damaged stored files kept beside them: "<path>.corrupt" is the
// oldest, then "<path>.corrupt.1" up to "<path>.corrupt.4", the newest.
constexpr int kStoredAsideCopies = 5;

// Moves a stored file that cannot be read or parsed out of the way of a
// write, so that what it holds is not lost: into the first free aside name,
// or, when all are taken, the oldest copy is dropped, the others move down
// one and it takes the last. No copy is ever written over by another. Logs an
// error line naming `what`; false when the file could not be moved (it is
// then not to be written over). True, with nothing done, when no file is
// there any more.
bool moveStoredFileAside(const std::string& path, const std::string& what, const char* function);

// Replaces a stored file whole (replaceFileContent). A file there that cannot
// be read, or whose text `whole` refuses because the new content would lose
// some of what it holds, is moved aside first. False, with nothing written,
// when it cannot be moved aside or the new file cannot be written.
bool writeStoredFile(const std::string& path, const std::string& content, mode_t mode, const std::string& what,
                     const char* function, const std::function<bool(const std::string& text)>& whole);

} // namespace Korvane
