// The virtual manager's cloud interface through the Core session's
// sub-session "STRING(VirtualDevice)": every method with its codes and
// replies (one script of calls, in order, against a manager with a fake
// model that has every callback and the manager's own "process" model that
// has none), the trust each method needs, the staged edits and creates that
// fail without leaving anything behind, and the bounds of what a call may
// store.
#include "VirtualTestRig.h"

#include "Libs/uuid.h"
#include "points/VirtualManagerCloud.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>

using namespace vrig;

namespace {

constexpr char CHANNEL[] = "STRING(VirtualDevice)";
constexpr char DEV_D[] = "dddddddd-1111-4222-8333-444444444444";

constexpr char kPoints[] = R"J([{"name":"out","direction":1,"type":7,"unit":"W"},{"name":"in","direction":0,"type":7},
    {"name":"pulse","direction":0,"type":9,"pulse":"BOOL(True)","default":"BOOL(False)"},
    {"name":"linked","direction":0,"type":7}])J";

int FakeScan(void*, json_t*, json_t* devices, uint8_t*) {
    jansson_array_append_new(devices, jansson_pack("{s:s}", "found", "FAKE"));
    return 0;
}

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return (char)std::toupper(c); });
    return text;
}
std::string Hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "%x", value);
    return text;
}

class VirtualCloudTest : public VirtualTest {
  protected:
    VirtualCloudTest() {
        withCloud = true;
        recordCloud = false;
    }
    void SetUp() override {
        VirtualTest::SetUp();
        ASSERT_NE(g_VirtualManager->session, nullptr);
        ASSERT_NE(owner.Register(), nullptr);
        owner.model->scan = FakeScan;
        alpha = Create("FAKE", DEV_A, "Alpha", kPoints);
        ASSERT_NE(alpha, nullptr);
        ASSERT_EQ(VirtualDevice_ConnectPoint(alpha, "linked", Addr(DEV_B, "x").c_str()), 0);
        json_t* record = J((std::string(R"({"id":")") + DEV_C + R"(","name":"Proc"})").c_str());
        ASSERT_EQ(VirtualManager_CreateDevice("process", record, &proc), 0);
        jansson_decref(record);
    }
    void TearDown() override {
        g_VirtualManagerCloud_Platform = {};
        VirtualManager_Dispose();
        VirtualTest::TearDown();
    }
    // The answer as the cloud sees it: compact sorted JSON, "-" when none came.
    std::string Call(const char* method, const std::string& params, corerig::Trust trust = corerig::Trust::Authenticated) {
        corerig::Answer answer = rig->Call(CHANNEL, method, params.c_str(), trust, method == nullptr);
        return answer.sent ? answer.json : "-";
    }
    // $A, $B, $C, $D the device ids, $UC device C's id in capitals, $H and $P
    // the device-list and combined points hashes, $hA / $hC / $hD a device's
    // point hash: as they are right now.
    std::string Expand(std::string text) {
        std::map<std::string, std::string> names = {
            {"$UC", Upper(DEV_C)},
            {"$hA", Hex(VirtualDevice_GetHash(Device(DEV_A)))},
            {"$hC", Hex(VirtualDevice_GetHash(Device(DEV_C)))},
            {"$hD", Hex(VirtualDevice_GetHash(Device(DEV_D)))},
            {"$A", DEV_A},
            {"$B", DEV_B},
            {"$C", DEV_C},
            {"$D", DEV_D},
            {"$H", Hex(VirtualManager_GetHash())},
            {"$P", Hex(VirtualManager_GetCombinedPointsHash())},
        };
        for (const auto& [name, value] : names)
            for (size_t at; (at = text.find(name)) != std::string::npos;)
                text.replace(at, name.size(), value);
        return text;
    }
    static VirtualDevice* Device(const char* id) {
        VirtualDevice* device = nullptr;
        return VirtualManager_GetDeviceByID(id, &device) == 0 ? device : nullptr;
    }
    std::string DeviceFile(const char* id, const char* key) { return std::string("virtual/") + id + "." + key; }

    FakeOwner owner;
    VirtualDevice* alpha = nullptr;
    VirtualDevice* proc = nullptr;
};

struct Row {
    const char* method; // null: a method that is not a STRING
    const char* params;
    const char* answer; // "-": no answer at all
};

// Point descriptions as VirtualPoint_GetData gives them.
#define POINT(name, dir, type, pulse, value, unit)                                                                   \
    R"J({"connections":[],"direction":)J" #dir R"J(,"isPulse":)J" #pulse R"J(,"logUUID":null,"name":")J" name        \
    R"J(","settings":{},"type":)J" #type R"J(,"unit":")J" unit R"J(","value":")J" value R"J("})J"

