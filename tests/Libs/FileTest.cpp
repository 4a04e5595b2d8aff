/*
 * Exercises the file functions on real files in a scratch folder: removing, reading, hashing,
 * copying, atomic rewriting, cleaning up leftovers and typed values. Failures come about in two
 * ways: through the hooks in g_File_Platform, which stand in for fread, fwrite and fsync, and
 * through real limits such as /dev/full, a file size limit or a killed process. After a failure
 * the tests look at the return code and also at what is left in the folder, since an old file must
 * survive and no partial file may stay beside it. The hooks and the write counter are global, so
 * they have to be put back before a test reads its results and before the next one starts.
 */
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/md5.h"
#include "FileTestHelpers.h"
#include "TestSupport.h"
#include "core/WAllocator.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Fails the write calls from the Nth one on (1 = the next one).
int g_failWriteAt = 0;
// Counts g_failWriteAt down and fails when it reaches 0. With 2, the first call takes it to 1 and
// writes, the second takes it to 0 and fails; it is then set back to 1, so later calls fail too.
// With 0 every call goes through.
size_t FailingWrite(const void* data, size_t size, size_t count, FILE* file) {
    if (g_failWriteAt > 0 && --g_failWriteAt == 0) {
        g_failWriteAt = 1; // keeps failing
        errno = ENOSPC;
        return 0;
    }
    return fwrite(data, size, count, file);
}
// Returns nothing without marking the stream as ended or failed, which a caller that only looks at
// feof or ferror would not notice.
size_t FailingRead(const void*, size_t, size_t, FILE*) {
    return 0;
}
int FailingFsync(int) {
    errno = EIO;
    return -1;
}
// Fails for folders only, so a rewrite gets past the sync of its data and meets the error at the
// sync of the folder that follows the rename.
int FolderFsyncFails(int fd) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return FailingFsync(fd);
    return fsync(fd);
}

} // namespace

// The tests use relative names, so they rely on the scratch folder being the working directory.
// Its full path is in dir.
class FileTest : public FileTest_InScratchDir {
  protected:
    FileTest() : FileTest_InScratchDir("File") {}
    void TearDown() override {
        // An empty struct means the real functions again. This comes before the base class cleans
        // up, so that neither the cleanup nor the next test runs with a failing hook.
        g_File_Platform = {};
        g_failWriteAt = 0;
        FileTest_InScratchDir::TearDown();
    }
};

