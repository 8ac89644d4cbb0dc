// Reading and writing files that live in the user's folder (configuration,
// key store, software locks), which every process of the user shares and
// where any program, a sync tool or a full disk can leave them damaged; a
// damaged one is kept aside before it is written over. Nothing here throws.
// Any thread.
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
    mode_t mode = 0;     // its permission bits when opened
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

// Like parseStoredJson with trailing text refused, but true only when
// nothing in `text` is left unused: no text after the root value and no
// member name twice in one object.
bool parseWholeStoredJson(const std::string& text, Json::Value& root);

// Copies of damaged stored files kept beside them: "<path>.corrupt" is the
// oldest, then "<path>.corrupt.1" up to "<path>.corrupt.4", the newest.
constexpr int kStoredAsideCopies = 5;

enum class KeptAside { Nothing, Copy, Moved, Failed };

// Keeps a stored file that cannot be read whole: a copy (of `text` when
// given, else a hard link) in the aside name after the newest copy there,
// the file staying at its path; only what can be neither copied nor linked (a
// folder) is moved there. With every aside name taken, the oldest copy is
// dropped and the others move down one, in order; none is ever written over
// by another, and a file the newest copy already holds gets no second one.
// `line` receives the error line to log (naming `what` and the file), empty
// when there is none. Nothing when no file is there any more, Failed when it
// could not be kept (it is then not to be written over). Callers hold the
// file's write lock, and log the line once they gave it back.
KeptAside keepStoredFileAside(const std::string& path, const std::string& what, std::string& line,
                              const std::string* text = nullptr);

// How a kind of stored file is written.
struct StoredFileKind {
    mode_t mode = 0600;    // of a new file
    bool keepMode = false; // a file read there keeps its mode, when it lets its owner read and write
    std::string what;      // names the kind in log lines
    // Whether a file's text is read whole: writing what was read from it
    // would lose nothing.
    std::function<bool(const std::string& text)> whole;
};

// Read, change and write of a stored file under its write lock
// (FileWriteLock), so that writers in this and other processes take turns
// and none loses the other's change. `change` is given the file as it is now
// and whether it was read whole, and returns the new content. A file that is
// there but not read whole is kept aside (keepStoredFileAside) first. The
// file at the path is replaced only by the complete new one: on false (no
// lock, new content above kStoredFileLimit, not kept aside, not written) it
// is there as before. Never calls outside code under the lock.
bool changeStoredFile(const std::string& path, const StoredFileKind& kind, const char* function,
                      const std::function<std::string(const StoredFile& current, bool whole)>& change);

// changeStoredFile with the same content whatever the file holds.
bool writeStoredFile(const std::string& path, const std::string& content, const StoredFileKind& kind,
                     const char* function);

} // namespace Korvane
