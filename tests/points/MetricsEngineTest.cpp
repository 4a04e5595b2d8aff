// The metrics engine on the point-model rig: the folder load, the device and
// its points, the five methods with their replies, who may change things,
// points shared by two metrics, and the model left ownerless while stopped.
#include "MetricsTestRig.h"

#include "core/ComMessage.h"
#include "points/MetricsEngine.h"
#include "points/MetricsService.h"

using namespace mrig;

namespace {

constexpr char DEVICE[] = "2ba3b4e2-0900-e33c-222c-78ff50708b33"; // MD5 of "metrics-device"

// Runs one engine per test through a service holder. Start and Stop may be called more than once
// in a test, which is how restarts on the same folder and the same manager are played through.
class MetricsEngineTest : public MetricsTest {
  protected:
    // A test may end with its engine running or already stopped, so the dispose is conditional. It
    // comes before the base class's teardown, so the engine goes first and the rig under it
    // afterwards.
    void TearDown() override {
        if (holder.engine) MetricsEngine_Dispose(holder.engine);
        holder.engine = nullptr;
        MetricsTest::TearDown();
    }
    // ASSERT_EQ in a helper leaves only the helper, not the test: after a failed start the test
    // goes on with engine still null.
    void Start() {
        holder.kind = &g_MetricsEngine_Kind;
        ASSERT_EQ(MetricsEngine_Initialize(&holder), 0);
        engine = holder.engine;
    }
    // Clears both pointers together, so TearDown does not dispose the same engine twice. Files,
    // and the manager with its model, device and points, are not touched here; the next Start
    // meets them again.
    void Stop() {
        MetricsEngine_Dispose(holder.engine);
        holder.engine = engine = nullptr;
    }
    // The result of mkdir is ignored on purpose of repeated calls: from the second file on the
    // folder exists and the call merely fails. Paths are relative to the working directory.
    void WriteFile(const std::string& name, const std::string& text) {
        mkdir("metrics", 0755);
        FileTest_Write("metrics/" + name, text);
    }
    // Returns the handler's own code and leaves the reply text in reply, if one is given. A null
    // method sends a message without one.
    int Call(const char* method, const std::string& params, std::string* reply = nullptr, bool authenticated = true) {
        return EngineCall(MetricsEngine_HandleMessage, engine, method, params, reply, authenticated);
    }
    // Expects code 0, which says only that the method was dispatched: a refused request also
    // returns 0 and carries its error as "ok":false in the text. Callers that care about success
    // must compare the text.
    std::string Reply(const char* method, const std::string& params) {
        std::string r;
        EXPECT_EQ(Call(method, params, &r), 0) << method << " " << params;
        return r;
    }
    VirtualDevice* Device() {
        VirtualDevice* d = nullptr;
        return VirtualManager_GetDeviceByID(DEVICE, &d) == 0 ? d : nullptr;
    }
    // Null when the device has no point of that name, which the tests use to check that points
    // were removed.
    VirtualPoint* Named(const char* name) { return DevicePoint(DEVICE, name); }
    std::string Created(const std::string& params) { return ReplyId(Reply("create", params)); }