const Row kScript[] = {
    // Methods that are not there get no answer.
    {nullptr, "{}", "-"},
    {"Discover", "{}", "-"},

    {"list", "{}",
     R"J({"code":0,"data":{"devices":[{"id":"$A","model":"FAKE","name":"Alpha","pointHash":"$hA","type":"device"},)J"
     R"J({"id":"$C","model":"process","name":"Proc","pointHash":"$hC","type":"process"}],"hash":"$H","pointsHash":"$P"}})J"},

    // The heartbeat matches only with both current hash texts.
    {"heartbeat", "{}", R"J({"code":0,"data":{"hash":"$H","match":false,"pointsHash":"$P","status":"alive","version":1}})J"},
    {"heartbeat", R"J({"hash":"$H","pointsHash":"$P"})J",
     R"J({"code":0,"data":{"hash":"$H","match":true,"pointsHash":"$P","status":"alive","version":1}})J"},
    {"heartbeat", R"J({"hash":"$H"})J",
     R"J({"code":0,"data":{"hash":"$H","match":false,"pointsHash":"$P","status":"alive","version":1}})J"},
    {"heartbeat", R"J({"hash":"$H","pointsHash":"0"})J",
     R"J({"code":0,"data":{"hash":"$H","match":false,"pointsHash":"$P","status":"alive","version":1}})J"},
    {"heartbeat", R"J({"hash":"$H","pointsHash":5})J",
     R"J({"code":0,"data":{"hash":"$H","match":false,"pointsHash":"$P","status":"alive","version":1}})J"},

    {"points", "{}", R"J({"code":-1,"data":{}})J"},
    {"points", R"J({"cmd":"get"})J",
     R"J({"code":0,"data":[{"id":"$A","name":"out"},{"id":"$A","name":"in"},{"id":"$A","name":"pulse"},)J"
     R"J({"id":"$A","name":"linked"}]})J"},
    {"points", R"J({"cmd":"set"})J", R"J({"code":0,"data":[]})J"},

    // "point": the device listing takes a device id, every other command a point address.
    {"point", "{}", R"J({"code":-1,"data":{}})J"},
    {"point", R"J({"cmd":"list"})J", R"J({"code":-1,"data":"Device id missing!"})J"},
    {"point", R"J({"cmd":"list","id":"$A.out"})J", R"J({"code":-2,"data":"Device not found!"})J"},
    {"point", R"J({"cmd":"list","id":"$UC"})J", R"J({"code":0,"data":{"hash":"$hC","points":[]}})J"},
    {"point", R"J({"cmd":"get","id":"$A.out"})J", R"J({"code":0,"data":{"settings":{},"value":"I32(0)"}})J"},
    {"point", R"J({"cmd":"get"})J", R"J({"code":-1,"data":{}})J"},
    {"point", R"J({"cmd":"get","id":"$A"})J", R"J({"code":-1,"data":{}})J"},
    {"point", R"J({"cmd":"get","id":"zz.out"})J", R"J({"code":-1,"data":{}})J"},
    {"point", R"J({"cmd":"get","id":"$B.x"})J", "-"},
    {"point", R"J({"cmd":"get","id":"$A.nope"})J", R"J({"code":-2,"data":"Point not found!"})J"},
    {"point", R"J({"cmd":"toggle","id":"$A.out"})J", R"J({"code":-3,"data":"Unknown command!"})J"},
    {"point", R"J({"cmd":"toggle","id":"$B.x"})J", "-"},

    {"point", R"J({"cmd":"write","id":"$A.in"})J", R"J({"code":-1,"data":"Value missing!"})J"},
    {"point", R"J({"cmd":"write","id":"$A.in","value":"I32("})J", R"J({"code":-1,"data":"Invalid value!"})J"},
    {"point", R"J({"cmd":"write","id":"$A.in","value":"NONE()"})J", R"J({"code":-2,"data":"Invalid value!"})J"},
    {"point", R"J({"cmd":"write","id":"$A.in","value":"I32(5)"})J", R"J({"code":0,"data":{"value":"I32(5)"}})J"},
    {"point", R"J({"cmd":"write","id":"$A.in","value":"I32(5)"})J", R"J({"code":1,"data":"Failed to write value!"})J"},
    {"point", R"J({"cmd":"write","id":"$A.in","value":"STRING(5)"})J", R"J({"code":1,"data":"Failed to write value!"})J"},

    {"point", R"J({"cmd":"set","id":"$A.in"})J", R"J({"code":-5,"data":"Value missing!"})J"},
    {"point", R"J({"cmd":"set","id":"$A.in","value":"five"})J", R"J({"code":-6,"data":"Invalid value!"})J"},
    {"point", R"J({"cmd":"set","id":"$A.in","value":"I32(6)","settings":[]})J",
     R"J({"code":-7,"data":"Settings must be an object!"})J"},
    // Settings alone leave the value.
    {"point", R"J({"cmd":"set","id":"$A.in","settings":{"min":1}})J",
     R"J({"code":0,"data":{"settings":{"min":1},"value":"I32(5)"}})J"},
    // A number of another type is taken in the point's own type.
    {"point", R"J({"cmd":"set","id":"$A.in","value":"I64(7)"})J",
     R"J({"code":0,"data":{"settings":{"min":1},"value":"I32(7)"}})J"},
    {"point", R"J({"cmd":"set","id":"$A.in","value":"NONE()"})J", R"J({"code":1,"data":"Failed to set value!"})J"},
    // An input with connections refuses values from outside.
    {"point", R"J({"cmd":"set","id":"$A.linked","value":"I32(1)"})J", R"J({"code":1,"data":"Failed to set value!"})J"},
    {"point", R"J({"cmd":"pulse","id":"$A.pulse"})J", R"J({"code":0,"data":{"settings":{},"value":"BOOL(True)"}})J"},
    {"point", R"J({"cmd":"pulse","id":"$A.out","value":"x"})J", R"J({"code":1,"data":"Failed to set value!"})J"},
    {"point", R"J({"cmd":"pulse","id":"$A.pulse","settings":"x"})J", R"J({"code":-7,"data":"Settings must be an object!"})J"},

    // Connections: anything but a local source point and a destination address gets no answer.
    {"connect", "{}", "-"},
    {"connect", R"J({"src":"$A.out"})J", "-"},
    {"connect", R"J({"src":"$A.out","dst":"zz.x"})J", "-"},
    {"connect", R"J({"src":"$A.out","dst":"$B"})J", "-"},
    {"connect", R"J({"src":"$A.","dst":"$B.x"})J", "-"},
    {"connect", R"J({"src":"x$A.out","dst":"$B.x"})J", "-"},
    {"connect", R"J({"src":"$B.x","dst":"$A.in"})J", "-"},
    {"connect", R"J({"src":"$A.out","dst":"$B.x"})J", R"J({"code":0,"data":{}})J"},
    {"connect", R"J({"src":"$A.out","dst":"$B.x"})J", R"J({"code":1,"data":{}})J"},
    {"connect", R"J({"src":"$A.nope","dst":"$B.x"})J", R"J({"code":-1,"data":{}})J"},
    {"disconnect", R"J({"src":"$A.out","dst":"$B.x"})J", R"J({"code":0,"data":{}})J"},
    {"disconnect", R"J({"src":"$A.out","dst":"$B.x"})J", R"J({"code":1,"data":{}})J"},
    {"disconnect", R"J({"src":"$B.x","dst":"$A.in"})J", "-"},

    {"model", "{}", R"J({"code":-1,"data":{}})J"},
    {"model", R"J({"cmd":"list"})J",
     R"J({"code":0,"data":[{"model":"process","name":"Process controller","type":"process"},)J"
     R"J({"model":"FAKE","name":"Fake FAKE","type":"device"}]})J"},
    {"model", R"J({"cmd":"get"})J", R"J({"code":-1})J"},
    {"model", R"J({"cmd":"get","model":"NOPE"})J", R"J({"code":-2})J"},
    {"model", R"J({"cmd":"get","model":"FAKE"})J",
     R"J({"code":0,"data":{"data":{"version":6},"model":"FAKE","name":"Fake FAKE","type":"device"}})J"},
    {"model", R"J({"cmd":"get","model":"process"})J",
     R"J({"code":0,"data":{"model":"process","name":"Process controller","type":"process"}})J"},
    {"model", R"J({"cmd":"remove"})J", R"J({"code":-3})J"},

    {"create", "{}", R"J({"code":-1})J"},
    {"create", R"J({"model":"NOPE","data":{}})J", R"J({"code":-2})J"},
    {"create", R"J({"model":"process","data":{}})J", R"J({"code":-3})J"},
    {"create", R"J({"model":"FAKE"})J", R"J({"code":-4})J"},
    {"create", R"J({"model":"FAKE","data":[]})J", R"J({"code":-4})J"},
    {"create", R"J({"model":"FAKE","id":"$A","data":{}})J", R"J({"code":-5})J"},
    {"create", R"J({"model":"FAKE","data":{}})J", R"J({"code":-5})J"}, // neither id nor name
    {"create", R"J({"model":"FAKE","name":"Alpha","data":{}})J", R"J({"code":-5})J"}, // that name exists
    {"create", R"J({"model":"FAKE","id":"$D","name":"Delta","data":{"points":[{"name":"v","direction":1,"type":1}]}})J",
     R"J({"code":0,"data":{"id":"$D","model":"FAKE","name":"Delta","points":[)J" POINT("v", 1, 1, false, "UI8(0)", "")
     R"J(],"type":"device"}})J"},

    {"get", "{}", R"J({"code":-1})J"},
    {"get", R"J({"id":"$A.out"})J", R"J({"code":-2})J"},
    {"get", R"J({"id":"$C"})J", R"J({"code":-3})J"}, // a device without data
    {"get", R"J({"id":"$D"})J",
     R"J({"code":0,"data":{"commited":true,"points":[{"direction":1,"name":"v","type":1}]}})J"},
    {"get", R"J({"id":"$D","type":"device"})J",
     R"J({"code":0,"data":{"id":"$D","model":"FAKE","name":"Delta","points":[)J" POINT("v", 1, 1, false, "UI8(0)", "")
     R"J(],"type":"device"}})J"},

    {"set", "{}", R"J({"code":-1})J"},
    {"set", R"J({"id":"$B"})J", R"J({"code":-2})J"},
    {"set", R"J({"id":"$D","data":{"points":[]}})J", R"J({"code":0,"data":{}})J"},
    {"get", R"J({"id":"$D"})J", R"J({"code":0,"data":{"commited":false,"points":[]}})J"},
    {"set", R"J({"id":"$D","bindings":{"panel":2}})J", R"J({"code":0,"data":{}})J"},

    {"commit", "{}", R"J({"code":-1})J"},
    {"commit", R"J({"id":"$B"})J", R"J({"code":-2})J"},
    {"commit", R"J({"id":"$C"})J", R"J({"code":-4})J"}, // nothing staged
    {"commit", R"J({"id":"$D"})J", R"J({"code":0,"data":{}})J"},
    {"get", R"J({"id":"$D"})J", R"J({"code":0,"data":{"commited":true,"points":[]}})J"},

    {"reset", "{}", R"J({"code":-1})J"},
    {"reset", R"J({"id":"$B"})J", R"J({"code":-2})J"},
    {"reset", R"J({"id":"$C"})J", R"J({"code":-5})J"},
    {"reset", R"J({"id":"$D"})J", R"J({"code":0,"data":{}})J"},

    {"scan", "{}", R"J({"code":0,"data":{"devices":[{"found":"FAKE"}],"done":true}})J"},

    {"delete", "{}", R"J({"code":-1})J"},
    {"delete", R"J({"id":"$B"})J", R"J({"code":-2})J"},
    {"delete", R"J({"id":"$D"})J", R"J({"code":0,"data":{}})J"},
    {"list", "{}",
     R"J({"code":0,"data":{"devices":[{"id":"$A","model":"FAKE","name":"Alpha","pointHash":"$hA","type":"device"},)J"
     R"J({"id":"$C","model":"process","name":"Proc","pointHash":"$hC","type":"process"}],"hash":"$H","pointsHash":"$P"}})J"},
};

} // namespace