// The authentication server's key file is spared in whatever form its path is
// given; the same name one folder deeper is another file.
TEST_F(FileTest, RemoveSparesTheServersKeyFileByItsNormalisedPath) {
    const std::string key = std::string(FILE_PROTECTED_KEY_PREFIX) + ".public";
    mkdir("certs", 0755);
    mkdir("a", 0755);
    mkdir("a/certs", 0755);
    // The target is resolved from the folder that holds the link, so a/keys leads to the top certs
    // folder and not to a/certs.
    ASSERT_EQ(symlink("../certs", "a/keys"), 0);
    FileTest_Write("certs/" + key, "k");
    FileTest_Write("a/certs/" + key, "k");
    FileTest_Write(FILE_PROTECTED_KEY_PREFIX, "k");
    FileTest_Write("certs/other.public", "k");

    struct Row {
        std::string path;
        // 1 means the file was spared, 0 that it was removed, -1 that it could not be removed.
        int rc;
        bool kept;
    } rows[] = {
        {"certs/" + key, 1, true},
        {"certs//" + key, 1, true},
        {"./certs/" + key, 1, true},
        {"a/../certs/" + key, 1, true},
        {"certs/./" + key, 1, true},
        {dir + "/certs/" + key, 1, true},
        {"a/keys/" + key, 1, true}, // a link to the folder
        {FILE_PROTECTED_KEY_PREFIX, 1, true},
        {std::string("./") + FILE_PROTECTED_KEY_PREFIX, 1, true},
        {"a/certs/" + key, 0, false},
        {"certs/other.public", 0, false},
        {"certs/missing", -1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        // A new capture for each row, so a message from an earlier path cannot satisfy this one.
        Test_LogCapture log;
        EXPECT_EQ(File_Remove(row.path.c_str()), row.rc);
        EXPECT_EQ(FileTest_Exists(row.path), row.kept);
        // The log line carries the path as the caller gave it, not its resolved form, and appears
        // only for spared files.
        EXPECT_EQ(log.contains(("Preserving device specific file: \"" + row.path + "\"").c_str()),
                  row.rc == 1);
    }
    EXPECT_TRUE(FileTest_Exists("certs/" + key));
}

TEST_F(FileTest, ReadAtTheEndSetsTheEndMarkerAndSizeLeavesTheStreamAtItsStart) {
    FileTest_Write("f", "hello world");
    FILE* f = nullptr;
    ASSERT_EQ(File_Open(&f, "f", "rb"), 0);
    ASSERT_EQ(File_SetPosition(f, 6), 0);
    // The size query goes back to the start and does not restore position 6.
    EXPECT_EQ(File_GetSize(f), 11);
    EXPECT_EQ(ftell(f), 0);

    char buf[32] = {};
    // buf is zeroed, so the five bytes read here end in a terminator that does not depend on
    // File_ReadAll.
    EXPECT_EQ(File_ReadAll(f, buf, 5), 5);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(ftell(f), 5); // behind what was read
    EXPECT_EQ(File_ReadAll(f, nullptr, 5), 1);
    // The stream stood at 5, yet all 11 bytes arrive: File_ReadAll starts from the beginning of
    // the file each time.
    EXPECT_EQ(File_ReadAll(f, buf, sizeof buf), 11);

    // Cleared first, so that the value seen below comes from this read. The count of 0 alone would
    // not tell the end of the file from an error.
    errno = 0;
    EXPECT_EQ(File_Read(f, buf, sizeof buf), 0u);
    EXPECT_EQ(errno, FILE_ERRNO_EOF);
    File_Close(f);

    FileTest_Write("empty", "");
    ASSERT_EQ(File_Open(&f, "empty", "rb"), 0);
    EXPECT_EQ(File_ReadAll(f, buf, sizeof buf), 0);
    File_Close(f);
}

TEST_F(FileTest, ReadAllNeverLoopsWithoutProgress) {
    FileTest_Write("f", "0123456789");
    FILE* f = nullptr;
    ASSERT_EQ(File_Open(&f, "f", "rb"), 0);
    g_File_Platform.fread = (size_t(*)(void*, size_t, size_t, FILE*))FailingRead;
    char buf[16];
    // The file has 10 bytes but each read yields 0. A loop that waits for the missing bytes would
    // hang here, so lack of progress has to end in an error.
    EXPECT_EQ(File_ReadAll(f, buf, sizeof buf), -2);
    g_File_Platform.fread = nullptr;
    File_Close(f);
}

TEST_F(FileTest, WholeFileTexts) {
    FileTest_Write("empty", "");
    char* text = File_ReadPathToString("empty");
    ASSERT_NE(text, nullptr); // an empty text, not a failure
    EXPECT_STREQ(text, "");
    // The returned text belongs to the caller, also when it is empty, and goes back through
    // WAllocator_Free.
    WAllocator_Free(text);

    FileTest_Write("t", "a\nb\n");
    text = File_LoadString("t");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "a\nb\n");
    WAllocator_Free(text);

    Test_LogCapture log;
    EXPECT_EQ(File_ReadPathToString("missing"), nullptr);
    EXPECT_TRUE(log.contains("Failed to open file: \"missing\""));

    // The last argument selects between replacing the content (0) and appending to it (1).
    EXPECT_EQ(File_WriteStringToPath("w", "one", 0), 0);
    EXPECT_EQ(File_WriteStringToPath("w", "two", 1), 0);
    EXPECT_EQ(FileTest_Read("w"), "onetwo");
    EXPECT_EQ(File_WriteStringToPath("w", "three", 0), 0);
    EXPECT_EQ(FileTest_Read("w"), "three");
    EXPECT_EQ(File_WriteStringToPath("nofolder/w", "x", 0), -1);
}