    // Holds the engine from Initialize to Dispose; the engine member below is a plain copy of its
    // pointer for shorter test code and has to be set and cleared along with it.
    MetricsService holder;
    MetricsEngine* engine = nullptr;
};

// Of the seven entries put in the folder two may load. The others fail in different ways: by file
// name, as JSON text, as a definition, or by being a folder.
TEST_F(MetricsEngineTest, StartLoadsTheFolderAndSetsUpTheDevice) {
    WriteFile(std::string(ID) + ".json", Def("\"output\":{\"unit\":\"kWh\"}"));
    WriteFile("other-name.json", Def("\"name\":\"Water\"", SRC_B)); // loaded under the id inside
    // This and the .bak file below hold acceptable definitions with ids of their own, so only the
    // file name keeps them out. Were either loaded, the count in the log would be 3 or 4 instead
    // of 2.
    WriteFile("notes.txt", Def("", "33333333-2222-4333-8444-555555555555"));
    // Cut-off text fails in the JSON parser, while the next file is valid JSON that is refused as
    // a definition with -3. The two cases are logged with different messages.
    WriteFile("broken.json", "{\"id\":");
    WriteFile("refused.json", "{\"id\":\"x\"}");
    WriteFile("trailing.json.bak", Def("", "44444444-2222-4333-8444-555555555555"));
    ASSERT_EQ(mkdir("metrics/folder.json", 0755), 0);
    // The capture has to exist before Start, since the messages checked below are written during
    // the load.
    Test_LogCapture log;
    Start();
    EXPECT_TRUE(log.contains("MetricsEngine: Loaded 2 definition(s)")) << log.text;
    EXPECT_TRUE(log.contains("MetricsEngine: Failed to load metrics/broken.json — ")) << log.text;
    EXPECT_TRUE(log.contains("MetricsEngine: Failed to parse metrics/refused.json (err=-3)")) << log.text;
    EXPECT_TRUE(log.contains((std::string("MetricsEngine: VirtualDevice ready (id=") + DEVICE + ")").c_str())) << log.text;
    EXPECT_NE(MetricsEngine_FindByID(engine, SRC_B), nullptr);
    // The file name is no key: only the id inside the file finds the definition.
    EXPECT_EQ(MetricsEngine_FindByID(engine, "other-name"), nullptr);

    ASSERT_NE(Device(), nullptr);
    EXPECT_STREQ(JSON_getString(Device()->record, "name", "", nullptr), "Metrics");
    EXPECT_STREQ(JSON_getString(Device()->record, "model", "", nullptr), "metrics");
    VirtualDeviceModel* model = VirtualManager_GetModel("metrics");
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->context, engine);
    EXPECT_STREQ(model->type, "device");
    EXPECT_STREQ(model->name, "Metrics");
    // The model's get hands over a reference that the caller must release, hence the decref after
    // the comparison.
    json_t* info = model->get(model->context);
    EXPECT_EQ(vrig::C(info), "{\"description\":\"Auto-generated Metrics device\"}");
    jansson_decref(info);

    VirtualPoint* live = Named("metrics/Energy/live");
    VirtualPoint* trigger = Named("metrics/Energy/trigger");
    ASSERT_NE(live, nullptr);
    ASSERT_NE(trigger, nullptr);
    EXPECT_EQ(live->direction, VIRTUALPOINT_DIRECTION_OUTPUT);
    // No poll has run yet, so the output point shows its initial zero. Its unit comes from
    // "output" in the definition, while the trigger point has an empty one.
    EXPECT_EQ(vrig::S(live->value), "DOUBLE(0.0000)");
    EXPECT_STREQ(live->unit, "kWh");
    EXPECT_EQ(trigger->direction, VIRTUALPOINT_DIRECTION_INPUT);
    EXPECT_EQ(trigger->value.type, COMVALUE_BOOL);
    EXPECT_STREQ(trigger->unit, "");
    EXPECT_NE(Named("metrics/Water/live"), nullptr);
    MetricsDefinition* energy = MetricsEngine_FindByID(engine, ID);
    // The definition keeps raw pointers to the manager's points, not copies. Whoever removes a
    // point must therefore clear these pointers first; the tests on shared points and on the
    // ownerless model depend on that.
    EXPECT_EQ(energy->livePoint, live);
    EXPECT_EQ(energy->triggerPoint, trigger);
    EXPECT_TRUE(log.contains("Bound metric 'Energy' to point 'metrics/Energy/live'")) << log.text;
}

