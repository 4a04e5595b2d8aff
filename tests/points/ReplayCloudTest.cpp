// The replay service and its sessions through the cloud stand-in: the
// device's cloud client and Core session joined over an in-memory stream to
// CloudSim, which calls "STRING(Replay)" as the cloud does (an encrypted,
// signed spawn) and speaks the binary protocol on a replay session's channel;
// over the clear road every call is answered {"code": -1}.
#include "CloudTestRig.h"
#include "ReplayTestRig.h"

#include "Libs/JSON.h"
#include "points/Replay.h"
#include "points/ReplaySession.h"

#include <dirent.h>

#include <algorithm>

using namespace replayrig;

namespace {

constexpr char CHANNEL[] = "STRING(Replay)";
constexpr char C_NO_NAME[] = "c0c0c0c0-1111-4222-8333-000000000003";
constexpr char D_EMPTY[] = "d0d0d0d0-1111-4222-8333-000000000004";
constexpr char E_DAMAGED[] = "e0e0e0e0-1111-4222-8333-000000000005";
constexpr char F_GONE[] = "f0f0f0f0-1111-4222-8333-000000000006";
constexpr char G_BLANK[] = "a1a1a1a1-1111-4222-8333-000000000007";

// The rig is a member, so it is built before the replay service starts and destroyed after the
// destructor body has run. The service therefore has its cloud connection for its whole life.
struct CloudReplay {
    cloudrig::Rig rig;
    explicit CloudReplay(bool encrypted) : rig(cloudrig::Rig::Core, true, encrypted) {
        EXPECT_EQ(Replay_Initialize(), 0);
    }
    // The replay service goes before the registry, because its sessions hold reader references to
    // series in there.
    ~CloudReplay() {
        Replay_Dispose();
        TimeSeriesRegistry_Dispose();
    }
    // A call without an answer gives "(none)", which differs from an error answer such as
    // {"code":-1}.
    std::string Call(const char* method, const char* params = "{}") {
        cloudrig::Reply r = rig.CallAndWait(CHANNEL, method, params);
        return r.answered ? r.json : "(none)";
    }
};

std::string Path(const char* id, const char* ending) {
    return std::string("TS/") + id + ending;
}

// readdir gives names in no fixed order, so they are sorted to make two listings comparable. A
// folder that cannot be opened gives an empty list.
std::vector<std::string> Listing(const char* folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder)) {
        while (dirent* e = readdir(d))
            names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The text must match the reply byte for byte, including the order of the members. Optional
// members go in rest, which starts with its own comma. Tests search for an item inside the reply,
// so the order of the items does not matter.
std::string Item(const char* id, const char* name, uint64_t end, int type, const char* unit,
                 const std::string& rest = "") {
    return std::string("{\"id\":\"") + id + "\",\"name\":\"" + name +
           "\",\"start\":" + std::to_string(START) + ",\"end\":" + std::to_string(end) +
           ",\"interval\":60000,\"type\":" + std::to_string(type) + ",\"unit\":\"" + unit + "\"" + rest + "}";
}

// The size is read before the tree is released. A reply whose items are not an array counts as 0.
size_t ItemCount(const std::string& reply) {
    json_t* json = jansson_loads(reply.c_str(), 0, nullptr);
    size_t n = jansson_array_size(JSON_getObject(json, "data/items"));
    jansson_decref(json);
    return n;
}

// The id is copied into a string of its own before the tree is released. A reply without one gives
// an empty text, which the callers' UUID check then rejects.
std::string SessionId(const std::string& reply) {
    json_t* json = jansson_loads(reply.c_str(), 0, nullptr);
    std::string id = JSON_getString(json, "data/id", "", nullptr);
    jansson_decref(json);
    return id;
}

} // namespace