TEST_F(VirtualCloudTest, EveryMethodAnswersWithItsCodeAndDataOrNotAtAll) {
    int index = 0;
    for (const Row& row : kScript) {
        std::string params = Expand(row.params), expected = Expand(row.answer);
        SCOPED_TRACE(std::to_string(index++) + ": " + (row.method ? row.method : "UI8(1)") + " " + params);
        EXPECT_EQ(Call(row.method, params), expected);
        // What the replies claimed, as the records hold it.
        if (row.method && std::string(row.method) == "heartbeat") {
            EXPECT_EQ(g_VirtualManager->heartbeat, clock.mono);
        }
    }
    VirtualPoint* in = Point(alpha, "in");
    EXPECT_EQ(S(in->received), "I32(7)");
    EXPECT_EQ(C(in->settings), R"({"min":1})");
    EXPECT_FALSE(VirtualPoint_IsConnected(Point(alpha, "out"), nullptr));
    EXPECT_EQ(std::count(owner.calls.begin(), owner.calls.end(), std::string("reset ") + DEV_D), 1);
    // "delete" told the owner first, then took the device and its file.
    ASSERT_FALSE(owner.calls.empty());
    EXPECT_EQ(owner.calls.back(), std::string("destroy ") + DEV_D);
    EXPECT_FALSE(FileTest_Exists(DeviceFile(DEV_D, "FAKE")));
    EXPECT_FALSE(FileTest_Exists(std::string("virtual/") + DEV_D + ".save"));
}