// Return codes and replies are separate: a missing method gives -2, an unknown one -3 and null
// arguments -1, while errors inside a known method give 0 and an error text.
TEST_F(MetricsEngineTest, MethodsAndTheirReplies) {
    Start();
    std::string r;
    EXPECT_EQ(Call(nullptr, "{}", &r), -2);
    EXPECT_EQ(r, "{\"error\":\"Missing 'method'\",\"ok\":false}");
    EXPECT_EQ(Call(nullptr, "{\"method\":\"list\"}", &r), 0); // the parameters' method, when the message has none
    EXPECT_EQ(r, "[]");
    EXPECT_EQ(Call("drop", "{}", &r), -3);
    EXPECT_EQ(r, "{\"error\":\"Unknown method\",\"ok\":false}");
    EXPECT_EQ(MetricsEngine_HandleMessage(nullptr, nullptr, nullptr, nullptr), -1);

    // The rows show the order of the checks: first the body, then the id, then the lookup. An
    // update with only a name stops at the missing id, and an array such as [1] counts as no body
    // because it is not an object.
    struct Row {
        const char* method;
        std::string params;
        const char* reply;
    } rows[] = {
        {"get", "", "{\"error\":\"Missing request body\",\"ok\":false}"},
        {"get", "{}", "{\"error\":\"Missing 'id'\",\"ok\":false}"},
        {"get", std::string("{\"id\":\"") + ID + "\"}", "{\"error\":\"Metric not found\",\"ok\":false}"},
        {"create", "[1]", "{\"error\":\"Missing request body\",\"ok\":false}"},
        {"create", "{\"name\":\"no sources\"}", "{\"error\":\"Failed to initialize metric\",\"ok\":false}"},
        {"update", "{\"name\":\"x\"}", "{\"error\":\"Missing 'id'\",\"ok\":false}"},
        {"update", std::string("{\"id\":\"") + ID + "\"}", "{\"error\":\"Metric not found\",\"ok\":false}"},
        {"delete", "", "{\"error\":\"Missing request body\",\"ok\":false}"},
        {"delete", std::string("{\"id\":\"") + ID + "\"}", "{\"error\":\"Metric not found\",\"ok\":false}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.params);
        EXPECT_EQ(Reply(row.method, row.params), row.reply);
    }
    // The refused requests left no trace: no definition was added, and the update of an unknown id
    // did not write a file for it.
    EXPECT_EQ(Reply("list", "{}"), "[]");
    EXPECT_FALSE(FileTest_Exists("metrics/" + std::string(ID) + ".json"));
}

TEST_F(MetricsEngineTest, CreateStoresANewIdAndDefaultsTheStartTime) {
    // The default start time is taken from the wall clock, so the clock is set before the create.
    // 10:07 falls in the quarter hour that began at 10:00 UTC, which the rig's local time shows as
    // 11:00.
    clock.wall = Utc("2024-03-05 10:07");
    Start();
    Test_LogCapture log;
    // Wrapped in "definition", with an id of its own that is replaced.
    const std::string a = Created("{\"definition\":" + Def() + ",\"note\":1}");
    ASSERT_TRUE(uuid_Validate(a.c_str()));
    EXPECT_NE(a, ID);
    json_t* file = jansson_load_file(("metrics/" + a + ".json").c_str(), 0, nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(JSON_getString(file, "id", "", nullptr), a.c_str());
    EXPECT_STREQ(JSON_getString(file, "startTime", "", nullptr), "2024-03-05 11:00:00"); // local, the slot running
    // "note" stood beside "definition", not inside it, so it is not part of what is stored.
    EXPECT_EQ(jansson_object_get(file, "note"), nullptr);
    jansson_decref(file);
    // The log gives the same moment as a number in UTC, whereas the file holds it as local text.
    EXPECT_TRUE(log.contains(("MetricsEngine: defaulted startTime for new metric 'Energy' to " +
                              std::to_string(Utc("2024-03-05 10:00")))
                                 .c_str()))
        << log.text;
    EXPECT_NE(Named("metrics/Energy/live"), nullptr);
    // At top level: every member goes into the file, "method" too; a given start time is kept.
    const std::string b = Created(Def("\"name\":\"Gas\",\"method\":\"create\",\"startTime\":\"2024-03-01\""));
    file = jansson_load_file(("metrics/" + b + ".json").c_str(), 0, nullptr);
    EXPECT_STREQ(JSON_getString(file, "method", "", nullptr), "create");
    EXPECT_STREQ(JSON_getString(file, "startTime", "", nullptr), "2024-03-01");
    jansson_decref(file);
    json_t* list = vrig::J(Reply("list", "{}").c_str());
    ASSERT_EQ(jansson_array_size(list), 2u);
    // The list keeps the order of creation, so the second metric is at index 1.
    EXPECT_STREQ(JSON_getString(jansson_array_get(list, 1), "name", "", nullptr), "Gas");
    jansson_decref(list);
    // A failed save leaves nothing behind.
    if (geteuid() != 0) {
        // Without write permission on the folder no file can be created in it. Root is not bound
        // by the mode bits, so the create would succeed there and the check is left out.
        chmod("metrics", 0500);
        EXPECT_EQ(Reply("create", Def()), "{\"error\":\"Failed to save metric file\",\"ok\":false}");
        // The mode is restored at once, so that whatever follows can write to the folder and clean
        // it up again.
        chmod("metrics", 0755);
        // Still the two metrics from above: the definition whose file could not be saved was not
        // kept in memory either.
        EXPECT_EQ(engine->definitions.count, 2);
    }
}

TEST_F(MetricsEngineTest, GetListsHistoryWithinBounds) {
    clock.wall = Utc("2024-03-05 10:00");
    Start();
    // The start time is given as a number here, which is accepted as well as text. An interval of
    // 1000 makes one slot a second.
    const std::string id = Created(Def("\"interval\":1000,\"startTime\":" + std::to_string(Utc("2024-03-05 05:00"))));
    MetricsDefinition* d = MetricsEngine_FindByID(engine, id.c_str());
    // No poll runs in this test, so the output series has to be opened by hand before values can
    // be written to it.
    ASSERT_EQ(MetricsDefinition_OpenOutput(d), 0);
    // Five hours of one value a second make 18000 entries, more than the upper bound of 10000. The
    // request for 20000 is thus cut by the bound and not by a lack of data.
    for (uint64_t t = Utc("2024-03-05 05:00"); t < Utc("2024-03-05 10:00"); t += 1000) {
        ComValue v = Float(1);
        uint64_t at = t;
        ASSERT_EQ(TimeSeries_SetValue(d->output, &at, &v, 1), 0);
    }
    struct Row {
        std::string extra;
        int entries; // -1: no "history" member
    } rows[] = {{"", 100}, {",\"history\":20000", 10000}, {",\"history\":3", 3}, {",\"history\":0", -1},
                {",\"history\":-4", -1}};
    // Without "history" 100 entries come back and a small number is taken as it is. Zero and
    // negative numbers leave the member out altogether instead of giving an empty list.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.extra);
        json_t* reply = vrig::J(Reply("get", "{\"id\":\"" + id + "\"" + row.extra + "}").c_str());
        json_t* history = JSON_getObject(reply, "history");
        if (row.entries < 0) {
            EXPECT_EQ(history, nullptr);
        } else {
            EXPECT_EQ((int)jansson_array_size(history), row.entries);
            // Entries run from the newest back: the first is the last slot written, 09:59:59.
            EXPECT_EQ(JSON_getUInt64(jansson_array_get(history, 0), "time", 0, nullptr), Utc("2024-03-05 10:00") - 1000);
        }
        EXPECT_STREQ(JSON_getString(reply, "definition/id", "", nullptr), id.c_str());
        jansson_decref(reply);
    }
    // Ids are compared letter by letter, so the same id in capitals is not found.
    std::string upper = id;
    // The cast to unsigned char matters because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper)
        c = (char)toupper((unsigned char)c);
    EXPECT_EQ(Reply("get", "{\"id\":\"" + upper + "\"}"), "{\"error\":\"Metric not found\",\"ok\":false}");
}

TEST_F(MetricsEngineTest, UpdateMovesOrKeepsThePoints) {
    clock.wall = Utc("2024-03-05 10:07");
    Start();
    const std::string id = Created(Def());
    VirtualPoint* live = Named("metrics/Energy/live");
    ASSERT_NE(live, nullptr);
    // The expression alone: the same points, the file rewritten, a new record at the end.
    EXPECT_EQ(Reply("update", "{\"id\":\"" + id + "\",\"expression\":\"max(a)\",\"method\":\"update\"}"),
              "{\"message\":\"Updated\",\"ok\":true}");
    // An accepted update replaces the record, so a pointer from before it must not be used again;
    // the definition is looked up anew by its id after each one.
    MetricsDefinition* d = MetricsEngine_FindByID(engine, id.c_str());
    EXPECT_EQ(d->livePoint, live);
    // The replacement starts out not ready, since no poll has run since the update.
    EXPECT_FALSE(d->ready);
    json_t* file = jansson_load_file(("metrics/" + id + ".json").c_str(), 0, nullptr);
    EXPECT_STREQ(JSON_getString(file, "expression", "", nullptr), "max(a)");
    // Unlike a create with its members at top level, an update does not store "method". The start
    // time defaulted at creation survives, although the request did not mention it.
    EXPECT_EQ(jansson_object_get(file, "method"), nullptr);
    EXPECT_STREQ(JSON_getString(file, "startTime", "", nullptr), "2024-03-05 11:00:00");
    jansson_decref(file);
    // A new name: the old pair goes, the new pair comes.
    EXPECT_EQ(Reply("update", "{\"id\":\"" + id + "\",\"name\":\"Heat\"}"), "{\"message\":\"Updated\",\"ok\":true}");
    EXPECT_EQ(Named("metrics/Energy/live"), nullptr);
    EXPECT_EQ(Named("metrics/Energy/trigger"), nullptr);
    d = MetricsEngine_FindByID(engine, id.c_str());
    // Asserted first, so that the comparison below cannot pass with two null pointers.
    ASSERT_NE(Named("metrics/Heat/live"), nullptr);
    EXPECT_EQ(d->livePoint, Named("metrics/Heat/live"));
    EXPECT_EQ(d->triggerPoint, Named("metrics/Heat/trigger"));
    // A refused update keeps the old definition running.
    EXPECT_EQ(Reply("update", "{\"id\":\"" + id + "\",\"expression\":\"max(\"}"),
              "{\"error\":\"Failed to initialize updated metric\",\"ok\":false}");
    // The same pointer as before: the old record itself stays in place, so the new one must have
    // been checked before anything was swapped.
    EXPECT_EQ(MetricsEngine_FindByID(engine, id.c_str()), d);
    // "id" inside the members names nothing else; "sources" are replaced whole.
    EXPECT_EQ(Reply("update", "{\"id\":\"" + id + "\",\"sources\":[{\"id\":\"b\",\"source\":\"" + SRC_B +
                                  "\"}],\"expression\":\"sum(b)\"}"),
              "{\"message\":\"Updated\",\"ok\":true}");
    d = MetricsEngine_FindByID(engine, id.c_str());
    // One source, not two: the list was replaced, not merged. The expression changes in the same
    // request because it has to name the new source.
    EXPECT_EQ(d->sourceCount, 1);
    EXPECT_STREQ(d->sources[0].id, "b");
}

TEST_F(MetricsEngineTest, UpdateOfTheIntervalResetsTheOutputAtTheNextPoll) {
    // The source gets 30 values of 1, one a minute from 10:00 to 10:29. That sums to 15 in each of
    // two quarter hours, and to 5 in each of six slots of five minutes.
    const uint64_t ten = Utc("2024-03-05 10:00");
    TimeSeries* a = Source(SRC_A, ten, MIN);
    for (uint64_t t = ten; t < ten + 2 * QUARTER; t += MIN)
        Put(a, t, 1);
    // One minute past the second quarter, so both slots are over and can be computed.
    clock.wall = ten + 2 * QUARTER + MIN;
    Start();
    const std::string id = Created(Def("\"startTime\":" + std::to_string(ten)));
    for (int i = 0; i < 3; i++)
        MetricsEngine_Work(engine, clock.mono += 20);
    MetricsDefinition* d = MetricsEngine_FindByID(engine, id.c_str());
    EXPECT_EQ(Stored(d, ten, ten + 2 * QUARTER), "10:00=15.00 10:15=15.00");
    Reply("update", "{\"id\":\"" + id + "\",\"interval\":300000}");
    // The capture starts after the update, so the message can only come from the poll: the update
    // itself does not reset the series.
    Test_LogCapture log;
    MetricsEngine_Work(engine, clock.mono += 20);
    EXPECT_TRUE(log.contains("interval changed, resetting output TimeSeries")) << log.text;
    // Looked up again because the update put a new record in place of the one d pointed to.
    d = MetricsEngine_FindByID(engine, id.c_str());
    EXPECT_EQ(d->output->interval, 300000u);
    // The whole backlog on the new grid within the call.
    EXPECT_EQ(Stored(d, ten, ten + 2 * QUARTER), "10:00=5.00 10:05=5.00 10:10=5.00 10:15=5.00 10:20=5.00 10:25=5.00");
}

TEST_F(MetricsEngineTest, DeleteRemovesFilePointsAndSeries) {
    clock.wall = Utc("2024-03-05 10:07");
    Start();
    const std::string id = Created(Def());
    MetricsDefinition* d = MetricsEngine_FindByID(engine, id.c_str());
    // Opening the output creates the series' files, so there is something for the delete to
    // remove.
    ASSERT_EQ(MetricsDefinition_OpenOutput(d), 0);
    // The path is copied out now because d is gone once the metric is deleted.
    const std::string series = std::string("TS/") + d->outputUuid.text;
    EXPECT_TRUE(FileTest_Exists(series + ".ts"));
    EXPECT_TRUE(FileTest_Exists(series + ".json"));
    EXPECT_EQ(Reply("delete", "{\"id\":\"" + id + "\"}"), "{\"message\":\"Deleted\",\"ok\":true}");
    EXPECT_FALSE(FileTest_Exists("metrics/" + id + ".json"));
    EXPECT_FALSE(FileTest_Exists(series + ".ts"));
    EXPECT_FALSE(FileTest_Exists(series + ".json"));
    EXPECT_EQ(Named("metrics/Energy/live"), nullptr);
    EXPECT_EQ(Named("metrics/Energy/trigger"), nullptr);
    EXPECT_EQ(MetricsEngine_FindByID(engine, id.c_str()), nullptr);

    // A metric that never opened its output still takes its series file from an earlier run.
    const std::string other = Created(Def("\"name\":\"Old\""));
    d = MetricsEngine_FindByID(engine, other.c_str());
    ASSERT_EQ(MetricsDefinition_OpenOutput(d), 0);
    const std::string oldSeries = std::string("TS/") + d->outputUuid.text + ".ts";
    // After the restart no poll runs, so the new record has not opened its output and the delete
    // must find the series file without an open series.
    Stop();
    Start();
    // Makes sure the restart left the file alone, so its absence below is the work of the delete.
    ASSERT_TRUE(FileTest_Exists(oldSeries));
    EXPECT_EQ(Reply("delete", "{\"id\":\"" + other + "\"}"), "{\"message\":\"Deleted\",\"ok\":true}");
    EXPECT_FALSE(FileTest_Exists(oldSeries));
}

// A definition keeps the file it was loaded from: "update" rewrites that
// file, "delete" removes it and the files of the same id left alone at load,
// so nothing of it is back after the next start; a file that stays makes the
// delete fail with everything kept.
TEST_F(MetricsEngineTest, DefinitionsKeepTheFileTheyCameFrom) {
    constexpr char ID2[] = "bbbbbbbb-0000-4000-8000-0000000000cc";
    const std::string upper = "A1B2C3D4-0000-4000-8000-000000000001.json"; // ID in capitals
    // Two files for each of two ids. A file named by its own id wins, otherwise the first in byte
    // order does: capital A sorts before z for the first id, while for the second the capital B
    // file would sort first but loses to the exact name.
    WriteFile(upper, Def("\"name\":\"Old\""));
    WriteFile("zz-copy.json", Def("\"name\":\"Copy\""));
    WriteFile(std::string(ID2) + ".json", Def("\"name\":\"Own\"", ID2));
    WriteFile("BBBB-first-by-bytes.json", Def("\"name\":\"Shadow\"", ID2));
    clock.wall = Utc("2024-03-05 10:07");
    Test_LogCapture log;
    Start();
    EXPECT_EQ(engine->definitions.count, 2);
    EXPECT_TRUE(log.contains((std::string("MetricsEngine: metrics/zz-copy.json holds the id ") + ID +
                              ", loaded already; left alone").c_str()))
        << log.text;
    EXPECT_TRUE(log.contains("metrics/BBBB-first-by-bytes.json holds the id")) << log.text;
    EXPECT_STREQ(MetricsEngine_FindByID(engine, ID)->name, "Old");  // by bytes, capitals first
    EXPECT_STREQ(MetricsEngine_FindByID(engine, ID2)->name, "Own"); // named by its own id: first

    EXPECT_EQ(Reply("update", std::string("{\"id\":\"") + ID + "\",\"name\":\"New\"}"),
              "{\"message\":\"Updated\",\"ok\":true}");
    EXPECT_NE(FileTest_Read("metrics/" + upper).find("\"New\""), std::string::npos);
    // The update went back to the file the definition came from. A second file under the
    // lower-case id would leave two files competing for that id at the next start.
    EXPECT_FALSE(FileTest_Exists(std::string("metrics/") + ID + ".json"));
    EXPECT_NE(FileTest_Read("metrics/zz-copy.json").find("\"Copy\""), std::string::npos); // left alone
    Stop();
    Start();
    EXPECT_STREQ(MetricsEngine_FindByID(engine, ID)->name, "New");

    EXPECT_EQ(Reply("delete", std::string("{\"id\":\"") + ID + "\"}"), "{\"message\":\"Deleted\",\"ok\":true}");
    EXPECT_FALSE(FileTest_Exists("metrics/" + upper));
    // Had the copy stayed, the next start would have loaded it under the same id and the deleted
    // metric would be back as "Copy".
    EXPECT_FALSE(FileTest_Exists("metrics/zz-copy.json"));

    // The file of ID2 cannot go (a folder with a file now stands in its
    // place): the left-alone one goes first, then the delete fails.
    const std::string own = std::string("metrics/") + ID2 + ".json";
    // A folder that is not empty can be removed neither as a file nor as an empty folder, and
    // unlike mode bits this holds for root too.
    ASSERT_EQ(unlink(own.c_str()), 0);
    ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
    FileTest_Write(own + "/keep", "x");
    Test_LogCapture failed;
    EXPECT_EQ(Reply("delete", std::string("{\"id\":\"") + ID2 + "\"}"),
              "{\"error\":\"Failed to delete metric file\",\"ok\":false}");
    EXPECT_TRUE(failed.contains(("MetricsEngine: Failed to remove " + own).c_str())) << failed.text;
    // The copy goes before the main file. If the delete then fails, the definition in memory still
    // matches its own path, and no copy is left to take its place later.
    EXPECT_FALSE(FileTest_Exists("metrics/BBBB-first-by-bytes.json"));
    EXPECT_NE(MetricsEngine_FindByID(engine, ID2), nullptr);
    EXPECT_NE(Named("metrics/Own/live"), nullptr);
}

// Changes need an authenticated sender; reads do not.
TEST_F(MetricsEngineTest, OnlyAuthenticatedSendersChangeThings) {
    Start();
    const std::string id = Created(Def());
    // Starts with a text no reply has, so a reply left untouched cannot pass for the empty one
    // expected.
    std::string r = "unset";
    for (const char* method : {"create", "update", "delete"}) {
        SCOPED_TRACE(method);
        // The id exists, so an update or delete with these members would work for an authenticated
        // sender; the refusal comes from the sender alone. Here the code is -1 and there is no
        // error text.
        EXPECT_EQ(Call(method, "{\"id\":\"" + id + "\",\"name\":\"Other\"}", &r, false), -1);
        EXPECT_EQ(r, "");
    }
    EXPECT_EQ(engine->definitions.count, 1);
    // The point under the old name shows that the metric was neither renamed nor deleted.
    EXPECT_NE(Named("metrics/Energy/live"), nullptr);
    EXPECT_EQ(Call("get", "{\"id\":\"" + id + "\"}", &r, false), 0);
    EXPECT_NE(r.find("\"definition\""), std::string::npos);
    EXPECT_EQ(Call("list", "{}", &r, false), 0);
}

// Two metrics with one name (here both unnamed) share the two points: when
// one goes, or is renamed, the other lets go of them first and binds anew.
TEST_F(MetricsEngineTest, SharedPointsAreNeverHeldFreed) {
    clock.wall = Utc("2024-03-05 10:07");
    Source(SRC_A, Utc("2024-03-05 09:00"), MIN);
    Start();
    // The expression is the constant 1, so the value published later is known to be 1.0000
    // whatever the source holds.
    const std::string noName = "\"sources\":[{\"id\":\"a\",\"source\":\"" + std::string(SRC_A) + "\"}],\"expression\":\"1\"";
    const std::string a = Created("{" + noName + "}");
    const std::string b = Created("{" + noName + "}");
    const std::string c = Created("{" + noName + "}");
    // dc stays valid to the end because the third metric is never updated. db is valid only until
    // the update of the second one below, which replaces its record.
    MetricsDefinition* db = MetricsEngine_FindByID(engine, b.c_str());
    MetricsDefinition* dc = MetricsEngine_FindByID(engine, c.c_str());
    ASSERT_NE(db->livePoint, nullptr);
    EXPECT_EQ(db->livePoint, MetricsEngine_FindByID(engine, a.c_str())->livePoint);

    Reply("delete", "{\"id\":\"" + a + "\"}");
    // Cleared within the delete itself, before any poll: the points are gone from this moment, and
    // a pointer kept until the next poll would refer to freed memory.
    EXPECT_EQ(db->livePoint, nullptr);
    EXPECT_EQ(db->triggerPoint, nullptr);
    EXPECT_EQ(dc->livePoint, nullptr);
    MetricsEngine_Work(engine, clock.mono += 20); // the others bind again, to new points of that name
    ASSERT_NE(db->livePoint, nullptr);
    EXPECT_EQ(db->livePoint, Named("metrics/(unnamed)/live"));
    EXPECT_EQ(dc->livePoint, db->livePoint);

    Reply("update", "{\"id\":\"" + b + "\",\"name\":\"Own\"}");
    // The rename takes away the old pair although the third metric still uses it, so that metric
    // has to let go just as after the delete.
    EXPECT_EQ(dc->livePoint, nullptr);
    for (int i = 0; i < 3; i++)
        MetricsEngine_Work(engine, clock.mono += 61000); // publishing into the points it holds
    // The points were made again under the shared name, and the value below shows that publishing
    // reaches the new ones.
    EXPECT_EQ(dc->livePoint, Named("metrics/(unnamed)/live"));
    EXPECT_EQ(vrig::S(dc->livePoint->value), "DOUBLE(1.0000)");
    EXPECT_NE(Named("metrics/Own/live"), nullptr);
}

// While stopped the model has no owner: its create answers -1, its destroy 0;
// the next start takes it over again and finds the device and points kept.
TEST_F(MetricsEngineTest, StoppedModelIsOwnerlessAndTakenOverAgain) {
    clock.wall = Utc("2024-03-05 10:07");
    Start();
    Created(Def());
    // Model and point are fetched before the stop; the comparisons after it show that the same
    // objects live on in the manager and are not created anew.
    VirtualDeviceModel* model = VirtualManager_GetModel("metrics");
    VirtualPoint* live = Named("metrics/Energy/live");
    Stop();
    EXPECT_EQ(model->context, nullptr);
    EXPECT_EQ(model->create(model, model->context, nullptr, Device()), -1);
    EXPECT_EQ(model->destroy(model->context, DEVICE), 0);
    EXPECT_EQ(Named("metrics/Energy/live"), live); // device and points stay
    Start();
    EXPECT_EQ(VirtualManager_GetModel("metrics"), model);
    EXPECT_EQ(model->context, engine);
    // Asserted before the list head is followed; the item is an untyped pointer and needs the
    // cast.
    ASSERT_NE(engine->definitions.head, nullptr);
    MetricsDefinition* d = (MetricsDefinition*)engine->definitions.head->item;
    EXPECT_EQ(d->livePoint, live);

    // The manager's destroy and create of the device: points forgotten, then bound again.
    EXPECT_EQ(MetricsEngine_DeviceDestroy(engine, DEVICE), 0);
    EXPECT_EQ(d->livePoint, nullptr);
    EXPECT_EQ(engine->device, nullptr);
    EXPECT_EQ(MetricsEngine_DeviceCreate(model, engine, nullptr, Device()), 0);
    EXPECT_EQ(d->livePoint, live);
    // The manager going first: the engine lets go of model, device and points, and registers again with a new one.
    VirtualManager_Dispose();
    EXPECT_EQ(engine->model, nullptr);
    EXPECT_EQ(d->livePoint, nullptr);
    ASSERT_EQ(VirtualManager_Initialize(), 0);
    // Registration with the new manager happens in a poll, not in its Initialize. The points are
    // new objects, so only their presence is checked and not their address.
    MetricsEngine_Work(engine, clock.mono += 20);
    EXPECT_NE(engine->model, nullptr);
    EXPECT_NE(d->livePoint, nullptr);
}

} // namespace
