/*
 * Builds small archives in a fresh folder for each test, passes them to the static functions of
 * FileTransferUtils, and checks the return value, the output arguments and what is left on disk.
 * Archives with folder entries, passwords, huge members or hostile names come from the zipfixture
 * helpers instead of zipFiles. Tests that unpack into the temporary folder and look at what is
 * there first point TMPDIR into their own folder, and the signature tests set the archive key
 * through a scope object, because both settings hold for the whole process.
 */
#include "Foundation/FileTransferUtils.h"
#include "Foundation/PathUtils.h"
#include "ZipFixture.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using Korvane::FileTransferUtils;
using testsupport::TempDir;
using zipfixture::Entry;
using zipfixture::readFile;
using zipfixture::writeFile;

namespace fs = std::filesystem;

namespace {

// Joins with a slash and nothing more: dir / "a/log.txt" is a nested path, but its parent folder
// has to be created by the test.
std::string operator/(const TempDir& dir, const std::string& name)
{
    return dir.path() + "/" + name;
}

// A listing that fails is recorded as a test failure here, so a test that expects one to fail has
// to call getFilesInArchive itself.
std::vector<std::string> listed(const std::string& archive)
{
    std::vector<std::string> names;
    EXPECT_TRUE(FileTransferUtils::getFilesInArchive(names, archive));
    return names;
}

} // namespace

TEST(ZipFiles, MembersAreNamedByFileNameAndRoundTrip)
{
    TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    writeFile(dir / "a/log.txt", "first");
    writeFile(dir / "b/log.txt", "second");
    // 30737 bytes, which is not a multiple of 10240: a copy made in pieces of that size ends with
    // one of 17 bytes.
    std::string big(3 * 10240 + 17, 'x');
    // Steps through all 256 byte values, zero included (0, 31, 62, ...), so a copy that stops at a
    // zero byte is caught.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 31);
    writeFile(dir / "big.bin", big);
    // The same file as a/log.txt, written with backslashes. It must still be found on disk and its
    // member must still be named log.txt.
    std::string backslashed = dir.path() + "\\a\\log.txt";

    ASSERT_TRUE(FileTransferUtils::zipFiles({backslashed, dir / "b/log.txt", dir / "big.bin"}, dir / "out.zip"));
    // Members keep the order of the input list, and two files of one name give two members, not
    // one.
    EXPECT_EQ(listed(dir / "out.zip"), (std::vector<std::string>{"log.txt", "log.txt", "big.bin"}));

    fs::create_directories(dir / "x");
    std::string out;
    ASSERT_TRUE(FileTransferUtils::getUnzippedFile("big.bin", dir / "out.zip", dir / "x", out, ""));
    EXPECT_EQ(out, dir / "x/big.bin");
    // Compared inside EXPECT_TRUE so that a failure does not print the whole binary content.
    EXPECT_TRUE(readFile(out) == big);
    // The first member of a repeated name is the one extracted.
    ASSERT_TRUE(FileTransferUtils::getUnzippedFile("log.txt", dir / "out.zip", dir / "x", out, ""));
    // This text is in a/log.txt only, so it also shows that the path with backslashes led to the
    // right file.
    EXPECT_EQ(readFile(out), "first");
    EXPECT_FALSE(FileTransferUtils::getUnzippedFile("absent", dir / "out.zip", dir / "x", out, ""));
}

TEST(ZipFiles, ReplacesAnExistingArchive)
{
    TempDir dir;
    writeFile(dir / "one", "1");
    writeFile(dir / "two", "2");
    ASSERT_TRUE(FileTransferUtils::zipFiles({dir / "one", dir / "two"}, dir / "out.zip"));
    ASSERT_TRUE(FileTransferUtils::zipFiles({dir / "two"}, dir / "out.zip"));
    // Had the second call added to the old archive, the list would be one, two, two.
    EXPECT_EQ(listed(dir / "out.zip"), std::vector<std::string>{"two"});
}