namespace {

// Every file of the folder with its content.
std::map<std::string, std::string> Folder(const char* path) {
    std::map<std::string, std::string> files;
    FolderListing listing;
    if (Folder_Open(&listing, path) != 0) return files;
    for (; Folder_HasNext(&listing); Folder_Next(&listing)) {
        FolderItem item;
        if (Folder_ReadItem(&listing, &item) == 0 && !item.isDirectory)
            files[item.name] = FileTest_Read(std::string(path) + "/" + item.name);
    }
    Folder_Close(&listing);
    return files;
}

} // namespace

TEST_F(VirtualCloudTest, OnlyDecryptedCallsAreAnsweredAndOnlyAuthenticatedOnesChangeAnything) {
    const Row changes[] = {
        {"create", R"J({"model":"FAKE","id":"$D","name":"Delta","data":{}})J", nullptr},
        {"set", R"J({"id":"$A","data":{"x":1},"bindings":{"b":1}})J", nullptr},
        {"commit", R"J({"id":"$A"})J", nullptr},
        {"reset", R"J({"id":"$A"})J", nullptr},
        {"delete", R"J({"id":"$A"})J", nullptr},
        {"point", R"J({"cmd":"write","id":"$A.in","value":"I32(3)"})J", nullptr},
        {"point", R"J({"cmd":"set","id":"$A.in","value":"I32(3)","settings":{"s":1}})J", nullptr},
        {"point", R"J({"cmd":"pulse","id":"$A.pulse"})J", nullptr},
        {"connect", R"J({"src":"$A.out","dst":"$B.x"})J", nullptr},
        {"disconnect", R"J({"src":"$A.linked","dst":"$B.x"})J", nullptr},
        {"scan", "{}", nullptr},
    };
    json_t* staged = J(R"J({"staged":1})J");
    ASSERT_EQ(VirtualDevice_SetData(alpha, staged), 0); // something a commit would take
    jansson_decref(staged);
    Pass();
    std::map<std::string, std::string> files = Folder("virtual");
    auto pointsNow = [&] {
        json_t* all = jansson_pack("{s:o, s:o, s:o}", "out", VirtualPoint_GetData(Point(alpha, "out")), "in",
                                   VirtualPoint_GetData(Point(alpha, "in")), "pulse",
                                   VirtualPoint_GetData(Point(alpha, "pulse")));
        std::string text = C(all);
        jansson_decref(all);
        return text;
    };
    std::string points = pointsNow();
    uint32_t hash = VirtualManager_GetHash();
    size_t calls = owner.calls.size();
    for (corerig::Trust trust : {corerig::Trust::Clear, corerig::Trust::DecryptedOnly}) {
        for (const Row& row : changes) {
            std::string params = Expand(row.params);
            SCOPED_TRACE(std::string(row.method) + " " + params + (trust == corerig::Trust::Clear ? " clear" : " decrypted"));
            EXPECT_EQ(Call(row.method, params, trust), R"J({"code":-1})J");
        }
    }
    Pass();
    EXPECT_EQ(Folder("virtual"), files);
    EXPECT_EQ(pointsNow(), points);
    EXPECT_EQ(VirtualManager_GetHash(), hash);
    EXPECT_EQ(g_VirtualManager->devices.count, 2);
    EXPECT_EQ(owner.calls.size(), calls);

    // Reading: refused in the clear, answered once decrypted.
    const char* reads[][2] = {{"list", "{}"},
                              {"heartbeat", "{}"},
                              {"points", R"J({"cmd":"get"})J"},
                              {"point", R"J({"cmd":"get","id":"$A.out"})J"},
                              {"point", R"J({"cmd":"list","id":"$A"})J"},
                              {"model", R"J({"cmd":"list"})J"},
                              {"get", R"J({"id":"$A"})J"}};
    for (const auto& read : reads) {
        std::string params = Expand(read[1]);
        SCOPED_TRACE(std::string(read[0]) + " " + params);
        EXPECT_EQ(Call(read[0], params, corerig::Trust::Clear), R"J({"code":-1})J");
        EXPECT_EQ(Call(read[0], params, corerig::Trust::DecryptedOnly).rfind(R"J({"code":0,"data":)J", 0), 0u);
    }
    EXPECT_EQ(Call("Discover", "{}", corerig::Trust::Clear), R"J({"code":-1})J");
}

