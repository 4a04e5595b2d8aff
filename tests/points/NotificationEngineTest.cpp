// The notification engine on the point-model rig: its folder and device, the
// three points of a notification and what they show after a send, and what
// "create", "update" and "delete" do to files and points.
#include "ReportTestRig.h"

#include "core/ComMessage.h"
#include "points/NotificationDefinition.h"
#include "points/NotificationEngine.h"
#include "points/NotificationService.h"
#include "wcom/Auth_Client.h"

#include <sys/stat.h>

using namespace rrig;

namespace {

constexpr char DEVICE[] = "791a5eca-ee8c-498b-ea95-73963b17870f"; // MD5 of "notifications-device"
constexpr char RECIPIENT[] = "11111111-aaaa-4bbb-8ccc-000000000001";

// The extra members are raw JSON text without a leading comma, added after the fixed ones.
// NoteDef("\"title\":\"x\"") gives a "Daily" notification with one recipient and that title.
std::string NoteDef(const std::string& members = "") {
    std::string text = std::string("{\"name\":\"Daily\",\"interval\":\"daily\",\"recipients\":[\"") + RECIPIENT + "\"]";
    if (!members.empty()) text += "," + members;
    return text + "}";
}

// The service holder owns the engine between Start and TearDown. The engine member is only a
// second pointer to the same object, so it must not be used once TearDown has disposed of it.
class NotificationEngineTest : public ReportTest {
  protected:
    // Also runs when Start failed or was never called, hence the null check. The engine goes
    // first, while the authentication client and the base rig it was working with still exist.
    void TearDown() override {
        if (holder.engine) NotificationEngine_Dispose(holder.engine);
        holder.engine = nullptr;
        Auth_Client_DisposeGlobal();
        ReportTest::TearDown();
    }
    void Start() {
        holder.kind = &g_NotificationEngine_Kind;
        ASSERT_EQ(NotificationEngine_Initialize(&holder), 0);
        engine = holder.engine;
    }
    // A refused request also passes the check for 0 here. The refusal is in the JSON text as
    // "ok":false, so tests compare the text and not the return code.
    std::string Reply(const char* method, const std::string& params) {
        std::string r;
        EXPECT_EQ(mrig::EngineCall(NotificationEngine_HandleMessage, engine, method, params, &r), 0) << method;
        return r;
    }
    std::string Created(const std::string& params) { return mrig::ReplyId(Reply("create", params)); }
    VirtualPoint* Named(const std::string& name) { return mrig::DevicePoint(DEVICE, name); }
    // The monotonic clock moves on by 20 ms per pass while the wall clock is set to whatever the
    // test names. A due time many hours ahead is thus reached in a single pass.
    void Work(uint64_t wall) {
        clock.mono += 20;
        clock.wall = wall;
        NotificationEngine_Work(engine, clock.mono);
    }
    NotificationService holder;
    NotificationEngine* engine = nullptr;
};

TEST_F(NotificationEngineTest, PointsShowTheLastSendAndItsStatus) {
    // The capture has to exist before Start, because the line it looks for is logged during
    // initialization.
    Test_LogCapture log;
    Start();
    EXPECT_TRUE(log.contains("NotificationEngine: Loaded 0 notification(s)")) << log.text;
    EXPECT_TRUE(FileTest_Exists("notifications"));
    VirtualDeviceModel* model = VirtualManager_GetModel("notifications");
    ASSERT_NE(model, nullptr);
    EXPECT_STREQ(model->name, "Notifications");
    json_t* info = model->get(model->context);
    EXPECT_EQ(vrig::C(info), "{\"description\":\"Auto-generated Notifications device\"}");
    jansson_decref(info);

    const uint64_t t = Utc("2024-03-05 09:00"); // 10:00 local
    clock.wall = t;
    const std::string id = Created(NoteDef());
    VirtualPoint* trigger = Named("notifications/Daily/trigger");
    VirtualPoint* sent = Named("notifications/Daily/lastSent");
    VirtualPoint* status = Named("notifications/Daily/lastStatus");
    ASSERT_NE(trigger, nullptr);
    ASSERT_NE(sent, nullptr);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(trigger->direction, VIRTUALPOINT_DIRECTION_INPUT);
    EXPECT_EQ(vrig::S(sent->value), "UI64(0)");
    EXPECT_EQ(sent->direction, VIRTUALPOINT_DIRECTION_OUTPUT);
    EXPECT_EQ(vrig::S(status->value), "I32(0)");
    EXPECT_EQ(status->direction, VIRTUALPOINT_DIRECTION_OUTPUT);

    // A trigger sends at once (the first pass only sets the schedule); without
    // an authentication client the status is -1.
    Work(t);
    ComValue on = vrig::V("BOOL(True)");
    ASSERT_EQ(VirtualPoint_WriteValue(trigger, &on), 0);
    Work(t + 20);
    // The time shown is that of the pass that carried out the send, t + 20, and not the time t at
    // which the trigger was written.
    EXPECT_EQ(vrig::S(sent->value), "UI64(" + std::to_string(t + 20) + ")");
    EXPECT_EQ(vrig::S(status->value), "I32(-1)");
    json_t* list = vrig::J(Reply("list", "{}").c_str());
    // The summary gives the number of recipients, not their ids, and repeats the time and status
    // the two points show.
    EXPECT_EQ(vrig::C(jansson_array_get(list, 0)), "{\"enabled\":true,\"id\":\"" + id +
                                                       "\",\"interval\":\"daily\",\"lastSent\":" + std::to_string(t + 20) +
                                                       ",\"lastStatus\":-1,\"name\":\"Daily\",\"recipients\":1}");
    jansson_decref(list);

    // With a client (no cloud network here) and no recipients: -2 at each due time.
    ASSERT_EQ(Auth_Client_InitializeGlobal(), 0);
    const std::string none = Created("{\"name\":\"Empty\",\"interval\":\"daily\",\"recipients\":[]}");
    json_t* summary = vrig::J(Reply("list", "{}").c_str());
    EXPECT_EQ(JSON_getInt(jansson_array_get(summary, 1), "recipients", -1, nullptr), 0);
    jansson_decref(summary);
    // The first pass of the new notification only sets its schedule. Without this pass the one at
    // midnight would be its first, and nothing would be due in it.
    Work(t + 40);
    Work(Utc("2024-03-05 23:00")); // local midnight
    // The time moves on although nothing could be sent, so lastSent tells when the last attempt
    // was made and lastStatus how it went.
    EXPECT_EQ(vrig::S(Named("notifications/Empty/lastStatus")->value), "I32(-2)");
    EXPECT_EQ(vrig::S(Named("notifications/Empty/lastSent")->value), "UI64(" + std::to_string(Utc("2024-03-05 23:00")) + ")");
    EXPECT_EQ(vrig::S(status->value), "I32(-3)"); // the other one: a client without network fails the hand-over

    // A position of 0 means that the reply begins with the definition; the rest of it is left
    // open.
    EXPECT_EQ(Reply("get", "{\"id\":\"" + none + "\"}").find("{\"definition\":{"), 0u);
    EXPECT_EQ(Reply("get", "{\"id\":\"dddddddd-0000-4000-8000-0000000000aa\"}"),
              "{\"error\":\"Notification not found\",\"ok\":false}");
}

TEST_F(NotificationEngineTest, UpdateKeepsOrMovesThePointsAndDeleteTakesFileAndPoints) {
    Start();
    const std::string id = Created(NoteDef());
    // A name alone is enough to create a notification. This one is the control: its file and
    // points must outlive the deletion of the first.
    const std::string other = Created("{\"name\":\"Other\"}");
    // The address is kept to show that an update under the same name leaves the point object
    // itself in place, and not just a point of the same name.
    VirtualPoint* status = Named("notifications/Daily/lastStatus");
    EXPECT_EQ(Reply("update", "{\"id\":\"" + id + "\",\"title\":\"New {report}\"}"), "{\"message\":\"Updated\",\"ok\":true}");
    EXPECT_EQ(Named("notifications/Daily/lastStatus"), status);
    NotificationDefinition* d = NotificationEngine_FindByID(engine, id.c_str());
    EXPECT_STREQ(d->title, "New {report}");
    EXPECT_EQ(d->lastStatusPoint, status);
    EXPECT_FALSE(d->ready);
    // The update is refused for its interval, yet the notification stays known under its id: the
    // rename that follows succeeds.
    EXPECT_EQ(Reply("update", "{\"id\":\"" + id + "\",\"interval\":\"hourly\"}"),
              "{\"error\":\"Failed to initialize updated notification\",\"ok\":false}");

    // The name is part of the point paths, so a rename has to remove three points and make three
    // others. The status pointer taken above refers to a removed point from here on and is not
    // used again.
    EXPECT_EQ(Reply("update", "{\"id\":\"" + id + "\",\"name\":\"Weekly\"}"), "{\"message\":\"Updated\",\"ok\":true}");
    for (const char* role : {"trigger", "lastSent", "lastStatus"}) {
        EXPECT_EQ(Named(std::string("notifications/Daily/") + role), nullptr) << role;
        EXPECT_NE(Named(std::string("notifications/Weekly/") + role), nullptr) << role;
    }
    EXPECT_EQ(Reply("delete", "{\"id\":\"" + id + "\"}"), "{\"message\":\"Deleted\",\"ok\":true}");
    EXPECT_FALSE(FileTest_Exists("notifications/" + id + ".json"));
    for (const char* role : {"trigger", "lastSent", "lastStatus"})
        EXPECT_EQ(Named(std::string("notifications/Weekly/") + role), nullptr) << role;
    EXPECT_TRUE(FileTest_Exists("notifications/" + other + ".json"));
    EXPECT_NE(Named("notifications/Other/trigger"), nullptr);
    // The refused update and the rename have left no second definition behind, so only "Other"
    // remains.
    EXPECT_EQ(engine->definitions.count, 1);
}

} // namespace
