// Zip archives (writing, listing, extracting, also password-protected
// members), folder listing, whole-file reading and the archive check.
//
// All operations are static, keep no shared state and may be called from any
// thread; two calls writing the same archive or output file at once are not
// coordinated. Paths are narrow UTF-8 texts. Nothing here throws.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// OpenSSL's SHA-512 state, declared the way <openssl/sha.h> does.
typedef struct SHA512state_st SHA512_CTX;

namespace Korvane {

class FileTransferUtils {
public:
    // Writes a new archive (an existing one is replaced) with one member per
    // file, named by the file's name alone. Returns false when the archive
    // cannot be written or any file cannot be read whole; a file that cannot
    // be opened still leaves an empty member of its name.
    static bool zipFiles(std::vector<std::string> files, std::string archive);

    // Extracts every member into the product's temporary folder and appends
    // the extracted paths to `files`. On the first failure `files` is emptied
    // (also the caller's entries) and false returned; files already written
    // stay. An empty `password` opens members without one.
    static bool unzipFilesFromArchive(std::string archive, std::vector<std::string>& files, std::string password);

    // The member names in directory order, "/"-separated; directory entries
    // are left out. False when the archive cannot be read.
    static bool getFilesInArchive(std::vector<std::string>& names, std::string archive);

    // Extracts the member named exactly `member` to `folder` + "/" + name.
    // Folders on the way must exist. Names that are absolute, climb out of
    // `folder`, hold a NUL or do not fit 1,023 bytes are refused, and a
    // member whose checksum does not match its data fails.
    static bool getUnzippedFile(std::string member, std::string archive, std::string folder, std::string& outputPath,
                                std::string password);

    // Paths of the entries of `folder` (one level) that are not folders.
    static std::vector<std::string> getFilesInDirectory(const std::string& folder);

    // The whole file; empty when it cannot be opened.
    static std::string getFileContents(const std::string& path);

    // True when the archive's "signature.sf" member holds exactly the 64-byte
    // SHA-512 value of its file name, its other members' contents and the key
    // text below.
    static bool verifyArchive(const std::string& archive);

    // The key text of the archive check: 80 characters of the base64url
    // alphabet, shared with the program that signs archives. A setting so that
    // it does not live in code alone; the default is kDefaultArchiveKeyText.
    static std::string archiveKeyText();
    // Refuses (false, setting unchanged) a text that is not 80 base64url characters.
    static bool setArchiveKeyText(const std::string& key);
    static const char* const kDefaultArchiveKeyText;
};

// Writes all `size` bytes to the open file `fd`, retrying short and
// interrupted writes; false on an error.
bool writeAll(int fd, const char* data, size_t size);

// Feeds every member's contents except directory entries and "signature.sf"
// to `digest`, in directory order.
bool getFilesHashInZip(const std::string& archive, SHA512_CTX* digest);

// Copies the 64 bytes of the single "signature.sf" member into `digest`
// (64 bytes); false when there is none, more than one, or it is not 64 bytes.
bool getHashFromSignature(const std::string& archive, unsigned char* digest);

} // namespace Korvane