TEST_F(VirtualCloudTest, ACreateOrSetThatFailsLeavesNoDeviceFileOrStagedEditBehind) {
    // The model's create fails: no device, no file, for a given id and for a new one.
    owner.failCreates = 2;
    size_t calls = owner.calls.size();
    std::map<std::string, std::string> files = Folder("virtual");
    EXPECT_EQ(Call("create", Expand(R"({"model":"FAKE","id":"$D","name":"Delta","data":{}})")), R"({"code":-5})");
    EXPECT_EQ(Call("create", R"({"model":"FAKE","name":"Echo","data":{}})"), R"({"code":-5})");
    EXPECT_EQ(owner.calls.size(), calls + 2);
    EXPECT_EQ(Folder("virtual"), files);
    EXPECT_EQ(g_VirtualManager->devices.count, 2);
    // A stored device's own file stays when its set-up fails again.
    FileTest_Write(DeviceFile(DEV_D, "FAKE"), Expand(R"({"id":"$D","name":"Delta","data":{},"values":{}})"));
    owner.failCreates = 1;
    EXPECT_EQ(Call("create", Expand(R"({"model":"FAKE","id":"$D","name":"Delta","data":{}})")), R"({"code":-5})");
    EXPECT_TRUE(FileTest_Exists(DeviceFile(DEV_D, "FAKE")));

    // "set": bindings that cannot be saved take the staged data back with them.
    std::string staged = std::string("virtual/") + DEV_A + ".save";
    auto onlyStagedWrites = [](const char* from, const char* to) {
        return std::string(to).find(".save") == std::string::npos ? -1 : rename(from, to);
    };
    EXPECT_EQ(Call("set", Expand(R"({"id":"$A","data":{"first":1}})")), R"({"code":0,"data":{}})");
    std::string before = FileTest_Read(staged);
    g_File_Platform.rename = onlyStagedWrites;
    EXPECT_EQ(Call("set", Expand(R"({"id":"$A","data":{"second":2},"bindings":{"b":1}})")), R"({"code":-4})");
    g_File_Platform.rename = [](const char*, const char*) { return -1; }; // every rewrite fails
    EXPECT_EQ(Call("set", Expand(R"({"id":"$A","data":{"second":2}})")), R"({"code":-4})");
    g_File_Platform.rename = nullptr;
    EXPECT_EQ(FileTest_Read(staged), before);
    EXPECT_EQ(VirtualDevice_GetBindings(alpha), nullptr);
    Pass(); // the save left pending writes what the device holds: no bindings
    EXPECT_EQ(FileTest_Read(DeviceFile(DEV_A, "FAKE")).find("bindings"), std::string::npos);

    // Without a staged edit before, a failed "set" leaves none.
    ASSERT_EQ(unlink(staged.c_str()), 0);
    g_File_Platform.rename = onlyStagedWrites;
    EXPECT_EQ(Call("set", Expand(R"({"id":"$A","data":{"third":3},"bindings":{"b":2}})")), R"({"code":-4})");
    g_File_Platform.rename = nullptr;
    EXPECT_FALSE(FileTest_Exists(staged));
    Pass();
    EXPECT_EQ(FileTest_Read(DeviceFile(DEV_A, "FAKE")).find("bindings"), std::string::npos);
}