TEST(ZipFiles, ReportsFailures)
{
    TempDir dir;
    writeFile(dir / "present", "data");
    // A file that cannot be read still leaves its empty member, but the archive is incomplete.
    EXPECT_FALSE(FileTransferUtils::zipFiles({dir / "missing", dir / "present"}, dir / "out.zip"));
    // The unreadable file comes first in the input, so the second name shows that zipFiles goes on
    // after a failure and reports it at the end.
    EXPECT_EQ(listed(dir / "out.zip"), (std::vector<std::string>{"missing", "present"}));
    // The archive's folder does not exist.
    EXPECT_FALSE(FileTransferUtils::zipFiles({dir / "present"}, dir / "no/such/out.zip"));
    // A folder in place of a file.
    EXPECT_FALSE(FileTransferUtils::zipFiles({dir.path()}, dir / "out2.zip"));
}

TEST(Unzip, FolderOnlyArchiveListsNothing)
{
    TempDir dir;
    // A name that ends in a slash is a folder entry in a zip archive.
    ASSERT_TRUE(zipfixture::writeZip(dir / "d.zip", {{"a/", ""}, {"a/b/", ""}}));
    EXPECT_TRUE(listed(dir / "d.zip").empty());
    // On success the caller's own entries stay in the list, even if nothing is added; a failure
    // empties it, as later tests show.
    std::vector<std::string> files{"kept"};
    EXPECT_TRUE(FileTransferUtils::unzipFilesFromArchive(dir / "d.zip", files, ""));
    EXPECT_EQ(files, std::vector<std::string>{"kept"});
}

TEST(Unzip, MemberInSubFolderNeedsTheFolder)
{
    TempDir dir;
    ASSERT_TRUE(zipfixture::writeZip(dir / "s.zip", {{"sub/f.txt", "inner"}}));
    fs::create_directories(dir / "t");
    std::string out;
    // Extraction does not create folders: the same call fails while t/sub is absent and succeeds
    // once it is there.
    EXPECT_FALSE(FileTransferUtils::getUnzippedFile("sub/f.txt", dir / "s.zip", dir / "t", out, ""));
    fs::create_directories(dir / "t/sub");
    ASSERT_TRUE(FileTransferUtils::getUnzippedFile("sub/f.txt", dir / "s.zip", dir / "t", out, ""));
    EXPECT_EQ(readFile(dir / "t/sub/f.txt"), "inner");
}

TEST(Unzip, PasswordProtectedMembers)
{
    TempDir dir;
    // The third field is the password; the fourth, when true, stores the data uncompressed. The
    // right password must work, and a wrong one be noticed, for both kinds of member.
    ASSERT_TRUE(zipfixture::writeZip(dir / "p.zip", {{"secret.txt", std::string(20000, 's'), "right"},
                                                     {"stored.txt", "plain stored text", "right", true},
                                                     {"open.txt", "no password"}}));
    // The field ok is the result expected for the two protected members; open.txt must come out
    // with each of the passwords.
    struct Case {
        const char* password;
        bool ok;
    } cases[] = {{"right", true}, {"wrong", false}, {"", false}};
    for (const Case& c : cases) {
        std::string out;
        bool ok = FileTransferUtils::getUnzippedFile("secret.txt", dir / "p.zip", dir.path(), out, c.password);
        EXPECT_EQ(ok, c.ok) << c.password;
        if (c.ok) {
            EXPECT_TRUE(readFile(out) == std::string(20000, 's'));
        }
        ok = FileTransferUtils::getUnzippedFile("stored.txt", dir / "p.zip", dir.path(), out, c.password);
        EXPECT_EQ(ok, c.ok) << c.password;
        // A password is not needed, and does no harm, for a member without one.
        EXPECT_TRUE(FileTransferUtils::getUnzippedFile("open.txt", dir / "p.zip", dir.path(), out, c.password));
        // The file is written to the same path in each round, so one that is already there must
        // not stop the extraction.
        EXPECT_EQ(readFile(out), "no password");
    }
}

