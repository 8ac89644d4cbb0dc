// Run-time library loading. Library names in configuration files were written
// for a platform whose libraries end in ".dll"; LoadSharedLibrary turns such a
// name into the ".so" name before it opens the file.
#pragma once

#include <string>

// One opened library. Made only by LoadSharedLibraryRaw (and through it by
// LoadSharedLibrary), destroyed only by FreeSharedLibrary; the loader owns it.
struct SharedLibrary {
    void* handle;
};

// The name with its first ".dll" (exact case) and everything after it
// replaced by ".so"; names shorter than 4 characters or without ".dll" pass
// unchanged.
std::string MangleSharedLibraryFileName(const char* name);

// Opens MangleSharedLibraryFileName(name). Null when the loader fails.
SharedLibrary* LoadSharedLibrary(const char* name, int flags);

// Why the calling thread's last failed open failed: the loader's own text
// (an undefined symbol, a file that is not a library, a foreign machine),
// or why the name was refused. Empty before any failure.
std::string SharedLibraryLoadError();

// Opens the name unchanged, the flags passed to the loader (2: bind now).
// Only absolute paths are opened: a bare or relative name would be looked up
// in the loader's search path or the working directory. Null otherwise or
// when the loader fails.
SharedLibrary* LoadSharedLibraryRaw(const char* name, int flags);

// Opens MangleSharedLibraryFileName(name), a bare file name, through the
// loader's own search (LD_LIBRARY_PATH, the caller's run path, the system's
// library folders). Refused (null) for a name that holds a '/' or when
// LD_LIBRARY_PATH has an empty or relative entry, which would make the
// loader look in the working directory. Null also when the loader fails.
SharedLibrary* LoadSharedLibraryFromSearchPath(const char* name, int flags);

// The symbol's address, or null when the library does not export it.
void* GetFunction(SharedLibrary* library, const char* symbol);

// Closes the library and deletes the record; the loader's close result (0 on
// success). The record must not be null.
int FreeSharedLibrary(SharedLibrary* library);