namespace {

// An array nested `levels` deep ([] is one level).
json_t* Nest(int levels) {
    json_t* value = jansson_array();
    for (int i = 1; i < levels; i++) {
        json_t* outer = jansson_array();
        jansson_array_append_new(outer, value);
        value = outer;
    }
    return value;
}
// The parameters with `levels` of nesting put at member / "deep".
json_t* Deep(const std::string& params, const char* member, int levels) {
    json_t* json = J(params.c_str());
    jansson_object_set_new(jansson_object_get(json, member), "deep", Nest(levels));
    return json;
}
std::string Text(const json_t* json) {
    char* text = jansson_dumps(json, JSON_COMPACT);
    std::string s = text ? text : "";
    jansson_free_text(text);
    return s;
}

} // namespace

TEST_F(VirtualCloudTest, WhatACallStoresStaysWithinTheBoundsTheJsonReaderReadsBack) {
    const int D = VIRTUALMANAGER_JSON_DEPTH_MAX;
    // The reader's own nesting bound, as the bounds take it.
    json_t* deepest = Nest(D);
    json_t* read = jansson_loads(Text(deepest).c_str(), 0, nullptr);
    EXPECT_NE(read, nullptr);
    jansson_decref(read);
    json_t* tooDeep = jansson_pack("[o]", deepest);
    EXPECT_EQ(jansson_loads(Text(tooDeep).c_str(), 0, nullptr), nullptr);
    jansson_decref(tooDeep);

    ComMessage message;
    ASSERT_EQ(ComMessage_Initialize(&message, ComMessage_Type_Request, 0), 0);
    message.cryptography.RSA_Decrypted = message.cryptography.Authenticated = 1;
    void* at = wComTransport_EventData(clock.mono);
    auto call = [&](const char* method, json_t* params) { // takes the parameters
        EXPECT_EQ(ComMessage_SetMethodString(&message, method), 0);
        json_t* reply = nullptr;
        int code = VirtualManager_JSON_Received(g_VirtualManager, &message, params, &reply, at);
        std::string text = std::to_string(code) + " " + C(reply).substr(0, 40);
        jansson_decref(reply);
        jansson_decref(params);
        return text;
    };
    auto readsBack = [](const std::string& path) {
        json_t* stored = jansson_load_file(path.c_str(), 0, nullptr);
        jansson_decref(stored);
        return stored != nullptr;
    };

    // create: the record is the file itself, "data" one level into it.
    std::string create = Expand(R"({"model":"FAKE","id":"$D","name":"Delta","data":{}})");
    EXPECT_EQ(call("create", Deep(create, "data", D - 1)), "-4 ");
    EXPECT_FALSE(FileTest_Exists(DeviceFile(DEV_D, "FAKE")));
    EXPECT_EQ(call("create", Deep(create, "data", D - 2)).rfind("0 {", 0), 0u);
    EXPECT_TRUE(readsBack(DeviceFile(DEV_D, "FAKE")));

    // Point settings sit three levels into the device file.
    std::string set = Expand(R"({"cmd":"set","id":"$A.out","settings":{}})");
    EXPECT_EQ(call("point", Deep(set, "settings", D - VIRTUALMANAGER_POINT_SETTINGS_LEVEL)),
              R"(-8 "Failed to set settings!")");
    EXPECT_EQ(call("point", Deep(set, "settings", D - VIRTUALMANAGER_POINT_SETTINGS_LEVEL - 1)).rfind("0 {", 0), 0u);
    Pass();
    EXPECT_TRUE(readsBack(DeviceFile(DEV_A, "FAKE")));
    // set: data (at the commit) and bindings (at once) land one level into the record.
    for (const char* member : {"data", "bindings"}) {
        SCOPED_TRACE(member);
        std::string set = Expand(R"({"id":"$A","data":{},"bindings":{}})");
        EXPECT_EQ(call("set", Deep(set, member, D - 1)), "-4 ");
        EXPECT_EQ(call("set", Deep(set, member, D - 2)), "0 {}");
    }
    EXPECT_EQ(call("commit", J(Expand(R"({"id":"$A"})").c_str())), "0 {}");
    EXPECT_TRUE(readsBack(DeviceFile(DEV_A, "FAKE")));

    ComMessage_Dispose(&message);
}