TEST(Unzip, RefusesNamesOutsideTheFolder)
{
    TempDir dir;
    // The folder t/a exists so that "a/../../up2.txt" is not refused merely because a folder on
    // its way is missing. From t that name goes down into a, back to t and then out beside it.
    fs::create_directories(dir / "t/a");
    const std::string longName(1100, 'n');
    const std::string names[] = {"/abs.txt", "../up.txt", "a/../../up2.txt", "..", longName};
    for (const std::string& name : names) {
        ASSERT_TRUE(zipfixture::writeZip(dir / "bad.zip", {{name, "payload"}}));
        std::string out;
        // The message gives the length of the name, as one of the names has 1100 characters.
        EXPECT_FALSE(FileTransferUtils::getUnzippedFile(name, dir / "bad.zip", dir / "t", out, "")) << name.size();
        std::vector<std::string> files;
        EXPECT_FALSE(FileTransferUtils::unzipFilesFromArchive(dir / "bad.zip", files, "")) << name.size();
    }
    EXPECT_FALSE(fs::exists(dir / "up.txt"));
    EXPECT_FALSE(fs::exists(dir / "up2.txt"));
    EXPECT_FALSE(fs::exists("/abs.txt"));
    // Over-long names are not listed either.
    std::vector<std::string> names2;
    ASSERT_TRUE(zipfixture::writeZip(dir / "long.zip", {{"ok", "1"}, {longName, "2"}}));
    EXPECT_FALSE(FileTransferUtils::getFilesInArchive(names2, dir / "long.zip"));
    // Names read before the failure stay in the list, unlike with unzipFilesFromArchive, which
    // empties its list.
    EXPECT_EQ(names2, std::vector<std::string>{"ok"});
}

TEST(Unzip, SizeLimitsAndDuplicateNamesAreRefusedBeforeAnythingIsWritten)
{
    TempDir dir;
    // Has to be set before getTemporaryPath is called, so that the folder checked for emptiness
    // below belongs to this test alone.
    testsupport::ScopedEnv tmp("TMPDIR", dir.path());
    std::string temporary;
    ASSERT_TRUE(Korvane::PathUtils::getTemporaryPath(temporary));
    struct Case {
        const char* what;
        std::function<bool(const std::string&)> write;
        const char* member; // asked of getUnzippedFile, which takes one member of a name
        bool extracts;
    };
    // The first archive fails both ways, as its one member is already too large. In the second, 3
    // x 100 MiB are refused together while zeros2 alone comes out. In the third, both members
    // would land on the same x.txt, so unpacking everything is refused, while asking for the name
    // gives one member.
    const Case cases[] = {
        {"one member of 300 MiB in 300 KiB", [](auto& p) { return zipfixture::writeZeroBomb(p, 1, 300); }, "zeros0",
         false},
        {"three of 100 MiB: each within the member limit, too much together",
         [](auto& p) { return zipfixture::writeZeroBomb(p, 3, 100); }, "zeros2", true},
        {"two members of one name", [](auto& p) { return zipfixture::writeZip(p, {{"x.txt", "1"}, {"x.txt", "2"}}); },
         "x.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = dir / "bomb.zip";
        ASSERT_TRUE(c.write(archive));
        std::vector<std::string> files{"caller"};
        EXPECT_FALSE(FileTransferUtils::unzipFilesFromArchive(archive, files, ""));
        EXPECT_TRUE(files.empty());
        // Being empty shows that the whole archive is judged before its first member is written;
        // in the second case zeros0 alone would have been acceptable.
        EXPECT_TRUE(fs::is_empty(temporary));
        std::string out = "unchanged";
        EXPECT_EQ(FileTransferUtils::getUnzippedFile(c.member, archive, temporary, out, ""), c.extracts);
        if (c.extracts) {
            EXPECT_EQ(out, temporary + "/" + c.member);
            EXPECT_NE(fs::file_size(out), 0u);
            // The next round expects the temporary folder to be empty again.
            fs::remove(out);
        } else {
            // A refused member leaves neither a partial file nor a changed output path.
            EXPECT_EQ(out, "unchanged");
            EXPECT_TRUE(fs::is_empty(temporary));
        }
    }
}

TEST(Unzip, OutputPathIsSetOnlyForTheMemberWritten)
{
    TempDir dir;
    // The wanted member b.txt stands between two others, so a path set for a member passed over or
    // for the last one would show.
    ASSERT_TRUE(zipfixture::writeZip(dir / "m.zip", {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}}));
    std::string out = "unchanged";
    EXPECT_FALSE(FileTransferUtils::getUnzippedFile("missing.txt", dir / "m.zip", dir.path(), out, ""));
    EXPECT_EQ(out, "unchanged");
    EXPECT_TRUE(FileTransferUtils::getUnzippedFile("b.txt", dir / "m.zip", dir.path(), out, ""));
    EXPECT_EQ(out, dir / "b.txt");
}

