// Core cloud session: the four methods and their trust rule, the time-zone
// rule of "Write", sub-sessions on the Core session, the central data, and
// calls from the cloud stand-in through the whole stack (clear and through an
// encrypted spawn).
#include "CloudTestRig.h"
#include "FileTestHelpers.h"

#include "Libs/JSON.h"
#include "Libs/md5.h"
#include "core/EventHooks.h"
#include "wcom/wComDevice.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdlib>

using namespace cloudrig;

namespace {

// Sorting the keys makes the text independent of the order in which a reply was built. Bare values
// can be printed too, so a reply that is just a text comes out with its quotes, as "\"Unknown
// method\"". A null pointer gives "null".
std::string Dump(const json_t* json) {
    if (!json) return "null";
    char* text = jansson_dumps(json, JSON_COMPACT | JSON_SORT_KEYS | JSON_ENCODE_ANY);
    std::string s = text ? text : "";
    jansson_free_text(text);
    return s;
}

// A request as the session layer hands it to the handler.
struct Call {
    ComMessage message;
    json_t* reply = nullptr;
    int code = 0;
    // Calls the handler directly, with no session or transport between. Without a third argument
    // the message carries no cryptography marks, which stands for a sender in the clear.
    Call(const char* method, const char* params, ComMessage_Cryptography crypto = {}) {
        ComMessage_Clear(&message);
        message.type = ComMessage_Type_Request;
        ComMessage_SetMethodString(&message, method);
        message.cryptography = crypto;
        // JSON_DECODE_ANY admits parameters that are no object or array, such as 5 or "text",
        // which the test of merging needs.
        json_t* json = jansson_loads(params, JSON_DECODE_ANY, nullptr);
        code = OrmuCore_JSONMessageReceived(&g_OrmuCore, &message, json, &reply, nullptr);
        // The parameters are released before any check reads the reply, so whatever the reply took
        // from them must have a reference of its own.
        jansson_decref(json);
    }
    // The reply belongs to this struct. A check that keeps c.reply beyond the block of its Call
    // would read released memory.
    ~Call() { jansson_decref(reply); }
    std::string Reply() const { return Dump(reply); }
};

// Sets both marks of a message that came over the encrypted road from a validated sender.
// AES_Decrypted by itself is refused by "Write", as a test below shows.
ComMessage_Cryptography Authenticated() {
    ComMessage_Cryptography c;
    c.AES_Decrypted = 1;
    c.Authenticated = 1;
    return c;
}

// Settings in a scratch folder, with a cloud client and the Core session.
struct CoreFixture : ::testing::Test {
    Rig* rig = nullptr;
    std::string oldTz;
    bool hadTz = false;
    void SetUp() override {
        // The value is copied because a later setenv may invalidate the pointer from getenv. hadTz
        // keeps an unset TZ apart from an empty one, so TearDown can restore either.
        if (const char* tz = getenv("TZ")) {
            hadTz = true;
            oldTz = tz;
        }
        rig = new Rig(Rig::Core, true, false); // no encryption unless a test asks
    }
    void TearDown() override {
        // The rig goes first, while the facts and platform hooks of the test are still in place.
        // Resetting them afterwards keeps a fake interface list from reaching the next test.
        delete rig;
        OrmuCore_SetCloudFacts(nullptr);
        g_OrmuCoreSession_Platform = OrmuCoreSession_Platform{};
        if (hadTz)
            setenv("TZ", oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        // Changing the environment does not by itself renew the C library's zone data; tzset makes
        // the restored TZ count for the tests that follow.
        tzset();
    }
};

bool True() {
    return true;
}

} // namespace

using OrmuCoreSession = CoreFixture;

// The calls here carry no cryptography marks, so the test also shows that "Discover", "Hardware"
// and "Read" answer a sender who is not authenticated.
TEST_F(OrmuCoreSession, ReadingMethodsAnswerWithTheirShapesAndDefaults) {
    {
        Call c("Discover", "{}");
        EXPECT_EQ(c.code, 0);
        EXPECT_EQ(c.Reply(), "{\"location\":\"\",\"name\":\"KTR01\"}");
    }
    {
        Call c("Hardware", "{}");
        EXPECT_EQ(c.code, 0);
        EXPECT_EQ(c.Reply(),
                  "{\"connection\":{\"cloud\":false,\"wifi\":false},\"firmware\":{\"channel\":\"stable\","
                  "\"ota\":false,\"version\":132327},\"hardware\":{\"pro\":false,\"revision\":1,\"type\":"
                  "\"50469327-b707-45bf-b54c-c5d8fd31c66c\"},\"name\":\"KTR01\"}");
    }
    {
        Call c("Read", "{}");
        EXPECT_EQ(c.code, 0);
        EXPECT_TRUE(jansson_equal(c.reply, g_OrmuCore.config));
        EXPECT_EQ(JSON_getString(c.reply, "name", "", nullptr), std::string("KTR01"));
    }
    // Without a name, with a location text, another channel and the facts of other modules.
    jansson_object_del(g_OrmuCore.config, "name");
    // The _new form takes over the reference of the value, so nothing is left to release here.
    jansson_object_set_new(g_OrmuCore.config, "location", jansson_string("Hall 3"));
    jansson_object_set_new(g_OrmuCore.config, "firmware", jansson_pack("{s:s}", "channel", "beta"));
    OrmuCore_CloudFacts facts;
    facts.otaPresent = True;
    facts.cloudEncrypted = True;
    OrmuCore_SetCloudFacts(&facts);
    {
        Call c("Discover", "{}");
        // The two methods have different fallbacks for a missing name: "No name" here, "Ormu
        // Device" in the "Hardware" reply below.
        EXPECT_EQ(c.Reply(), "{\"location\":\"Hall 3\",\"name\":\"No name\"}");
    }
    {
        Call c("Hardware", "{}");
        EXPECT_EQ(JSON_getString(c.reply, "name", "", nullptr), std::string("Ormu Device"));
        EXPECT_EQ(JSON_getString(c.reply, "firmware/channel", "", nullptr), std::string("beta"));
        EXPECT_TRUE(JSON_getBool(c.reply, "firmware/ota", false, nullptr));
        EXPECT_TRUE(JSON_getBool(c.reply, "connection/cloud", false, nullptr));
    }
    // A location may also be an object, as with coordinates. "Discover" gives only a text, so its
    // reply then holds an empty one; the default "x" in the check would show up if the key were
    // left out.
    jansson_object_set_new(g_OrmuCore.config, "location", jansson_pack("{s:f}", "lat", 60.1));
    {
        Call c("Discover", "{}");
        EXPECT_EQ(JSON_getString(c.reply, "location", "x", nullptr), std::string(""));
    }
}

TEST_F(OrmuCoreSession, UnknownMethodsAndMethodsThatAreNoText) {
    // Method names are matched with their case, so "discover" and "READ" are as unknown as
    // "Delete".
    for (const char* method : {"discover", "READ", "Delete", ""}) {
        SCOPED_TRACE(method);
        Call c(method, "{}");
        EXPECT_EQ(c.code, -1);
        EXPECT_EQ(c.Reply(), *method ? "\"Unknown method\"" : "null"); // an empty text leaves the method NONE
    }
    ComMessage message;
    ComMessage_Clear(&message);
    // A method that is a number, not a text, ends with -1 and leaves the reply pointer null, so a
    // caller must expect a failure without any reply.
    ComValue_Parse("UI8(1)", &message.method);
    json_t* reply = nullptr;
    EXPECT_EQ(OrmuCore_JSONMessageReceived(&g_OrmuCore, &message, nullptr, &reply, nullptr), -1);
    EXPECT_EQ(reply, nullptr);
}

TEST_F(OrmuCoreSession, WriteActsOnlyForAnAuthenticatedSender) {
    std::string before = FileTest_Read("config.json");
    ComMessage_Cryptography aesOnly, rsaOnly, signedOnly;
    aesOnly.AES_Decrypted = 1;
    rsaOnly.RSA_Decrypted = 1;
    signedOnly.RSA_Signed = 1; // signed but not validated
    // Each set of marks falls short of Authenticated, and the refusal gives no reply at all,
    // unlike the "Unknown method" text.
    for (ComMessage_Cryptography crypto : {ComMessage_Cryptography{}, aesOnly, rsaOnly, signedOnly}) {
        Call c("Write", "{\"name\":\"Intruder\"}", crypto);
        EXPECT_EQ(c.code, -1);
        EXPECT_EQ(c.reply, nullptr);
    }
    // File and memory are checked separately: a change held in g_OrmuCore.config alone would reach
    // the disk with the next accepted "Write".
    EXPECT_EQ(FileTest_Read("config.json"), before);
    EXPECT_EQ(JSON_getString(g_OrmuCore.config, "name", "", nullptr), std::string("KTR01"));

    Call c("Write", "{\"name\":\"Hall\",\"location\":\"Floor 2\"}", Authenticated());
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(JSON_getString(c.reply, "name", "", nullptr), std::string("Hall"));
    // The request never named "rights", so finding it here shows that "Write" merges into the
    // configuration and answers with the merged whole, not with the parameters.
    EXPECT_EQ(JSON_getString(c.reply, "rights", "", nullptr), std::string(ORMU_CONFIG_DEFAULT_RIGHTS));
    json_t* saved = jansson_loads(FileTest_Read("config.json").c_str(), 0, nullptr);
    EXPECT_EQ(JSON_getString(saved, "location", "", nullptr), std::string("Floor 2"));
    jansson_decref(saved);
    // Written through a temporary file that is gone afterwards.
    DIR* d = opendir(".");
    while (dirent* e = readdir(d))
        EXPECT_TRUE(strstr(e->d_name, "config.json") == nullptr || !strcmp(e->d_name, "config.json"))
            << e->d_name;
    closedir(d);
}

TEST_F(OrmuCoreSession, WriteAppliesOnlyAPosixTimeZoneRule) {
    // A known starting zone, loaded by tzset, makes any later change the handler's doing.
    setenv("TZ", "UTC0", 1);
    tzset();
    {
        Call c("Write", "{\"timezone\":{\"TZ\":\"EST5EDT,M3.2.0,M11.1.0\"}}", Authenticated());
        EXPECT_EQ(c.code, 0);
        EXPECT_STREQ(getenv("TZ"), "EST5EDT,M3.2.0,M11.1.0");
        EXPECT_EQ(JSON_getString(c.reply, "timezone/TZ", "", nullptr), std::string("EST5EDT,M3.2.0,M11.1.0"));
        time_t winter = 1704067200; // 2024-01-01T00:00Z: 19:00 the day before in New York
        tm local;
        // localtime_r need not look at TZ again. Hour 19 (00:00Z less 5 hours) therefore shows
        // that the handler also made the C library load the rule, beyond setting the variable.
        localtime_r(&winter, &local);
        EXPECT_EQ(local.tm_hour, 19);
    }
    // The values are two file paths, a zone name, and a rule that is well formed up to the
    // trailing " x". The last shows that the whole text must match, not just its start.
    for (const char* bad :
         {":/etc/localtime", "../../etc/passwd", "Europe/Helsinki", "CET-1CEST,M3.5.0,M10.5.0/3 x"}) {
        SCOPED_TRACE(bad);
        json_t* params = jansson_pack("{s:{s:s}}", "timezone", "TZ", bad);
        ComMessage message;
        ComMessage_Clear(&message);
        ComMessage_SetMethodString(&message, "Write");
        message.cryptography = Authenticated();
        json_t* reply = nullptr;
        // The result is still 0: a time zone that is not applied does not make the "Write" fail.
        // The proof of rejection is that TZ keeps the rule from the block above.
        EXPECT_EQ(OrmuCore_JSONMessageReceived(&g_OrmuCore, &message, params, &reply, nullptr), 0);
        EXPECT_STREQ(getenv("TZ"), "EST5EDT,M3.2.0,M11.1.0"); // unchanged
        jansson_decref(reply);
        jansson_decref(params);
    }
}

TEST_F(OrmuCoreSession, WriteOfAnythingButAnObjectMergesNothingAndAFailedSaveIsReported) {
    // A deep copy is needed because "Write" changes the configuration in place. A second reference
    // would change along with it and the comparison would prove nothing.
    json_t* before = jansson_deep_copy(g_OrmuCore.config);
    for (const char* params : {"[1,2]", "5", "\"text\""}) {
        SCOPED_TRACE(params);
        Call c("Write", params, Authenticated());
        EXPECT_EQ(c.code, 0);
        EXPECT_TRUE(jansson_equal(c.reply, before));
    }
    jansson_decref(before);

    // The file's place is taken by a folder: the rename over it fails.
    unlink("config.json");
    // A file cannot be renamed over a folder, so the save fails at its last step, after the merge
    // in memory has been done.
    ASSERT_EQ(mkdir("config.json", 0755), 0);
    Call c("Write", "{\"name\":\"Unsaved\"}", Authenticated());
    EXPECT_EQ(c.code, -2);
    EXPECT_EQ(c.Reply(), "\"OrmuCore_WriteConfig failed\"");
    // After -2, memory and disk differ: the new name stays in use until a restart or a later save
    // that succeeds.
    EXPECT_EQ(JSON_getString(g_OrmuCore.config, "name", "", nullptr),
              std::string("Unsaved")); // held, not saved
    rmdir("config.json");
}

TEST_F(OrmuCoreSession, SessionEventsAreLogged) {
    Test_LogCapture log;
    wComSession spawn;
    spawn.m_RemoteValidated = 1;
    EXPECT_EQ(OrmuCore_SessionEvent(nullptr, wComSession_Event_NewEncryptSpawn, nullptr, &spawn), 0);
    EXPECT_TRUE(log.contains("OrmuCore_SessionEvent: NewEncryptSpawn"));
    EXPECT_TRUE(log.contains("m_RemoteValidated = True"));
    // This event comes without a session, so the logging must not read the session pointer
    // unchecked.
    EXPECT_EQ(OrmuCore_SessionEvent(nullptr, wComSession_Event_Disposed, nullptr, nullptr), 0);
    EXPECT_TRUE(log.contains("OrmuCore_SessionEvent: Disposed"));
}

TEST_F(OrmuCoreSession, SubSessionsOnTheCoreSession) {
    wComSession* core = g_OrmuCore.session->session;
    wComDevice* device = g_CloudNetwork->device;
    ComValue services, none;
    ComValue_Parse("STRING(Services)", &services);

    // An impossible address as marker: if a failed spawn wrote to its output, even a null, the
    // check below would notice.
    wComSession* sub = (wComSession*)0x1;
    EXPECT_EQ(OrmuCore_SpawnSession(&none, nullptr, &sub), -3);
    EXPECT_EQ(OrmuCore_SpawnSession(nullptr, nullptr, &sub), -3);
    EXPECT_EQ(sub, (wComSession*)0x1);

    // The device already holds sessions of the rig, the Core session among them, so the checks
    // count relative to this number.
    int sessions = device->sessions.count;
    ASSERT_EQ(OrmuCore_SpawnSession(&services, "ad12608c-d1be-4e02-bdfc-3ba71151f3c6", &sub), 0);
    EXPECT_EQ(sub->parent, core);
    // A sub-session takes its function from the Core session and its channel from the argument.
    // With no remote id set, it is not tied to one peer.
    EXPECT_EQ(ComValue_Compare(&sub->function, &core->function), 0);
    EXPECT_EQ(ComValue_Compare(&sub->channel, &services), 0);
    EXPECT_EQ(sub->remoteId.type, (uint32_t)COMVALUE_NONE);
    EXPECT_STREQ(sub->sessionId.text, "ad12608c-d1be-4e02-bdfc-3ba71151f3c6");
    EXPECT_EQ(device->sessions.count, sessions + 1);
    EXPECT_EQ(LinkedList_IndexOf(&core->spawned, sub), 0);
    OrmuCore_UnSpawnSession(sub);
    EXPECT_EQ(device->sessions.count, sessions);
    EXPECT_EQ(core->spawned.count, 0);
    // A null session is accepted, so callers may clean up without asking whether their spawn
    // succeeded.
    OrmuCore_UnSpawnSession(nullptr);

    // The table's rows: channel and UUID from the row, the handler set.
    wComSession* ota = nullptr;
    ASSERT_EQ(OrmuCore_SpawnChannel(OrmuCore_Spawn::OTA, nullptr, this, OrmuCore_JSONMessageReceived, &ota),
              0);
    EXPECT_STREQ(ComValue_ToString(&ota->channel), "STRING(OTA)");
    EXPECT_STREQ(ota->sessionId.text, "0b02c2fc-309c-41fe-aa13-7ca7e3bd1e0a");
    EXPECT_EQ(ota->upper.context, this);
    EXPECT_EQ(ota->upper.json, OrmuCore_JSONMessageReceived);
    wComSession* bundles = nullptr; // all-zero UUID, as the Core session's own
    ASSERT_EQ(OrmuCore_SpawnChannel(OrmuCore_Spawn::Bundles, nullptr, this, nullptr, &bundles), 0);
    EXPECT_TRUE(uuid_IsEmpty(&bundles->sessionId));
    wComSession* service = nullptr;
    // The Service row needs an id from the caller; without one it is refused with -3, the same
    // code as a missing channel.
    EXPECT_EQ(OrmuCore_SpawnChannel(OrmuCore_Spawn::Service, nullptr, this, nullptr, &service), -3);
    ComValue serviceId;
    ComValue_Parse("UUID(12345678-1234-4234-8234-123456789abc)", &serviceId);
    ASSERT_EQ(OrmuCore_SpawnChannel(OrmuCore_Spawn::Service, &serviceId, this, nullptr, &service), 0);
    // The id passed in does not become the session's UUID, which still comes from the row.
    EXPECT_STREQ(service->sessionId.text, "2e52ee94-b3e4-409e-9985-c25f4537de63");
    for (wComSession* s : {ota, bundles, service})
        OrmuCore_UnSpawnSession(s);
    EXPECT_EQ(core->spawned.count, 0);

    // A sub-session that outlives the Core session is disposed on its own.
    ASSERT_EQ(OrmuCore_SpawnSession(&services, nullptr, &sub), 0);
    // Closing must clear the parent of sub-sessions that still live. Otherwise the UnSpawn below
    // would follow a pointer to a session that is gone.
    OrmuCore_CloseSession();
    EXPECT_EQ(sub->parent, nullptr);
    // With no Core session to hang on, a valid channel gives -4, distinct from the -3 of a missing
    // channel.
    EXPECT_EQ(OrmuCore_SpawnSession(&services, nullptr, &service), -4);
    OrmuCore_UnSpawnSession(sub);
    EXPECT_EQ(device->sessions.count, sessions - 1); // the Core session went too
}

// ---- central data ----

namespace {

// Stands in for getifaddrs with a list made from entries. Everything is static because the
// replaced functions take no context argument. Set entries before the code under test asks for the
// list.
struct FakeInterfaces {
    struct Entry {
        const char* name;
        int family; // AF_INET, AF_INET6 or 0 (no address)
        const char* address;
    };
    static inline std::vector<Entry> entries;
    static inline std::vector<ifaddrs> list;
    static inline std::vector<sockaddr_in> v4;
    static inline std::vector<sockaddr_in6> v6;
    static int Get(ifaddrs** out) {
        // All three vectors get their full size before the loop, since it stores addresses of
        // their elements and a vector that grew later would move them. A new call rebuilds them,
        // so a list from an earlier call is no longer valid.
        list.assign(entries.size(), ifaddrs{});
        v4.assign(entries.size(), sockaddr_in{});
        v6.assign(entries.size(), sockaddr_in6{});
        // An entry of family 0 passes both branches and keeps a null ifa_addr, as the real call
        // may give for an interface without an address. Code that walks the list must check for
        // it.
        for (size_t i = 0; i < entries.size(); i++) {
            ifaddrs& a = list[i];
            a.ifa_name = (char*)entries[i].name;
            if (entries[i].family == AF_INET) {
                v4[i].sin_family = AF_INET;
                inet_pton(AF_INET, entries[i].address, &v4[i].sin_addr);
                a.ifa_addr = (sockaddr*)&v4[i];
            } else if (entries[i].family == AF_INET6) {
                v6[i].sin6_family = AF_INET6;
                inet_pton(AF_INET6, entries[i].address, &v6[i].sin6_addr);
                a.ifa_addr = (sockaddr*)&v6[i];
            }
            a.ifa_next = i + 1 < entries.size() ? &list[i + 1] : nullptr;
        }
        *out = entries.empty() ? nullptr : list.data();
        return 0;
    }
    // The vectors own the memory, so there is nothing to release. The real freeifaddrs must not
    // get this list, which is why Install replaces both functions together.
    static void Free(ifaddrs*) {}
    static void Install() {
        g_OrmuCoreSession_Platform.getifaddrs = Get;
        g_OrmuCoreSession_Platform.freeifaddrs = Free;
    }
};

} // namespace

TEST_F(OrmuCoreSession, CentralDataHoldsTheDeviceFacts) {
    // Of the five rows two remain: loopback, the IPv6 address and the row without an address drop
    // out, and the IPv4 addresses are joined in list order.
    FakeInterfaces::entries = {{"lo", AF_INET, "127.0.0.1"},
                               {"eth0", AF_INET, "192.168.1.5"},
                               {"eth0", AF_INET6, "fe80::1"},
                               {"wlan0", 0, nullptr},
                               {"wlan0", AF_INET, "10.0.0.7"}};
    FakeInterfaces::Install();
    jansson_object_set_new(g_OrmuCore.config, "location", jansson_pack("{s:s}", "city", "Turku"));
    jansson_object_set_new(g_OrmuCore.config, "mail", jansson_string("owner@example.test"));
    ComValue_Parse("UUID(0511f1e8-1169-4bcb-a59b-a6ef7c3eeb38)", &g_OrmuCore.network);
    ASSERT_EQ(OrmuCore_UpdateCloudClientData(), 0);
    // A borrowed pointer, used again after the second update below. That works because the update
    // changes the same object instead of putting a new one in its place.
    json_t* data = g_CloudClient->centralData;
    EXPECT_EQ(Dump(data),
              "{\"firmware\":132327,\"localIPs\":\"192.168.1.5,10.0.0.7\",\"location\":{\"city\":"
              "\"Turku\"},\"mail\":\"owner@example.test\",\"name\":\"KTR01\",\"network\":\"UUID(0511f1e8-"
              "1169-4bcb-a59b-a6ef7c3eeb38)\",\"publicIP\":0,\"rights\":\"" +
                  std::string(ORMU_CONFIG_DEFAULT_RIGHTS) + "\"}");
    // The copy of the location is the central data's own.
    EXPECT_NE(jansson_object_get(data, "location"), jansson_object_get(g_OrmuCore.config, "location"));
    // The heartbeat's digest is the MD5 of the compact text.
    char* text = jansson_dumps(data, JSON_COMPACT);
    uint8_t digest[16];
    MD5_Hash(text, strlen(text), digest);
    jansson_free_text(text);
    EXPECT_EQ(memcmp(digest, g_CloudClient->centralDigest, 16), 0);

    // A loopback-only host (and one without location) announces neither.
    FakeInterfaces::entries = {{"lo", AF_INET, "127.0.0.1"}, {"eth0", AF_INET6, "2001:db8::1"}};
    jansson_object_del(g_OrmuCore.config, "location");
    ASSERT_EQ(OrmuCore_UpdateCloudClientData(), 0);
    EXPECT_EQ(jansson_object_get(data, "localIPs"), nullptr);
    EXPECT_EQ(jansson_object_get(data, "location"), nullptr);
}

TEST_F(OrmuCoreSession, LocalAddressListIsBoundedWithoutCuttingAnAddress) {
    // A hundred addresses of the greatest length, 15 characters, are more than the list can hold.
    FakeInterfaces::entries.assign(100, {"eth0", AF_INET, "255.255.255.255"});
    FakeInterfaces::Install();
    char list[ORMUCORE_LOCAL_IPS_MAX + 1];
    EXPECT_EQ(OrmuCore_CollectLocalIPs(list, sizeof list), 64); // 64 * 15 + 63 commas = 1023
    EXPECT_EQ(strlen(list), 1023u);
    // The last character is a digit: a comma is written only along with the address that follows
    // it.
    EXPECT_NE(list[1022], ',');
    // One address takes 15 characters and its end mark 1. A second would need 15 + 1 + 15 = 31
    // characters, so it is left out whole and the count is 1.
    char small[20];
    EXPECT_EQ(OrmuCore_CollectLocalIPs(small, sizeof small), 1);
    EXPECT_STREQ(small, "255.255.255.255");
}

// ---- through the whole stack ----

TEST(OrmuCoreSessionStack, ClearCallsFromTheCloud) {
    Rig rig(Rig::Core, true, false); // the stand-in lacks the device's key: it talks in the clear
    rig.Run(2000);
    ASSERT_EQ(rig.data.size(), 1u); // the core's central data, asked for by the first heartbeat
    json_t* central = jansson_loads(rig.data[0].json.c_str(), 0, nullptr);
    EXPECT_EQ(JSON_getInt(central, "firmware", 0, nullptr), 132327);
    EXPECT_EQ(JSON_getString(central, "name", "", nullptr), std::string("KTR01"));
    jansson_decref(central);

    Reply r = rig.CallAndWait("STRING(Core)", "Discover", "{}");
    ASSERT_TRUE(r.answered);
    // This text comes from the wire unsorted, so "name" stands before "location", the reverse of
    // what Dump gives.
    EXPECT_EQ(r.json, "{\"code\":0,\"data\":{\"name\":\"KTR01\",\"location\":\"\"}}");
    EXPECT_EQ(r.crypto.AES_Decrypted, 0);
    r = rig.CallAndWait(nullptr, "Fly", "{}");
    EXPECT_EQ(r.json, "{\"code\":-1,\"data\":\"Unknown method\"}");
    r = rig.CallAndWait(nullptr, "Read", "{}");
    EXPECT_NE(r.json.find("\"code\":0"), std::string::npos);
    r = rig.CallAndWait(nullptr, "Write", "{\"name\":\"Intruder\"}");
    // A refused "Write" has no reply, so the answer lacks "data" altogether.
    EXPECT_EQ(r.json, "{\"code\":-1}");
    EXPECT_EQ(JSON_getString(g_OrmuCore.config, "name", "", nullptr), std::string("KTR01"));
}

TEST(OrmuCoreSessionStack, EncryptedSpawnCarriesAuthenticatedWritesAndSubSessionCalls) {
    Rig rig(Rig::Core, true, true);
    // Until the encrypted spawn exists, calls travel in the clear and the "Write" below would be
    // refused.
    ASSERT_TRUE(rig.WaitEncrypted());

    Reply r = rig.CallAndWait(nullptr, "Write", "{\"name\":\"Hall\"}");
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.crypto.AES_Decrypted, 1); // the answer came back encrypted
    json_t* reply = jansson_loads(r.json.c_str(), 0, nullptr);
    // The default of 1 keeps an answer without a "code" from passing as success.
    EXPECT_EQ(JSON_getInt(reply, "code", 1, nullptr), 0);
    EXPECT_EQ(JSON_getString(reply, "data/name", "", nullptr), std::string("Hall"));
    jansson_decref(reply);
    json_t* saved = jansson_loads(FileTest_Read("config.json").c_str(), 0, nullptr);
    EXPECT_EQ(JSON_getString(saved, "name", "", nullptr), std::string("Hall"));
    jansson_decref(saved);