TEST_F(VirtualCloudTest, DeleteTellsTheOwnerFirstAndAFileThatCannotGoKeepsTheDeviceListed) {
    std::string path = DeviceFile(DEV_A, "FAKE");
    // A non-empty folder in the file's place cannot be removed as a file.
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    FileTest_Write(path + "/x", "x");
    size_t calls = owner.calls.size();
    EXPECT_EQ(Call("delete", Expand(R"({"id":"$A"})")), R"({"code":-3})");
    ASSERT_EQ(owner.calls.size(), calls + 1);
    EXPECT_EQ(owner.calls.back(), std::string("destroy ") + DEV_A);
    EXPECT_EQ(Device(DEV_A), alpha);
    EXPECT_NE(Call("list", "{}").find(DEV_A), std::string::npos);

    // Tried again once the file can go; an id in capitals names the same device and file.
    Test_RemoveTree(path);
    FileTest_Write(path, "{}");
    FileTest_Write(DeviceFile(DEV_A, "OTHER"), "{}"); // another model's file of that UUID stays
    EXPECT_EQ(Call("delete", R"({"id":")" + Upper(DEV_A) + R"("})"), R"({"code":0,"data":{}})");
    EXPECT_EQ(Device(DEV_A), nullptr);
    EXPECT_FALSE(FileTest_Exists(path));
    EXPECT_TRUE(FileTest_Exists(DeviceFile(DEV_A, "OTHER")));
}