TEST(Unzip, ChecksumMismatchFails)
{
    TempDir dir;
    // Stored uncompressed, so that the text can be found and changed in the bytes of the archive.
    ASSERT_TRUE(zipfixture::writeZip(dir / "c.zip", {{"f.txt", "hello checksum world", "", true}}));
    std::string bytes = readFile(dir / "c.zip");
    size_t at = bytes.find("hello checksum world");
    ASSERT_NE(at, std::string::npos);
    // Replacing one letter keeps the length the same, which leaves the checksum as the only sign
    // of the damage.
    bytes[at] = 'j';
    writeFile(dir / "c.zip", bytes);
    std::string out;
    EXPECT_FALSE(FileTransferUtils::getUnzippedFile("f.txt", dir / "c.zip", dir.path(), out, ""));
}

TEST(Unzip, IntoTheTemporaryFolderAndFirstFailureClearsTheList)
{
    TempDir dir;
    testsupport::ScopedEnv tmp("TMPDIR", dir.path());
    std::string temporary;
    ASSERT_TRUE(Korvane::PathUtils::getTemporaryPath(temporary));
    // Tests that the path begins with the test's folder. If TMPDIR were not followed, the rest
    // would read and leave files in the system's own temporary folder.
    ASSERT_EQ(temporary.rfind(dir.path() + "/", 0), 0u);
    ASSERT_TRUE(zipfixture::writeZip(dir / "two.zip", {{"x1.txt", "one"}, {"x2.txt", "two"}}));
    std::vector<std::string> files{"caller"};
    ASSERT_TRUE(FileTransferUtils::unzipFilesFromArchive(dir / "two.zip", files, ""));
    // The paths are added behind the caller's entry: 1 + 2 = 3, so files[2] is x2.txt.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(readFile(files[2]), "two");

    // The first member can be written, but the second needs a folder sub that the temporary folder
    // does not have.
    ASSERT_TRUE(zipfixture::writeZip(dir / "half.zip", {{"y1.txt", "one"}, {"sub/y2.txt", "two"}}));
    files = {"caller"};
    EXPECT_FALSE(FileTransferUtils::unzipFilesFromArchive(dir / "half.zip", files, ""));
    EXPECT_TRUE(files.empty());
    // The list is emptied, the caller's entry included, but files written before the failure stay
    // on disk.
    EXPECT_TRUE(fs::exists(temporary + "/y1.txt"));

    EXPECT_FALSE(FileTransferUtils::unzipFilesFromArchive(dir / "missing.zip", files, ""));
}