    // A sub-session's handler sees the authenticated mark and answers on the same road.
    struct Seen {
        int calls = 0;
        bool authenticated = false;
        // A static function, so that it fits the handler's plain pointer type; the object comes
        // back through the context given to OrmuCore_SpawnChannel.
        static int Handler(void* c, ComMessage* m, json_t*, json_t** reply, void*) {
            Seen* s = (Seen*)c;
            s->calls++;
            s->authenticated = wComSession_IsAuthenticated(m);
            *reply = jansson_string("pong");
            // The handler's result becomes "code" and its reply becomes "data". The 7 shows that
            // the value is passed through and not reduced to success or failure.
            return 7;
        }
    } seen;
    wComSession* sub = nullptr;
    ASSERT_EQ(OrmuCore_SpawnChannel(OrmuCore_Spawn::Services, nullptr, &seen, Seen::Handler, &sub), 0);
    r = rig.CallAndWait("STRING(Services)", "list", "{}");
    EXPECT_EQ(r.json, "{\"code\":7,\"data\":\"pong\"}");
    EXPECT_EQ(seen.calls, 1);
    EXPECT_TRUE(seen.authenticated);
    // The session holds a pointer to seen, which is destroyed before rig at the end of the test,
    // so it must be taken away here.
    OrmuCore_UnSpawnSession(sub);
}

TEST(OrmuCoreSessionStack, EncryptRequestOfAnUnknownSignerGivesNoAuthenticatedRoad) {
    Rig rig(Rig::Core, false, true); // the device holds no key record for the stand-in
    // Allows ample time for a spawn, so that its absence is a refusal and not just a delay.
    rig.Run(12000);
    EXPECT_FALSE(CloudSim_IsEncrypted(&rig.sim));
    // The call still gets its answer in the clear; without the authenticated mark, "Write" turns
    // it down as in the clear test.
    Reply r = rig.CallAndWait(nullptr, "Write", "{\"name\":\"Intruder\"}");
    EXPECT_EQ(r.json, "{\"code\":-1}");
    EXPECT_EQ(JSON_getString(g_OrmuCore.config, "name", "", nullptr), std::string("KTR01"));
}
