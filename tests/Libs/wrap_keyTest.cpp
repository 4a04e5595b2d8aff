#include "Libs/TZD_Random.h"
#include "Libs/wrap_key.h"
#include "FileTestHelpers.h"
#include "TestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace {

int g_randomCalls = 0;
int CountingSource(void* buffer, size_t length) {
    g_randomCalls++;
    memset(buffer, 0xA5, length);
    return 0;
}
int FailingSource(void*, size_t) {
    return 7;
}

const char kDevice[] = "00000000-0000-0000-0000-02004f524d00";

} // namespace

class wrap_keyTest : public FileTest_InScratchDir {
  protected:
    wrap_keyTest() : FileTest_InScratchDir("wrap_key") {}
    std::string global, device;
    void SetUp() override {
        FileTest_InScratchDir::SetUp(); // the device file sits in the working directory
        if (HasFatalFailure()) return;
        global = dir + "/etc/wrap.key";
        mkdir((dir + "/etc").c_str(), 0755);
        wrap_key_SetGlobalPath(global.c_str()); // never the real /etc
        device = std::string(kDevice) + ".key";
        g_randomCalls = 0;
    }
    void TearDown() override {
        g_TZD_Random_Source = nullptr;
        wrap_key_SetGlobalPath(nullptr);
        FileTest_InScratchDir::TearDown();
    }
};

TEST_F(wrap_keyTest, DefaultGlobalPath) {
    wrap_key_SetGlobalPath(nullptr);
    EXPECT_STREQ(wrap_key_GetGlobalPath(), "/etc/wrap.key");
}

TEST_F(wrap_keyTest, TheGlobalFileWinsWheneverItExists) {
    uint8_t key[32];
    EXPECT_EQ(wrap_key_read(kDevice, key), 1); // neither file

    FileTest_Write(device, std::string(32, 'd'));
    Test_LogCapture log;
    ASSERT_EQ(wrap_key_read(kDevice, key), 0);
    EXPECT_EQ(std::string((char*)key, 32), std::string(32, 'd'));
    EXPECT_TRUE(log.contains(("Found wrap key file at \"" + device + "\"").c_str()));

    FileTest_Write(global, std::string(32, 'g'));
    ASSERT_EQ(wrap_key_read(kDevice, key), 0);
    EXPECT_EQ(std::string((char*)key, 32), std::string(32, 'g'));
    EXPECT_TRUE(log.contains(("Found global wrap key file at \"" + global + "\"").c_str()));

    // A damaged global file is never passed over for the device file.
    FileTest_Write(global, std::string(31, 'g'));
    EXPECT_EQ(wrap_key_read(kDevice, key), -2);
    EXPECT_TRUE(log.contains(("Invalid wrap key file size for \"" + global + "\": 31").c_str()));
    // No line ever carries key bytes.
    EXPECT_FALSE(log.contains("dddd"));
    EXPECT_FALSE(log.contains("gggg"));
}

// A key file the process may only read is still found and read.
TEST_F(wrap_keyTest, ReadOnlyKeyFileIsRead) {
    enum { Read = 0, ProvesNothing = 2, CannotSeeTheFile = 3, NotRead = 4, WrongKey = 5 };
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir + "/etc").c_str(), 0755), 0);
    FileTest_Write(global, std::string(32, 'r'));
    ASSERT_EQ(chmod(global.c_str(), 0444), 0);
    int status = FileTest_RunUnprivileged([] {
        const char* name = "etc/wrap.key"; // the child sits in the scratch folder
        if (access(name, R_OK) != 0) return CannotSeeTheFile;
        if (FILE* probe = fopen(name, "r+b")) {
            fclose(probe);
            return ProvesNothing;
        }
        wrap_key_SetGlobalPath(name);
        uint8_t key[32] = {};
        if (wrap_key_read(kDevice, key) != 0) return NotRead;
        return std::string((char*)key, 32) == std::string(32, 'r') ? Read : WrongKey;
    });
    EXPECT_EQ(status, Read) << "2: writable, 3: not visible to the child, 4: not read, 5: wrong key";
}