TEST(Files, DirectoryListingAndContents)
{
    TempDir dir;
    writeFile(dir / "f", "abc");
    fs::create_directories(dir / "sub");
    // The link leads to a folder, so it must be left out of the list just as the folder itself is.
    fs::create_symlink(dir / "sub", dir / "link-to-sub");
    EXPECT_EQ(FileTransferUtils::getFilesInDirectory(dir.path()), std::vector<std::string>{dir / "f"});
    EXPECT_EQ(FileTransferUtils::getFileContents(dir / "f"), "abc");

    testsupport::LogCapture capture;
    EXPECT_TRUE(FileTransferUtils::getFilesInDirectory(dir / "f").empty());
    EXPECT_TRUE(capture.contains("WARN  "));
    EXPECT_TRUE(capture.contains("-  Destion path does not exist or is not a directory: " + (dir / "f")));
    // An unreadable file gives the same empty text as an empty one; only the log line tells them
    // apart.
    EXPECT_EQ(FileTransferUtils::getFileContents(dir / "none"), "");
    EXPECT_TRUE(capture.contains("-  Error opening file: " + (dir / "none")));
}

// Checks with a key of the test's own, set for the test's scope.
struct ArchiveKeyScope {
    explicit ArchiveKeyScope(const std::string& key) { EXPECT_TRUE(FileTransferUtils::setArchiveKeyText(key)); }
    // Withdraws the setting, so that later tests look for the key in the environment again.
    ~ArchiveKeyScope() { FileTransferUtils::setArchiveKeyText(""); }
};

// 80 characters (8 + 10 + 1 + 26 + 26 + 1 + 8), all letters, digits, dashes or underscores. The
// next test shows that 79 characters, or a plus sign among 80, are refused.
const std::string kTestKey = "TestKey_0123456789-abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_01234567";