// A pure read opens "rb": a key file the process may only read is still read,
// and its size is not reported as 0.
TEST_F(FileTest, ReadOnlyFileIsReadable) {
    // The process without privileges must be able to enter the folder; otherwise its reads would
    // fail for a reason this test is not about.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    FileTest_Write("ro.key", std::string(32, 'k'));
    ASSERT_EQ(chmod("ro.key", 0444), 0);
    int status = FileTest_RunUnprivileged([] {
        // Mode 0444 does not hold back a privileged process. If the file opens for writing here,
        // the reads below would succeed even with the wrong open mode.
        FILE* probe = fopen("ro.key", "r+b");
        if (probe) return 2; // the test would prove nothing
        // Each step has its own exit code, so the status compared below names the one that failed.
        if (File_Size("ro.key") != 32) return 3;
        char* text = File_ReadPathToString("ro.key");
        int rc = text && strlen(text) == 32 ? 0 : 4;
        WAllocator_Free(text);
        uint8_t digest[16];
        if (rc == 0 && File_Hash(nullptr, "ro.key", digest) != 0) rc = 5;
        return rc;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(FileTest, HashOfAStreamCoversTheWholeFileAndPutsItBack) {
    FileTest_Write("abc", "abc");
    FILE* f = nullptr;
    ASSERT_EQ(File_Open(&f, "abc", "rb"), 0);
    // Placed in the middle on purpose: a hash from here would cover only "c", and a missing
    // restore would show in ftell.
    ASSERT_EQ(File_SetPosition(f, 2), 0);
    uint8_t digest[16];
    ASSERT_EQ(File_Hash(f, nullptr, digest), 0);
    EXPECT_EQ(ftell(f), 2);
    // The digest of the three bytes "abc", the same value as the hexadecimal text used below.
    static const uint8_t abc[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                    0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    EXPECT_EQ(memcmp(digest, abc, 16), 0);
    EXPECT_EQ(File_Validate(f, nullptr, "900150983cd24fb0d6963f7d28e17f72"), 0);
    // Differs from the right digest in the last digit only, so a comparison that stops early would
    // be caught.
    EXPECT_NE(File_Validate(f, nullptr, "900150983cd24fb0d6963f7d28e17f73"), 0);
    EXPECT_NE(File_Validate(f, nullptr, "9001"), 0); // a short text never matches
    // The expected digest may be given as 16 bytes or as text; the one not used is null.
    EXPECT_EQ(File_Validate(f, abc, nullptr), 0);
    File_Close(f);

    EXPECT_EQ(File_Hash(nullptr, nullptr, digest), -1);
    EXPECT_EQ(File_Hash(nullptr, "missing", digest), -2);
    EXPECT_STREQ(MD5_HashFileToString("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // A file that cannot be read gives a text of zeros and not a null pointer, so the result can
    // be printed but has to be compared to notice the failure.
    EXPECT_STREQ(MD5_HashFileToString("missing"), "00000000000000000000000000000000");
    // A match is 1 here, while File_Validate reports it as 0.
    EXPECT_EQ(MD5_ValidateFile("abc", abc), 1);
    EXPECT_EQ(MD5_ValidateFile("missing", abc), -1);
    FileTest_Write("abc2", "abc");
    FileTest_Write("abd", "abd");
    EXPECT_EQ(MD5_CompareFiles("abc", "abc2"), 0);
    EXPECT_NE(MD5_CompareFiles("abc", "abd"), 0);
    // Two files that cannot be read are not reported as equal.
    EXPECT_NE(MD5_CompareFiles("missing", "missing2"), 0);

    // More than one 8 KiB block.
    std::string big(20000, 'x');
    FileTest_Write("big", big);
    uint8_t whole[16], streamed[16];
    MD5_Context ctx;
    // Hashing in one call from memory gives the reference. The file of 20000 bytes is two full
    // blocks of 8192 and a rest of 3616, so a lost or doubled block changes the digest.
    MD5_Init(&ctx);
    MD5_Update(&ctx, big.data(), big.size());
    MD5_Final(whole, &ctx);
    ASSERT_EQ(File_Hash(nullptr, "big", streamed), 0);
    EXPECT_EQ(memcmp(whole, streamed, 16), 0);
}

TEST_F(FileTest, CopyKeepsTheOldDestinationAsBackup) {
    FileTest_Write("src", "new content");
    FileTest_Write("dst", "old content");
    ASSERT_EQ(File_Copy("src", "dst"), 0);
    EXPECT_EQ(FileTest_Read("dst"), "new content");
    EXPECT_EQ(FileTest_Read("dst.tmp"), "old content");

    // A fresh destination, an empty source.
    FileTest_Write("empty", "");
    // An empty source must still create its destination, and with no earlier file there is nothing
    // to back up.
    ASSERT_EQ(File_Copy("empty", "fresh"), 0);
    EXPECT_TRUE(FileTest_Exists("fresh"));
    EXPECT_EQ(FileTest_Read("fresh"), "");
    EXPECT_FALSE(FileTest_Exists("fresh.tmp"));

    // -1 stands for a source that cannot be opened, -2 for a destination that cannot be.
    EXPECT_EQ(File_Copy("missing", "dst"), -1);
    EXPECT_EQ(File_Copy("src", "nofolder/dst"), -2);
}

TEST_F(FileTest, FailedCopyLeavesTheDestinationAsItWas) {
    std::string big(20000, 'n'); // more than one piece
    FileTest_Write("src", big);
    struct Row {
        const char* name;
        // The number of the write that fails, with 0 for none. Failing the second one leaves a
        // destination that is already partly written, the harder case to undo.
        int failWriteAt;
        bool failRead;
        bool failFsync;
        int rc;
    } rows[] = {
        {"first write", 1, false, false, -3},
        {"second write", 2, false, false, -3},
        {"read", 0, true, false, -4},
        {"fsync", 0, false, true, -3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from the same two files, so a backup left by an earlier row cannot hide
        // a missing restore.
        FileTest_Write("dst", "old content");
        unlink("dst.tmp");
        g_failWriteAt = row.failWriteAt;
        // A null hook selects the real function, so each row breaks just one kind of call.
        g_File_Platform.fwrite = row.failWriteAt ? FailingWrite : nullptr;
        g_File_Platform.fread = row.failRead ? (size_t(*)(void*, size_t, size_t, FILE*))FailingRead : nullptr;
        g_File_Platform.fsync = row.failFsync ? FailingFsync : nullptr;
        Test_LogCapture log;
        EXPECT_EQ(File_Copy("src", "dst"), row.rc);
        // The real functions come back before the result is examined.
        g_File_Platform = {};
        EXPECT_EQ(FileTest_Read("dst"), "old content");
        // The old content is back under its own name, so the backup name has to be free again.
        EXPECT_FALSE(FileTest_Exists("dst.tmp"));
        EXPECT_TRUE(log.contains("File_Copy failed, attempting to remove incomplete destination file: \""));
        // Nothing half-written is left beside it.
        EXPECT_EQ(FileTest_Names(dir), (std::vector<std::string>{"dst", "src"}));
    }
}

TEST_F(FileTest, RewritesInAFolderSyncBatchLandWholeAndBatchesNest) {
    ASSERT_EQ(mkdir("a", 0700), 0);
    // An end without a begin must not push the nesting count below zero, or the batches that
    // follow would be counted wrongly.
    File_EndFolderSyncBatch(); // without a batch: nothing
    File_BeginFolderSyncBatch();
    File_BeginFolderSyncBatch();
    // a/1 comes twice, so a file is replaced again while its folder is still waiting for the sync.
    // Each file's content is its own name.
    for (const char* name : {"a/1", "a/2", "3", "a/1"})
        EXPECT_EQ(File_WriteAtomic(name, name, strlen(name)), 0) << name;
    File_EndFolderSyncBatch();
    // One batch is still open here, as the first end closed only the inner one.
    EXPECT_EQ(File_WriteAtomic("a/2", "two", 3), 0);
    File_EndFolderSyncBatch();
    // One end too many once more, this time after real batches; the rewrite below must still work.
    File_EndFolderSyncBatch();
    EXPECT_EQ(FileTest_Read("a/1"), "a/1");
    EXPECT_EQ(FileTest_Read("a/2"), "two");
    EXPECT_EQ(FileTest_Read("3"), "3");
    EXPECT_FALSE(FileTest_Exists("a/1.~tmp"));
    // Outside a batch again: a rewrite in a folder of its own.
    EXPECT_EQ(File_WriteAtomic("a/4", "4", 1), 0);
    EXPECT_EQ(FileTest_Read("a/4"), "4");
}

TEST_F(FileTest, AtomicRewriteKeepsTheOldFileOnEveryFailure) {
    ASSERT_EQ(File_WriteAtomic("settings.json", "{old}", 5), 0);
    struct Row {
        const char* name;
        bool failWrite;
        bool failFsync;
        int rc;
    } rows[] = {{"write", true, false, -2}, {"fsync", false, true, -3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_failWriteAt = row.failWrite ? 1 : 0;
        g_File_Platform.fwrite = row.failWrite ? FailingWrite : nullptr;
        g_File_Platform.fsync = row.failFsync ? FailingFsync : nullptr;
        // A failed write gives -2 and a failed sync -3. In both cases the new text was meant for a
        // temporary file, so the old one is not touched.
        EXPECT_EQ(File_WriteAtomic("settings.json", "{new}", 5), row.rc);
        g_File_Platform = {};
        EXPECT_EQ(FileTest_Read("settings.json"), "{old}");
        // The listing would also show a temporary file that was left behind.
        EXPECT_EQ(FileTest_Names(dir), std::vector<std::string>{"settings.json"});
    }
    EXPECT_EQ(File_WriteStringToPath("settings.json", "{new}", 0), 0);
    EXPECT_EQ(FileTest_Read("settings.json"), "{new}");
    EXPECT_EQ(FileTest_Names(dir), std::vector<std::string>{"settings.json"});
}

// Bytes that stay in a stream's buffer are not written: every way to a file
// reports a flush that fails (a full device, a file size limit).
TEST_F(FileTest, WritesThatDoNotReachTheFileAreReported) {
    // Writes to this device fail with "no space left". It does not exist on all systems, so this
    // part runs only where it can be opened for writing.
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(File_WriteStringToPath("/dev/full", "abc", 1), -2);
        FILE* file = nullptr;
        ASSERT_EQ(File_Open(&file, "/dev/full", "wb"), 0);
        // The three bytes fit into the stream's buffer, so this call succeeds. The device refuses
        // them only at the flush in File_Close, whose result therefore must not be ignored.
        EXPECT_EQ(File_WriteAll(file, "abc", 3), 3); // buffered
        EXPECT_EQ(File_Close(file), EOF);
    }
    ASSERT_EQ(File_WriteAtomic("settings.json", "{old}", 5), 0);
    {
        // The limit holds until the end of this block. Three bytes are fewer than the five to be
        // written, so no complete new file can reach the disk.
        FileTest_SizeLimit limit(3);
        ASSERT_TRUE(limit.active);
        // The code is -3, not -2: the bytes were accepted into the buffer and failed on their way
        // to the file.
        EXPECT_EQ(File_WriteAtomic("settings.json", "{new}", 5), -3);
        EXPECT_EQ(File_WriteStringToPath("settings.json", "{new}", 1), -2);
    }
    EXPECT_EQ(FileTest_Read("settings.json").substr(0, 5), "{old}");

    // The rename is done once the folder sync runs: its failure is logged, and
    // the file is the new one.
    g_File_Platform.fsync = FolderFsyncFails;
    Test_LogCapture log;
    EXPECT_EQ(File_WriteAtomic("settings.json", "{new}", 5), 0);
    EXPECT_TRUE(log.contains("fsync of folder"));
    EXPECT_EQ(FileTest_Read("settings.json"), "{new}");
}

TEST_F(FileTest, AtomicRewriteModes) {
    // The mode is given explicitly here; the rewrite below passes none and has to take it over
    // from the existing file.
    ASSERT_EQ(File_WriteAtomic("secret", "s", 1, 0600), 0);
    struct stat st;
    ASSERT_EQ(stat("secret", &st), 0);
    // The mask drops the file type bits and keeps the permissions with the setuid, setgid and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Rewriting a file never loosens its permissions.
    ASSERT_EQ(File_WriteAtomic("secret", "t", 1), 0);
    ASSERT_EQ(stat("secret", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A writer killed at any moment leaves the old or the new file, never a torn one.
TEST_F(FileTest, KilledRewriterLeavesOldOrNewFile) {
    // The lengths differ as well as the letters, so a cut-off file or a mixture of both equals
    // neither text.
    const std::string a(4096, 'a'), b(12288, 'b');
    ASSERT_EQ(File_WriteAtomic("state", a.data(), a.size()), 0);
    for (int round = 0; round < 5; round++) {
        // The child sends one byte after each finished rewrite, which lets the parent kill it
        // while it is at work and not before it has begun.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            for (int i = 0;; i++) {
                const std::string& s = i % 2 ? a : b;
                File_WriteAtomic("state", s.data(), s.size());
                // The child ends with _exit, so it does not run the test program's exit handlers
                // or flush buffers copied from the parent.
                if (write(fds[1], "x", 1) != 1) _exit(0);
            }
        }
        // With its own copy of the write end closed, the parent's read returns 0 if the child dies
        // early, instead of waiting forever.
        close(fds[1]);
        char c;
        // Waits for 3, 10, 17, 24 and 31 rewrites in the five rounds, so the kill comes at varying
        // moments.
        for (int i = 0; i < 3 + round * 7; i++)
            ASSERT_EQ(read(fds[0], &c, 1), 1);
        kill(pid, SIGKILL);
        // Waits until the child is really gone; only then is the file certain not to change while
        // it is read.
        waitpid(pid, nullptr, 0);
        close(fds[0]);
        std::string got = FileTest_Read("state");
        EXPECT_TRUE(got == a || got == b) << "torn file of " << got.size() << " bytes";
    }
}

// What a killed rewrite leaves behind ("<name>.~tmp") goes when the owner
// next opens the file or rewrites it, with one DBG line; a sweep takes those
// of a folder whose names end as asked and nothing else.
TEST_F(FileTest, LeftoverTemporaryFilesAreRemovedByTheirOwners) {
    Test_LogCapture log;
    FileTest_Write("a.private.~tmp", "torn");
    // 1 means a leftover was removed, 0 that there was none, and -1 that something by that name
    // could not be removed.
    EXPECT_EQ(File_RemoveLeftover("a.private"), 1);
    EXPECT_FALSE(FileTest_Exists("a.private.~tmp"));
    EXPECT_TRUE(log.contains("Removed leftover \""));
    EXPECT_EQ(File_RemoveLeftover("a.private"), 0); // nothing there: silent
    ASSERT_EQ(mkdir("d.~tmp", 0700), 0);
    EXPECT_EQ(File_RemoveLeftover("d"), -1); // a folder of that name is not the writer's

    FileTest_Write("settings.json", "{old}");
    // A torn leftover under the temporary name must neither block the next rewrite nor end up in
    // its result.
    FileTest_Write("settings.json.~tmp", "{ne");
    // Emptied so that the message looked for below can only come from this rewrite.
    log.clear();
    ASSERT_EQ(File_WriteAtomic("settings.json", "{new}", 5), 0);
    EXPECT_EQ(FileTest_Read("settings.json"), "{new}");
    EXPECT_FALSE(FileTest_Exists("settings.json.~tmp"));
    EXPECT_TRUE(log.contains("Removed leftover \""));

    ASSERT_EQ(mkdir("certs", 0700), 0);
    // Only the first two qualify. ".private.~tmp" has nothing before the ending, "x.other.~tmp"
    // has an ending not asked for, and "x.public" is a finished file.
    for (const char* name : {"x.private.~tmp", "x.public.~tmp", ".private.~tmp", "x.other.~tmp", "x.public"})
        FileTest_Write(std::string("certs/") + name, "t");
    static const char* const kEndings[] = {".private", ".public"};
    log.clear();
    EXPECT_EQ(File_RemoveLeftoversIn("certs", kEndings, 2), 2);
    EXPECT_EQ(FileTest_Names(dir + "/certs"), (std::vector<std::string>{".private.~tmp", "x.other.~tmp", "x.public"}));
    size_t lines = 0;
    // Moving on by one after each hit keeps find from returning the same place again.
    for (size_t at = 0; (at = log.text.find("Removed leftover", at)) != std::string::npos; at++)
        lines++;
    EXPECT_EQ(lines, 2u);
    EXPECT_EQ(File_RemoveLeftoversIn("missing", kEndings, 2), -1);
}

TEST_F(FileTest, RenameAndMove) {
    FileTest_Write("a", "1");
    Test_LogCapture log;
    EXPECT_EQ(File_Rename("a", "b"), 0);
    EXPECT_TRUE(log.contains("Renaming file: \"a\" to \"b\""));
    EXPECT_EQ(File_Move("b", "c"), 0);
    EXPECT_EQ(FileTest_Read("c"), "1");
    // "a" was renamed above, so the source is missing; the system's error text goes to the log.
    EXPECT_EQ(File_Rename("a", "d"), -1);
    EXPECT_TRUE(log.contains("Rename failed: No such file or directory"));

    EXPECT_EQ(File_Executable("c"), 0);
    struct stat st;
    ASSERT_EQ(stat("c", &st), 0);
    // The owner gets all rights and everyone else loses theirs, so this is more than adding an
    // execute bit.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(File_Executable("missing"), -1);
}

TEST_F(FileTest, TypedValuesAreBigEndian) {
    FILE* f = nullptr;
    ASSERT_EQ(File_Open(&f, "typed", "w+b"), 0);
    // Each call returns the bytes written: 1, 2, 4 or 8 by type, and for a string its length plus
    // the terminator, so "hi" gives 3. The results add up to the 45 bytes expected below.
    EXPECT_EQ(File_WriteUInt8(f, 0x01), 1);
    EXPECT_EQ(File_WriteInt8(f, -2), 1);
    EXPECT_EQ(File_WriteUInt16(f, 0x0304), 2);
    EXPECT_EQ(File_WriteInt16(f, -3), 2);
    EXPECT_EQ(File_WriteUInt32(f, 0x05060708u), 4);
    EXPECT_EQ(File_WriteInt32(f, -4), 4);
    EXPECT_EQ(File_WriteUInt64(f, 0x090A0B0C0D0E0F10ull), 8);
    EXPECT_EQ(File_WriteInt64(f, -5), 8);
    EXPECT_EQ(File_WriteFloat(f, 1.0f), 4);
    EXPECT_EQ(File_WriteDouble(f, -2.0), 8);
    EXPECT_EQ(File_WriteString(f, "hi"), 3);
    EXPECT_EQ(File_WriteString(f, nullptr), -1);
    File_Close(f);

    // Highest byte first, with negative numbers in two's complement: -3 as 16 bits is FF FD. The
    // float and the double are their IEEE 754 bits in the same order.
    const uint8_t expected[] = {0x01, 0xFE, 0x03, 0x04, 0xFF, 0xFD, 0x05, 0x06, 0x07, 0x08, 0xFF, 0xFF,
                                0xFF, 0xFC, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0xFF, 0xFF,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFB, 0x3F, 0x80, 0x00, 0x00, 0xC0, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 'h',  'i',  0x00};
    std::string bytes = FileTest_Read("typed");
    // Stops the test on a wrong length, since memcmp would otherwise read past the end of a short
    // string.
    ASSERT_EQ(bytes.size(), sizeof expected);
    EXPECT_EQ(memcmp(bytes.data(), expected, sizeof expected), 0);

    ASSERT_EQ(File_Open(&f, "typed", "rb"), 0);
    uint8_t u8;
    int8_t i8;
    uint16_t u16;
    int16_t i16;
    uint32_t u32;
    int32_t i32;
    uint64_t u64;
    int64_t i64;
    float fl;
    double db;
    char text[8];
    EXPECT_EQ(File_ReadUInt8(f, &u8), 1);
    EXPECT_EQ(File_ReadInt8(f, &i8), 1);
    EXPECT_EQ(File_ReadUInt16(f, &u16), 2);
    EXPECT_EQ(File_ReadInt16(f, &i16), 2);
    EXPECT_EQ(File_ReadUInt32(f, &u32), 4);
    EXPECT_EQ(File_ReadInt32(f, &i32), 4);
    EXPECT_EQ(File_ReadUInt64(f, &u64), 8);
    EXPECT_EQ(File_ReadInt64(f, &i64), 8);
    EXPECT_EQ(File_ReadFloat(f, &fl), 4);
    EXPECT_EQ(File_ReadDouble(f, &db), 8);
    // The limit of 7 leaves one of the 8 bytes free. The result 3 counts the terminator, as when
    // writing.
    EXPECT_EQ(File_ReadString(f, text, 7), 3);
    EXPECT_EQ(File_ReadUInt32(f, &u32), -1); // nothing left
    EXPECT_EQ(File_ReadString(f, text, 7), -1);
    File_Close(f);
    EXPECT_EQ(u8, 0x01);
    EXPECT_EQ(i8, -2);
    EXPECT_EQ(u16, 0x0304);
    EXPECT_EQ(i16, -3);
    EXPECT_EQ(u32, 0x05060708u);
    EXPECT_EQ(i32, -4);
    EXPECT_EQ(u64, 0x090A0B0C0D0E0F10ull);
    EXPECT_EQ(i64, -5);
    EXPECT_EQ(fl, 1.0f);
    EXPECT_EQ(db, -2.0);
    EXPECT_STREQ(text, "hi");
}

TEST_F(FileTest, NamesFromOutsideText) {
    struct Row {
        const char* name;
        // Given separately because the last name contains a zero byte. strlen would see only "a"
        // and the name would pass.
        size_t length;
        bool safe;
    } rows[] = {
        {"53455256-0000-0000-0000-ff2a05746b16", 36, true},
        {"font.bin", 8, true},
        {"", 0, false},
        {"a/b", 3, false},
        {"..", 2, false},
        {"a..b", 4, false},
        {"a\0b", 3, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // ".." is refused anywhere in the name, also inside "a..b", where it is not a path step.
        EXPECT_EQ(File_NameIsSafe(std::string_view(row.name, row.length)), row.safe);
    }
}

TEST_F(FileTest, PathsThatCannotBeResolvedAreRefused) {
    std::string tooLong(2000, 'p');
    FILE* f = nullptr;
    EXPECT_EQ(File_Open(&f, tooLong.c_str(), "w"), -1);
    // A refused open leaves the caller's pointer null.
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(File_Open(&f, nullptr, "r"), -1);
    EXPECT_FALSE(File_Exist(tooLong.c_str()));
    EXPECT_EQ(File_WriteAtomic(tooLong.c_str(), "x", 1), -1);
    EXPECT_EQ(File_Copy("x", tooLong.c_str()), -1); // the source is missing first
    // None of the refused calls may have created a file, for instance under a shortened name.
    EXPECT_EQ(FileTest_Names(dir), std::vector<std::string>{});
    FileTest_Write("x", "1");
    // With the source now present the copy gets as far as the destination, hence -2 and not -1.
    EXPECT_EQ(File_Copy("x", tooLong.c_str()), -2);
    EXPECT_EQ(File_Rename("x", tooLong.c_str()), -1);
    EXPECT_EQ(File_Remove(tooLong.c_str()), -1);
    // The refused copy and rename must not cost the source file.
    EXPECT_TRUE(FileTest_Exists("x"));
}