TEST_F(wrap_keyTest, NamesThatCouldLeadElsewhereAreRefused) {
    uint8_t key[32] = {};
    for (const char* name : {"../x", "a/b", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(wrap_key_read(name, key), -3);
    }
    std::string longName(124, 'n');
    EXPECT_EQ(wrap_key_read(longName.c_str(), key), -3);
    EXPECT_EQ(wrap_key_read(std::string(123, 'n').c_str(), key), 1);
}

TEST_F(wrap_keyTest, WriteCreatesTheGlobalFileOnceWithMode0600) {
    uint8_t key[32];
    memset(key, 0x3C, sizeof key);
    ASSERT_EQ(wrap_key_write(kDevice, key), 0);
    EXPECT_EQ(FileTest_Read(global), std::string(32, '\x3C'));
    struct stat st;
    ASSERT_EQ(stat(global.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(FileTest_Exists(device));

    uint8_t other[32];
    memset(other, 0x11, sizeof other);
    Test_LogCapture log;
    EXPECT_EQ(wrap_key_write(kDevice, other), 1);
    EXPECT_TRUE(log.contains(
        ("WARNING: Found existing global wrap key file at \"" + global + "\". Will not overwrite it!")
            .c_str()));
    EXPECT_EQ(FileTest_Read(global), std::string(32, '\x3C'));
    EXPECT_FALSE(FileTest_Exists(device));
}

TEST_F(wrap_keyTest, WriteFallsBackToTheDeviceFile) {
    wrap_key_SetGlobalPath((dir + "/no-such-folder/wrap.key").c_str());
    FileTest_Write(device, "an older, longer device file content");
    ASSERT_EQ(chmod(device.c_str(), 0644), 0);
    uint8_t key[32];
    memset(key, 0x5A, sizeof key);
    Test_LogCapture log;
    ASSERT_EQ(wrap_key_write(kDevice, key), 0);
    EXPECT_TRUE(log.contains("Will attempt to create device-specific file instead. Error: 2"));
    EXPECT_EQ(FileTest_Read(device), std::string(32, '\x5A'));
    struct stat st;
    ASSERT_EQ(stat(device.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    uint8_t back[32];
    ASSERT_EQ(wrap_key_read(kDevice, back), 0);
    EXPECT_EQ(memcmp(back, key, 32), 0);

    EXPECT_EQ(wrap_key_write("../elsewhere", key), -1);
    EXPECT_FALSE(FileTest_Exists(dir + "/../elsewhere.key"));
}

TEST_F(wrap_keyTest, GenerateUsesTheStoredKeyOrTheRandomSource) {
    g_TZD_Random_Source = CountingSource;
    uint8_t key[32];
    FileTest_Write(device, std::string(32, 'k'));
    EXPECT_EQ(wrap_key_generate(kDevice, key), 0);
    EXPECT_EQ(std::string((char*)key, 32), std::string(32, 'k'));
    EXPECT_EQ(g_randomCalls, 0);

    unlink(device.c_str());
    EXPECT_EQ(wrap_key_generate(kDevice, key), 1);
    EXPECT_EQ(g_randomCalls, 1);
    EXPECT_EQ(std::string((char*)key, 32), std::string(32, '\xA5'));
    EXPECT_FALSE(FileTest_Exists(device)); // not stored until the caller says so

    g_TZD_Random_Source = FailingSource;
    Test_LogCapture log;
    EXPECT_EQ(wrap_key_generate(kDevice, key), -1);
    EXPECT_TRUE(log.contains("Failed to generate random wrap key: 7"));
    EXPECT_EQ(std::string((char*)key, 32), std::string(32, '\0'));
}

TEST(TZD_Random, FillsFromThePlatformSource) {
    uint8_t a[64] = {}, b[64] = {};
    EXPECT_EQ(s_read_TZD_ChosenRandomFunc(a, sizeof a), 0);
    EXPECT_EQ(s_read_TZD_ChosenRandomFunc(b, sizeof b), 0);
    EXPECT_NE(memcmp(a, b, sizeof a), 0);
    uint8_t zero[64] = {};
    EXPECT_NE(memcmp(a, zero, sizeof a), 0);
    EXPECT_EQ(s_read_TZD_ChosenRandomFunc(nullptr, 0), 0);
}

TEST(wrap_key, SecureZero) {
    uint8_t buf[40];
    memset(buf, 0xFF, sizeof buf);
    wrap_key_secure_zero(buf, 32);
    EXPECT_EQ(std::count(buf, buf + 32, 0), 32);
    EXPECT_EQ(buf[32], 0xFF);
}