TEST(ReplayCloud, CatalogInsightsAndSessionsThroughTheCloudStandIn) {
    CloudReplay cloud(true);
    ASSERT_TRUE(cloud.rig.WaitEncrypted());

    EXPECT_EQ(cloud.Call("Discover"), "{\"code\":0,\"data\":{\"name\":\"Replay\",\"version\":1}}");
    EXPECT_EQ(cloud.Call("List"), "{\"code\":0,\"data\":{\"items\":[]}}");

    MakeSeries(A, COMVALUE_FLOAT, "C", {{0, V("FLOAT(21.5)")}, {1, V("FLOAT(22.25)")}}, "Boiler",
               "Flow temperature");
    MakeSeries(B, COMVALUE_UI32, "kWh", Counting(10), "Meter");
    // From here on each series lacks something the catalog needs: a name (one has only a
    // description, one an empty name), a readable data file (one is empty, one holds 60 equal
    // bytes) or the data file altogether. None of the five may be listed.
    MakeSeries(C_NO_NAME, COMVALUE_UI8, "", {}, nullptr, "only a description");
    MakeSeries(G_BLANK, COMVALUE_UI8, "", {}, nullptr);
    FileTest_Write(Path(G_BLANK, ".json"), "{\"name\": \"\"}");
    FileTest_Write(Path(D_EMPTY, ".ts"), "");
    ASSERT_EQ(TimeSeriesMeta_Set(D_EMPTY, "Empty", nullptr), 0);
    const std::string damaged(60, '\x07');
    FileTest_Write(Path(E_DAMAGED, ".ts"), damaged);
    ASSERT_EQ(TimeSeriesMeta_Set(E_DAMAGED, "Broken", nullptr), 0);
    ASSERT_EQ(TimeSeriesMeta_Set(F_GONE, "Gone", nullptr), 0);
    // Taken after all the files have been made, so that any difference later comes from the calls
    // to List.
    const std::vector<std::string> before = Listing("TS");

    // The end is not that of the last value: two values a minute apart give 8 minutes, and the ten
    // of the other series give 16, the next multiple of eight.
    const std::string itemA =
        Item(A, "Boiler", START + 8 * MIN, COMVALUE_FLOAT, "C", ",\"description\":\"Flow temperature\"");
    const std::string itemB = Item(B, "Meter", START + 16 * MIN, COMVALUE_UI32, "kWh");
    std::string list = cloud.Call("List");
    EXPECT_EQ(ItemCount(list), 2u) << list;
    EXPECT_NE(list.find(itemA), std::string::npos) << list;
    EXPECT_NE(list.find(itemB), std::string::npos) << list;
    // Listing made, changed and removed nothing.
    EXPECT_EQ(Listing("TS"), before);
    EXPECT_EQ(FileTest_Read(Path(E_DAMAGED, ".ts")), damaged);
    // Looking at a series that has only its metadata must not create a data file for it.
    EXPECT_FALSE(FileTest_Exists(Path(F_GONE, ".ts")));

    const std::string ok = "{\"code\":0,\"data\":{\"ok\":true}}";
    const std::string missing = "{\"code\":-1,\"data\":\"Missing id\"}";
    EXPECT_EQ(cloud.Call("SetInsights", (std::string("{\"id\":\"") + A + "\",\"x\":0.25,\"y\":3}").c_str()),
              ok);
    // Coordinates that are left out are stored as 0. The variables below start at 1, so that zeros
    // in them must have been read from the metadata.
    EXPECT_EQ(cloud.Call("SetInsights", (std::string("{\"id\":\"") + B + "\"}").c_str()), ok);
    double x = 1, y = 1;
    ASSERT_EQ(TimeSeriesMeta_GetInsights(B, &x, &y), 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    // Both folders and the settings are recorded before the refused calls. An id that is a number,
    // a path or absent has to be turned down before any file name is made from it.
    const std::vector<std::string> placed = Listing("TS"), top = Listing(".");
    const std::string config = FileTest_Read("config.json");
    EXPECT_EQ(cloud.Call("SetInsights", "{\"id\":5,\"x\":1}"), missing);
    EXPECT_EQ(cloud.Call("SetInsights", "{\"id\":\"../config\",\"x\":1}"), missing);
    EXPECT_EQ(cloud.Call("SetInsights", "{\"x\":1}"), missing);
    EXPECT_EQ(cloud.Call("ClearInsights", "{\"id\":7}"), missing);
    EXPECT_EQ(Listing("TS"), placed);
    EXPECT_EQ(Listing("."), top); // "TS/../config.json" would be the settings file
    EXPECT_EQ(FileTest_Read("config.json"), config);

    list = cloud.Call("List");
    EXPECT_NE(list.find(Item(A, "Boiler", START + 8 * MIN, COMVALUE_FLOAT, "C",
                             ",\"description\":\"Flow temperature\",\"insights\":{\"x\":0.25,\"y\":3.0}")),
              std::string::npos)
        << list;
    // Insights at 0, 0 are still listed: a series placed there differs from one that was never
    // placed, which has no such member.
    EXPECT_NE(list.find(Item(B, "Meter", START + 16 * MIN, COMVALUE_UI32, "kWh",
                             ",\"insights\":{\"x\":0.0,\"y\":0.0}")),
              std::string::npos)
        << list;
    EXPECT_EQ(cloud.Call("ClearInsights", (std::string("{\"id\":\"") + A + "\"}").c_str()), ok);
    list = cloud.Call("List");
    // The expected item closes right after the description, so finding it proves that the insights
    // member is gone, not merely set to zero.
    EXPECT_NE(list.find(itemA), std::string::npos) << list;

    const std::string one = SessionId(cloud.Call("NewSession"));
    const std::string two = SessionId(cloud.Call("NewSession"));
    EXPECT_TRUE(uuid_Validate(one.c_str())) << one;
    EXPECT_TRUE(uuid_Validate(two.c_str())) << two;
    EXPECT_NE(one, two);
    // Checked with an assertion because the next line reads through the pointer.
    ASSERT_NE(g_Replay, nullptr);
    EXPECT_EQ(g_Replay->sessions.count, 2);

    // Over the encrypted session an unknown method is answered with a reason, unlike the bare code
    // that a plain call gets.
    EXPECT_EQ(cloud.Call("Play"), "{\"code\":-1,\"data\":\"Unknown method\"}");
}

TEST(ReplayCloud, APlainCallIsAnsweredMinusOneAndChangesNothing) {
    CloudReplay cloud(true);
    // Has to be set before the rig runs for the first time, since the session would otherwise be
    // encrypted.
    cloud.rig.sim.encrypt = 0; // the stand-in asks for no encrypted session
    // Two seconds give the connection time to come up; the check below then makes sure that it is
    // still a plain one, without which the test would prove nothing.
    cloud.rig.Run(2000);
    ASSERT_FALSE(CloudSim_IsEncrypted(&cloud.rig.sim));
    MakeSeries(A, COMVALUE_FLOAT, "C", {}, "Boiler");
    const std::vector<std::string> before = Listing("TS");
    // "Play" does not exist and still gets the same answer as the real methods, so a plain caller
    // cannot tell which methods there are.
    for (const char* method : {"Discover", "List", "NewSession", "Play"}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(cloud.Call(method), "{\"code\":-1}");
    }
    EXPECT_EQ(cloud.Call("SetInsights", (std::string("{\"id\":\"") + A + "\"}").c_str()), "{\"code\":-1}");
    EXPECT_EQ(g_Replay->sessions.count, 0);
    EXPECT_EQ(Listing("TS"), before);
}

// The binary protocol on a replay session's channel, byte for byte, in one
// sequence (each row acts on the state the rows before it left).
TEST(ReplayCloud, BinaryProtocolBytes) {
    CloudReplay cloud(true);
    ASSERT_TRUE(cloud.rig.WaitEncrypted());
    MakeSeries(A, COMVALUE_FLOAT, "C", {{0, V("FLOAT(21.5)")}, {1, V("FLOAT(22.25)")}});
    const std::string id = SessionId(cloud.Call("NewSession"));
    ASSERT_TRUE(uuid_Validate(id.c_str()));
    const std::string channel = "UUID(" + id + ")";

    // The expected answer to a successful load: version 1, status 0, then start, end and interval
    // as 64-bit numbers, one more byte and the unit with its closing zero. The end is 8 minutes
    // after the start for two values, as in the catalog.
    Bytes header{1, 0};
    Put64(header, START);
    Put64(header, START + 8 * MIN);
    Put64(header, MIN);
    header.insert(header.end(), {10, 'C', 0});
    // Rows are compared with this by value, so no real reply in the table may be the single byte
    // 0xEE.
    const Bytes none{0xEE}; // marks "no reply"
    // Eight bytes less means that one 64-bit number of the request is missing.
    Bytes cut = SetFrame(A, START, START + MIN);
    cut.resize(cut.size() - 8);
    // Loads that cannot be read get no reply at all, while SetFrame always names its reason: 0xFF
    // for the version, 0xFE for a short body, 0xFD for a series not loaded or a range not
    // accepted. With slots of 60000 ms, 1000 to 2000 stays in slot 0 and is refused; 1000 to 60000
    // reaches slot 1 and is accepted. That last row starts the stream checked below, so it must
    // stay last.
    struct Row {
        const char* what;
        const char* method;
        Bytes request;
        Bytes reply;
    } rows[] = {
        {"heartbeat", "Heartbeat", {}, {1}},
        {"load", "load", Load(A), header},
        {"load again", "load", Load(A), header},
        {"load of a missing series", "load", Load(B), {1, 0xFF}},
        {"load of another version", "load", Load(A, 2), none},
        {"load with 15 UUID bytes", "load", Load(A, 1, 15), none},
        {"load without body", "load", {}, none},
        {"SetFrame of another version", "SetFrame", SetFrame(A, START, START + MIN, 2), {1, 0xFF}},
        {"SetFrame cut short", "SetFrame", cut, {1, 0xFE}},
        {"SetFrame without body", "SetFrame", {}, {1, 0xFE}},
        {"SetFrame of a series not loaded", "SetFrame", SetFrame(B, START, START + MIN), {1, 0xFD}},
        {"SetFrame ending before its start", "SetFrame", SetFrame(A, START + MIN, START), {1, 0xFD}},
        {"SetFrame inside one slot", "SetFrame", SetFrame(A, START + 1000, START + 2000), {1, 0xFD}},
        {"SetFrame over two slots", "SetFrame", SetFrame(A, START + 1000, START + MIN), {1, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        cloudrig::BinaryReply r = cloud.rig.BinaryCallAndWait(channel, row.method, row.request);
        if (row.reply == none) {
            EXPECT_FALSE(r.answered);
        } else {
            ASSERT_TRUE(r.answered);
            EXPECT_EQ(r.body, row.reply);
        }
    }
    // One reader reference however often the series was loaded.
    ASSERT_EQ(g_TimeSeriesRegistry->entries.count, 1);
    EXPECT_EQ(((TimeSeriesRegistry_Entry*)LinkedList_GetFirst(&g_TimeSeriesRegistry->entries))->readers, 1);

    // The accepted range streams as one frame to the viewer, then "EndFrame".
    ASSERT_TRUE(cloud.rig.RunUntil([&] { return cloud.rig.heard.size() >= 2; }, 2000));
    ASSERT_EQ(cloud.rig.heard.size(), 2u);
    Bytes frame{1, 2};
    // The range was asked for from START + 1000, but the first value carries START: times are
    // those of the slots, so the start is rounded down to its slot.
    Put64(frame, START);
    // The value is an IEEE 754 float with its high byte first: 21.5 is 0x41AC0000.
    frame.insert(frame.end(), {10, 0x41, 0xAC, 0x00, 0x00}); // 21.5
    Put64(frame, START + MIN);
    frame.insert(frame.end(), {10, 0x41, 0xB2, 0x00, 0x00}); // 22.25
    EXPECT_EQ(cloud.rig.heard[0].channel, channel);
    EXPECT_EQ(cloud.rig.heard[0].method, "Frame");
    EXPECT_EQ(cloud.rig.heard[0].body, frame);
    EXPECT_EQ(cloud.rig.heard[1].channel, channel);
    EXPECT_EQ(cloud.rig.heard[1].method, "EndFrame");
    EXPECT_EQ(cloud.rig.heard[1].body, Bytes{1});
    // The end is not sent together with the last frame but at least one frame time later.
    EXPECT_GE(cloud.rig.heard[1].now - cloud.rig.heard[0].now, REPLAYSESSION_FRAME_MS);

    // A heartbeat sent without asking for a reply gets none and still counts.
    uint32_t callId = 7;
    EXPECT_EQ(CloudSim_BinaryCall(&cloud.rig.sim, channel.c_str(), ComMessage_Type_UnAck, "Heartbeat",
                                  nullptr, 0, 0, &callId),
              0);
    EXPECT_EQ(callId, 0u);
    cloud.rig.Run(500);
    EXPECT_EQ(cloud.rig.heard.size(), 2u);
}