TEST(ArchiveCheck, SignedArchiveTable)
{
    TempDir dir;
    ArchiveKeyScope scope(kTestKey);
    const std::string key = FileTransferUtils::archiveKeyText();
    ASSERT_EQ(key, kTestKey);
    const Entry a{"a.txt", "alpha"};
    const Entry b{"b.bin", std::string(25000, 'b')};
    // The signature is made for these two members in this order, whatever a row then writes to its
    // archive.
    const std::vector<Entry> signedMembers{a, b};
    // Placeholders for the signature of `signedMembers` under the archive's name.
    const Entry sig{"signature.sf", "<sig>"};
    const Entry shortSig{"signature.sf", "<short>"};
    struct Case {
        const char* what;
        std::vector<Entry> written;
        bool passes;
    };
    // The place of the signature and added folder entries do not matter. The bytes, the order and
    // the set of the other members do, and there must be exactly one complete signature.
    const Case cases[] = {
        {"signed", {a, b, sig}, true},
        {"signature first", {sig, a, b}, true},
        {"directory entry added", {a, {"d/", ""}, b, sig}, true},
        {"changed byte", {{"a.txt", "alphA"}, b, sig}, false},
        {"members swapped", {b, a, sig}, false},
        {"member added", {a, b, sig, {"c.txt", "extra"}}, false},
        {"no signature", {a, b}, false},
        {"short signature", {a, b, shortSig}, false},
        {"two signatures", {a, b, sig, sig}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string name = "package" + std::to_string(n++) + ".zip";
        // The signature covers the archive's file name, which differs in each round, so it can
        // only be computed here and then put in place of the placeholders.
        std::string signature = zipfixture::signatureFor(name, signedMembers, key);
        std::vector<Entry> written = c.written;
        for (Entry& e : written) {
            if (e.data == "<sig>")
                e.data = signature;
            else if (e.data == "<short>")
                e.data = signature.substr(0, 63);
        }
        ASSERT_TRUE(zipfixture::writeZip(dir / name, written));
        EXPECT_EQ(FileTransferUtils::verifyArchive(dir / name), c.passes) << c.what;
    }

    // Signed for another name, or with another key.
    ASSERT_TRUE(zipfixture::writeSignedZip(dir / "before.zip", signedMembers, key));
    // The content stays untouched; the new name alone makes the signature wrong.
    fs::rename(dir / "before.zip", dir / "after.zip");
    EXPECT_FALSE(FileTransferUtils::verifyArchive(dir / "after.zip"));
    // This key has an acceptable length and acceptable characters, so the archive fails only
    // because the key is a different one.
    ASSERT_TRUE(zipfixture::writeSignedZip(dir / "k.zip", signedMembers, std::string(80, 'k')));
    EXPECT_FALSE(FileTransferUtils::verifyArchive(dir / "k.zip"));
    writeFile(dir / "junk.zip", "PK but not really an archive");
    EXPECT_FALSE(FileTransferUtils::verifyArchive(dir / "junk.zip"));
    EXPECT_FALSE(FileTransferUtils::verifyArchive(dir / "missing.zip"));
}

TEST(ArchiveCheck, TheKeyHasNoBuiltInValueAndComesFromASetting)
{
    TempDir dir;
    // Both variables are unset first, so that a key configured on the machine cannot decide the
    // outcome.
    testsupport::ScopedEnv noEnv(FileTransferUtils::kArchiveKeyEnv, std::nullopt);
    testsupport::ScopedEnv noFile(FileTransferUtils::kArchiveKeyFileEnv, std::nullopt);
    const std::string other(80, '-');
    zipfixture::writeSignedZip(dir / "p.zip", {{"a", "b"}}, other);

    // None configured: the check fails closed and says why.
    {
        testsupport::LogCapture capture;
        EXPECT_EQ(FileTransferUtils::archiveKeyText(), "");
        EXPECT_FALSE(FileTransferUtils::verifyArchive(dir / "p.zip"));
        const auto lines = capture.matching("no archive key is configured");
        // The key was asked for twice in this scope, yet there is one line: verifyArchive reports
        // the missing key, archiveKeyText alone does not.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("] ERROR "), std::string::npos);
    }

    // The first key is one character short; the second has the full 80 but contains a plus sign.
    EXPECT_FALSE(FileTransferUtils::setArchiveKeyText(std::string(79, 'a')));
    EXPECT_FALSE(FileTransferUtils::setArchiveKeyText(std::string(79, 'a') + "+"));
    {
        ArchiveKeyScope scope(other);
        EXPECT_TRUE(FileTransferUtils::verifyArchive(dir / "p.zip"));
    }
    // The scope above has ended and taken its key along, so the same archive fails again.
    EXPECT_FALSE(FileTransferUtils::verifyArchive(dir / "p.zip"));

    // From a file only its owner may read, or from the environment.
    const std::string keyFile = dir / "archive.key";
    // The line end must not become part of the key, which is compared without it below.
    writeFile(keyFile, other + "\n");
    testsupport::ScopedEnv file(FileTransferUtils::kArchiveKeyFileEnv, keyFile);
    // A key file that the group may read is treated as if no key were there.
    fs::permissions(keyFile, fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(FileTransferUtils::archiveKeyText(), "");
    fs::permissions(keyFile, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(FileTransferUtils::archiveKeyText(), other);
    EXPECT_TRUE(FileTransferUtils::verifyArchive(dir / "p.zip"));
    {
        testsupport::ScopedEnv env(FileTransferUtils::kArchiveKeyEnv, kTestKey);
        EXPECT_EQ(FileTransferUtils::archiveKeyText(), kTestKey);
        // The key file is still valid and matches the archive, so this failure shows that the
        // variable with the key goes before the file.
        EXPECT_FALSE(FileTransferUtils::verifyArchive(dir / "p.zip"));
        // The setting comes first.
        ArchiveKeyScope scope(other);
        EXPECT_TRUE(FileTransferUtils::verifyArchive(dir / "p.zip"));
    }
}
