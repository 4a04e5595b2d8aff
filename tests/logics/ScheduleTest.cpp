// Schedules: the schedule file byte for byte, the rules for opening an
// existing file, the work pass (outputs, next item, event lines, disabled),
// and saves that fail and are retried.
#include "ScheduleTestHelpers.h"

#include "Libs/WriteBack.h"

#include "Libs/File.h"
#include "logics/wScheduleV2ItemOccurrence.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

using namespace schedtest;

namespace {

// The lower-case spelling is the one used in the file name and in the stored "uuid", whichever
// spelling the caller passes.
constexpr char UUID[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char UUID_UPPER[] = "0F8FAD5B-D9CB-469F-A165-70867728950E";
constexpr char PATH[] = "Schedules/0f8fad5b-d9cb-469f-a165-70867728950e.json";
constexpr char EVENTS[] = "Schedules/0f8fad5b-d9cb-469f-a165-70867728950e.events";
// The position in this array is the bit in outputBits: "Pump" is bit 0, or 0x01, and "Fan" is bit
// 1, or 0x02. Empty names fill the unused places, as there are always eight entries.
const char* const OUTPUTS[8] = {"Pump", "Fan", "", "", "", "", "", ""};

// Shared ground for the tests: a directory of their own, a fixed zone, clocks moved by hand, and a
// record of opened schedules so that none outlives its test. Members are initialised in the order
// written, so the zone is in place before the clock's initialiser converts a local time.
struct Schedules : FileTest_InScratchDir {
    Schedules() : FileTest_InScratchDir("schedules") {}
    TestTimeZone tz{TZ_DEFAULT};
    SchedTestClock clock{1000, (uint64_t)Local("2024-06-03 07:59:58") * 1000};
    // The fixture's own copy of the monotonic time in milliseconds, beginning at the same 1000 as
    // the clock above. PassAt keeps both in step.
    uint64_t mono = 1000;
    // Schedules that TearDown still has to dispose of. Code that disposes of one itself must take
    // it out of this list or never put it in.
    std::vector<wScheduleV2*> open;

    void SetUp() override {
        FileTest_InScratchDir::SetUp();
        // mkdir fails if the directory is already there, so this also proves that the test begins
        // without files from another one.
        ASSERT_EQ(mkdir("Schedules", 0777), 0);
    }
    // The open schedules go first, before the base class does its own tear-down.
    void TearDown() override {
        for (wScheduleV2* s : open)
            wScheduleV2_Dispose(s);
        // The hooks are global and would carry over into the next test. Resetting them here also
        // covers a test that stopped at a failed ASSERT while a hook was set.
        g_File_Platform = {};
        g_wString_Platform = {nullptr};
        FileTest_InScratchDir::TearDown();
    }
    // Opens a schedule and hands its disposal to the fixture. The result may be null after a
    // refusal, so callers check it before use.
    wScheduleV2* Open(const char* id = UUID, const char* name = "Floor \"1\"", const char* const* outputs = OUTPUTS,
                      int expect = 0) {
        wScheduleV2* s = nullptr;
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_EQ(wScheduleV2_Initialize(nullptr, id, name, outputs, &s), expect);
        if (s) open.push_back(s);
        return s;
    }
    void Close(wScheduleV2* s) {
        // The entry is removed before the schedule is disposed of, so TearDown does not dispose of
        // it a second time. The pointer must have come from Open and still be in the list, as
        // erase() may not be given end().
        open.erase(std::find(open.begin(), open.end(), s));
        wScheduleV2_Dispose(s);
    }
    // Sends settings the way a caller would, as parsed JSON. The code tells three cases apart: 0
    // for a change, 1 for nothing changed and -2 for a refusal.
    int Apply(wScheduleV2* s, const std::string& json) {
        char error[128];
        _json_value* doc = wScheduleV2_ParseJSON(json.c_str(), json.size(), error);
        EXPECT_NE(doc, nullptr) << error;
        int rc = wScheduleV2_SetData(s, doc);
        wScheduleV2_FreeJSON(doc);
        return rc;
    }
    // The parsed document is freed as soon as the item is made, so the item cannot depend on it.
    // The returned pointer is for looking only: the schedule owns the item until
    // wScheduleV2_RemoveItem takes it out.
    wScheduleV2Item* Add(wScheduleV2* s, const std::string& json) {
        char error[128];
        _json_value* doc = wScheduleV2_ParseJSON(json.c_str(), json.size(), error);
        EXPECT_NE(doc, nullptr) << error;
        wScheduleV2Item* item = nullptr;
        EXPECT_EQ(wScheduleV2_CreateItem(s, doc, &item, false), 0);
        wScheduleV2_FreeJSON(doc);
        return item;
    }
    // One work pass at wall-clock local time `at` (the monotonic clock moves a second on).
    void PassAt(wScheduleV2* s, const char* at) {
        // The wall clock is set before the call because the pass reads it to decide which items
        // are active; it counts milliseconds, while Local gives seconds.
        SchedTestClock::wall = (uint64_t)Local(at) * 1000;
        // A full second is needed, since a call that comes only 999 ms after the last pass does
        // nothing.
        mono += 1000;
        SchedTestClock::mono = mono;
        wScheduleV2_Work(s, mono);
    }
};

// Gives an item with a single Monday window, starting from 2024-06-03, itself a Monday. The
// outputs argument is a JSON array written as text, such as ["Pump"], and goes in without quotes
// around it. There is no end date, so the item goes on week after week.
std::string Item(const char* id, const char* title, const char* outputs, const char* start, const char* end) {
    return std::string("{\"uuid\": \"") + id + "\", \"title\": \"" + title +
           "\", \"description\": \"\", \"startDate\": \"2024-06-03\", \"holidays\": \"ignore\", \"priority\": 0, "
           "\"outputs\": " + outputs + ", \"value\": {\"enabled\": false, \"value\": 0}, "
           "\"excludes\": {\"range\": [], \"event\": []}, \"repeat\": {\"type\": \"week\", \"every\": 1, "
           "\"days\": [\"mon\"], \"time\": [" + Window(start, end) + "], \"range\": []}}";
}

// These differ only in the last digit. They must differ, because a schedule keeps one item for
// each uuid.
constexpr char A[] = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr char B[] = "aaaaaaaa-0000-4000-8000-000000000002";
constexpr char C[] = "aaaaaaaa-0000-4000-8000-000000000003";

TEST_F(Schedules, FileIsByteExactAndReadsBackClean) {
    wScheduleV2* s = Open(UUID_UPPER); // any spelling names the same file
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->path, PATH);
    // No save has been asked for yet: opening a schedule that has no file writes one at once, with
    // default values and an empty item list.
    EXPECT_EQ(FileTest_Read(PATH),
              std::string("{\"version\":2,\"uuid\":\"") + UUID +
                  "\",\"name\":\"Floor \\\"1\\\"\",\"value\":{\"enabled\":false,\"unit\":\"\",\"max\":0.0000,"
                  "\"min\":0.0000},\"outputs\":[\"Pump\",\"Fan\",\"\",\"\",\"\",\"\",\"\",\"\"],\"items\":[]}");
    // The literal is split before "C" because a hexadecimal escape takes in every hex digit that
    // follows. Without the split, the C would become part of the escape.
    EXPECT_EQ(Apply(s, "{\"version\": 2, \"value\": {\"enabled\": true, \"unit\": \"\xc2\xb0" "C\", \"max\": 25, \"min\": 5.5}}"), 0);
    Add(s, Golden("item_once.txt"));
    Add(s, Golden("item_week.txt"));
    ASSERT_EQ(wScheduleV2_Save(s), 0);
    const std::string golden = Golden("schedule.json");
    EXPECT_EQ(FileTest_Read(PATH), golden);
    // The schedule is closed so that the next Open has to take its contents from the file and not
    // from memory.
    Close(s);

    s = Open();
    ASSERT_NE(s, nullptr);
    // Reading back the program's own output must leave nothing to save. A difference in formatting
    // would otherwise cause a rewrite on each start.
    EXPECT_FALSE(s->needSave);
    EXPECT_EQ(s->items.count, 2);
    // Each item has a flag of its own beside the schedule's, so all of them are looked at.
    for (LinkedList_Node* n = s->items.head; n; n = n->next)
        EXPECT_FALSE(((wScheduleV2Item*)n->item)->needSave);
    EXPECT_STREQ(s->unit.buffer, "\xc2\xb0" "C");
    EXPECT_DOUBLE_EQ(s->min, 5.5);
    EXPECT_EQ(FileTest_Read(PATH), golden);

    wString text;
    // The first size, 64, is smaller than the text to come, as the version and uuid alone take up
    // nearly that much. The string therefore has to grow while it is written.
    ASSERT_EQ(wString_Initialize(&text, 64), 0);
    ASSERT_EQ(wScheduleV2_GetData(s, false, &text), 0);
    // With false, the text has the settings but not the items. It equals the file up to the
    // "items" member, closed with a brace.
    EXPECT_EQ(std::string(text.buffer), golden.substr(0, golden.find(",\"items\":")) + "}");
    wString_Dispose(&text);
}

TEST_F(Schedules, OpeningAnExistingFile) {
    const std::string golden = Golden("schedule.json");
    // Changes the first match only and reports a missing one. Without that check, a golden file
    // that had changed would leave a row testing unaltered text and passing for the wrong reason.
    auto replace = [](std::string s, const std::string& from, const std::string& to) {
        size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? s : s.replace(at, from.size(), to);
    };
    const std::string itemsAt = ",\"items\":[";
    // Everything before the "items" member, without its closing brace. Adding "}" makes a complete
    // object that has no items.
    const std::string head = golden.substr(0, golden.find(itemsAt));
    // A read that yields nothing must not be taken for an empty file. An empty file is replaced by
    // a new one, which would here destroy a good schedule.
    auto failReads = [] {
        g_File_Platform.fread = [](void*, size_t, size_t, FILE*) -> size_t { return 0; };
    };
    // Each look at the clock moves it on by 30, so the time limit is passed after a few looks
    // without any real waiting.
    auto slowClock = [] {
        static uint32_t t = 0;
        g_wString_Platform.monotonic = [] { return t += 30; };
    };
    // The rule behind the rows: a text that cannot be read as a whole is refused with -2 and its
    // bytes stay as they are, while one that can be read but holds something unwanted, such as a
    // second item of one uuid, is opened and written anew without it.
    struct Row {
        const char* row;
        std::string content; // "\x01": no file
        std::function<void()> setup;
        int code;
        // Compared by bytes, so a rewrite that yields the same text also counts as untouched.
        bool untouched; // the file keeps its bytes
        int items;
        const char* name = "Floor \"1\""; // the schedule's name after opening
    } rows[] = {
        {"missing: a new file", "\x01", nullptr, 0, false, 0},
        {"empty: a new file", "", nullptr, 0, false, 0},
        {"clean: read, not rewritten", golden, nullptr, 0, true, 2},
        {"not JSON: refused", "{\"version\":2,", nullptr, -2, true, 0},
        {"not an object: refused", "[1,2]", nullptr, -2, true, 0},
        {"a newer version: refused", replace(golden, "\"version\":2", "\"version\":3"), nullptr, -2, true, 0},
        {"no version: version 2", replace(golden, "\"version\":2,", ""), nullptr, 0, true, 2},
        {"a read error: refused", golden, failReads, -2, true, 0},
        {"over the time limit: refused", golden, slowClock, -2, true, 0},
        {"another stored uuid: the file's name wins",
         replace(golden, UUID, "11111111-2222-4333-8444-555555555555"), nullptr, 0, false, 2},
        // (rewritten with the stored name: the same bytes)
        {"a different stored name replaces the given one", replace(golden, "Floor \\\"1\\\"", "Attic"), nullptr, 0,
         true, 2, "Attic"},
        {"no items array", head + "}", nullptr, 0, false, 0},
        {"an item without start date is dropped",
         replace(golden, itemsAt, itemsAt + "{\"uuid\":\"" + std::string(A) + "\",\"title\":\"x\"},"), nullptr, 0,
         false, 2},
        {"a second item of one uuid is dropped", replace(golden, itemsAt, itemsAt + Golden("item_once.txt") + ","),
         nullptr, 0, false, 2},
        // The entries of "items" are parsed one by one, the members around them last.
        {"members after items are read", replace(replace(golden, "\"name\":\"Floor \\\"1\\\"\",", ""), "}]}",
                                                 "}],\"name\":\"Attic\",\"note\":\"]}[,\"}"),
         nullptr, 0, false, 2, "Attic"},
        {"brackets, commas and quotes inside an item's strings",
         replace(golden, "\"title\": \"Boiler\"", "\"title\": \"B]o}i,l\\\"e\\\\\""), nullptr, 0, true, 2},
        {"an \"items\" nested before the top-level one",
         replace(golden, "\"value\":{", "\"value\":{\"items\":[1,{\"a\":\"]\"}],"), nullptr, 0, true, 2},
        {"a comma after the last item: read, as the whole text would be", replace(golden, "}]}", "},\r\n]}"),
         nullptr, 0, true, 2},
        {"two commas after the last item: refused", replace(golden, "}]}", "},,]}"), nullptr, -2, true, 0},
        {"items never closed: refused", golden.substr(0, golden.size() - 2), nullptr, -2, true, 0},
        {"a first top-level \"items\" that is no array hides the later one, as in a whole read",
         replace(golden, "\"outputs\":[", "\"items\":{},\"outputs\":["), nullptr, 0, false, 0},
        {"a NUL byte after an item: refused, as the whole text would be",
         replace(golden, "}]}", std::string("}\0\0]}", 5)), nullptr, -2, true, 0},
        {"a broken item: refused", replace(golden, "\"title\": \"Boiler\"", "\"title\" \"Boiler\""), nullptr,
         -2, true, 0},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.row);
        // Clears what the row before left, so that the "no file" row really starts without one. A
        // failure because nothing is there does not matter.
        remove(PATH);
        if (row.content != "\x01") FileTest_Write(PATH, row.content);
        // The hooks are set only after the row's file has been written, so they affect the opening
        // and not the preparation.
        if (row.setup) row.setup();
        wScheduleV2* s = nullptr;
        // Called directly and not through Open, since the expected code differs by row and each
        // schedule is disposed of at the end of its own row.
        EXPECT_EQ(wScheduleV2_Initialize(nullptr, UUID, "Floor \"1\"", OUTPUTS, &s), row.code);
        // Reset at once, so the failing read or the fast clock reaches neither the checks below
        // nor the next row.
        g_File_Platform = {};
        g_wString_Platform = {nullptr};
        const std::string now = FileTest_Read(PATH);
        if (row.untouched)
            EXPECT_EQ(now, row.content);
        else
            EXPECT_NE(now, row.content);
        // A refusal leaves the pointer null, and the bytes on disk have already been checked
        // above, so nothing more can be looked at.
        if (!s) continue;
        EXPECT_EQ(s->items.count, row.items);
        // Holds for every row that opens, including the one whose file stores another uuid: the
        // identity comes from the uuid asked for, which also gives the file its name.
        EXPECT_STREQ(s->uuid.text, UUID);
        // Where the contents had to be corrected, the rewrite has already happened during the
        // opening, so nothing is left to save.
        EXPECT_FALSE(s->needSave);
        EXPECT_STREQ(s->name.buffer, row.name);
        if (!row.untouched) {
            // The opening {"version":2, is 13 characters long, so the uuid member must start at
            // index 13, right behind it. This also shows that the corrected uuid was written.
            EXPECT_EQ(now.find("\"uuid\":\"" + std::string(UUID) + "\""), 13u);
        }
        wScheduleV2_Dispose(s);
    }
}

// A large file is read in bounded steps: until the last one the schedule
// shows no next item and its work pass does nothing but the next step.
TEST_F(Schedules, ALargeFileLoadsOverSeveralSteps) {
    constexpr int COUNT = 150;
    wScheduleV2* s = Open();
    ASSERT_NE(s, nullptr);
    for (int i = 0; i < COUNT; i++) {
        char id[40];
        // The 24 characters before the number and its 12 digits make the 36 of a uuid. With the
        // closing zero byte, 37 of the 40 bytes are used.
        snprintf(id, sizeof id, "aaaaaaaa-0000-4000-8000-%012d", i);
        Add(s, Item(id, "Many", "[\"Pump\"]", "00:00:00", "24:00:00"));
    }
    ASSERT_EQ(wScheduleV2_Save(s), 0);
    Close(s);
    const std::string file = FileTest_Read(PATH);

    // wScheduleV2_Begin returns while the schedule is still loading, where wScheduleV2_Initialize
    // gives a loaded one. This schedule is not in the fixture's list, so the test disposes of it
    // at its end.
    wScheduleV2* loading = nullptr;
    ASSERT_EQ(wScheduleV2_Begin(nullptr, UUID, "Floor \"1\"", OUTPUTS, &loading), 0);
    int steps = 0;
    bool partly = false; // some but not all items made after a step
    uint64_t at = mono;
    // The limit of 1000 ends the loop if loading never finishes, so a fault shows as a failed
    // check and not as a hang.
    while (loading->load == wScheduleV2_Loading && steps < 1000) {
        // Every item in the file covers the whole of Monday, the day the clock shows, so a pass
        // over items already made would find one at once. These checks would then fail.
        EXPECT_FALSE(loading->hasNext);
        EXPECT_EQ(loading->timeToNext, -1);
        EXPECT_EQ(loading->outputBits, 0);
        // Set if some step left a part of the items made. Without it, a load that made them all in
        // one step could go unnoticed.
        partly = partly || (loading->items.count > 0 && loading->items.count < COUNT);
        wScheduleV2_Work(loading, at += 1000); // each call one step
        steps++;
    }
    EXPECT_TRUE(partly);
    EXPECT_EQ(loading->load, wScheduleV2_Loaded);
    EXPECT_EQ(loading->items.count, COUNT);
    EXPECT_FALSE(loading->needSave);
    // The file read (1), "items" found (1), the entries in slices, the members around them (1).
    EXPECT_GE(steps, 3 + (int)(file.size() / wScheduleV2_LOAD_ITEM_SLICE));
    // Loading in steps must leave the file as it was, just like a load in one go.
    EXPECT_EQ(FileTest_Read(PATH), file);
    wScheduleV2_Dispose(loading);
}

// A pass over many items is spread over calls: the figures are those of one
// pass at the time of its first call, published by its last; an item removed
// meanwhile makes the next call start the pass over.
TEST_F(Schedules, AWorkPassOverManyItemsEndsOnALaterCall) {
    // Two full slices and ten items more, so a pass takes exactly three calls: one slice, another
    // slice, then the last ten.
    constexpr int COUNT = 2 * wScheduleV2_WORK_SLICE + 10;
    wScheduleV2* s = Open();
    ASSERT_NE(s, nullptr);
    for (int i = 0; i < COUNT; i++) {
        char id[40];
        snprintf(id, sizeof id, "aaaaaaaa-0000-4000-8000-%012d", i);
        // The last item starts first: the pass must reach the end to find it.
        Add(s, Item(id, i == COUNT - 1 ? "First" : "Later", i == COUNT - 1 ? "[\"Fan\"]" : "[\"Pump\"]",
                    i == COUNT - 1 ? "08:00:00" : "09:00:00", "10:00:00"));
    }
    wScheduleV2_Work(s, mono); // sets the pace
    // The first slice of the pass, which fixes its time at 08:30. Nothing is published yet, as the
    // checks below show, since the figures would cover only part of the items.
    PassAt(s, "2024-06-03 08:30:00");
    EXPECT_FALSE(s->hasNext);
    EXPECT_EQ(s->outputBits, 0);
    SchedTestClock::wall = (uint64_t)Local("2024-06-03 09:30:00") * 1000; // later calls keep the pass's time
    // The monotonic time is the same as in the call before. The wait of a second applies between
    // passes and not between the calls of one pass.
    wScheduleV2_Work(s, mono);
    EXPECT_FALSE(s->hasNext);
    wScheduleV2_Work(s, mono);
    ASSERT_TRUE(s->hasNext);
    EXPECT_STREQ(s->nextItem->title.buffer, "First");
    EXPECT_EQ(s->outputBits, 0x02); // Fan only: at 08:30 the Pump items have not started
    // 5400 seconds, counted from the pass's own 08:30. Had the last call used the wall clock of
    // 09:30, it would be 1800.
    EXPECT_EQ(s->timeToEnd, Local("2024-06-03 10:00:00") - Local("2024-06-03 08:30:00"));

    // A removal in the middle of a pass: it starts over with the time of the call after it.
    PassAt(s, "2024-06-03 09:30:00");
    // The first item lies in the slice already worked through, so its removal shifts the position
    // at which the pass would go on.
    wScheduleV2Item* gone = (wScheduleV2Item*)LinkedList_GetFirst(&s->items);
    ASSERT_EQ(wScheduleV2_RemoveItem(s, gone, false), 0);
    // wScheduleV2_RemoveItem only takes the item out of the schedule. From then on it belongs to
    // the caller, who must dispose of it.
    wScheduleV2Item_Dispose(gone);
    // One item fewer still leaves two slices and nine items, so the pass that starts over needs
    // three calls again.
    for (int call = 0; call < 3; call++)
        wScheduleV2_Work(s, mono);
    EXPECT_TRUE(s->hasNext);
    // At 09:30 the "Later" items on Pump have started too, so both bits are set, unlike in the
    // first pass.
    EXPECT_EQ(s->outputBits, 0x03);
}

TEST_F(Schedules, ARewriteCutShortLeavesNothingBehindOnTheNextOpen) {
    const std::string golden = Golden("schedule.json");
    FileTest_Write(PATH, golden);
    // The part-written file lies beside the real one under a name of its own, so the schedule file
    // is whole whenever a save is cut short.
    FileTest_Write(std::string(PATH) + ".~tmp", golden.substr(0, 100)); // a kill during a save
    wScheduleV2* s = Open();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->items.count, 2);
    // Opening removes the leftover, and it is never read in place of the real file: both items are
    // there and the bytes are unchanged.
    EXPECT_FALSE(FileTest_Exists(std::string(PATH) + ".~tmp"));
    EXPECT_EQ(FileTest_Read(PATH), golden);
}

TEST_F(Schedules, WorkPassOutputsNextItemAndEventLines) {
    // "pump" at index 2 differs from "Pump" only in its case. Names are compared exactly, so bit 2
    // must stay off throughout.
    const char* const outputs[8] = {"Pump", "Fan", "pump", "", "", "", "", ""};
    wScheduleV2* s = Open(UUID, "Plant", outputs);
    ASSERT_NE(s, nullptr);
    // A and B share a start and an output but end an hour apart, and C overlaps both on another
    // output. Each pass below thus changes one thing at a time.
    Add(s, Item(A, "A", "[\"Pump\"]", "08:00:00", "09:00:00"));
    Add(s, Item(B, "B", "[\"Pump\"]", "08:00:00", "10:00:00"));
    Add(s, Item(C, "C", "[\"Fan\"]", "08:30:00", "10:30:00"));

    // No items worked yet: the first call only arms the pass.
    wScheduleV2_Work(s, mono);
    EXPECT_FALSE(s->hasNext);
    EXPECT_EQ(s->timeToNext, -1);
    EXPECT_FALSE(FileTest_Exists(EVENTS));

    PassAt(s, "2024-06-03 07:59:59");
    EXPECT_TRUE(s->hasNext);
    EXPECT_FALSE(s->active);
    EXPECT_STREQ(s->nextItem->title.buffer, "A"); // equal starts: the first stays
    EXPECT_EQ(s->timeToNext, 1);
    // From 07:59:59 to the end of A at 09:00:00 are 3601 seconds: the time to the end counts from
    // now, also when the occurrence has not yet begun.
    EXPECT_EQ(s->timeToEnd, 3601);
    EXPECT_EQ(s->outputBits, 0);
    EXPECT_FALSE(s->needSave); // the items were saved on the first pass

    // An occurrence is active from its first second, so the time to the next is 0 and not the time
    // to the one after.
    PassAt(s, "2024-06-03 08:00:00");
    EXPECT_TRUE(s->active);
    EXPECT_EQ(s->timeToNext, 0);
    EXPECT_EQ(s->outputBits, 0x01); // Pump; "pump" matches nothing
    const uint32_t at8 = (uint32_t)Local("2024-06-03 08:00:00");
    // One line for each item that changed state, in the order of the items: a leading 1, the
    // pass's time in seconds, the event and the item's uuid, ended by CR and LF. Nothing was
    // written at 07:59:59, since no state had changed.
    EXPECT_EQ(FileTest_Read(EVENTS), "1," + std::to_string(at8) + ",itemActivated," + A + "\r\n1," +
                                         std::to_string(at8) + ",itemActivated," + B + "\r\n");

    // Calls within the second do nothing.
    SchedTestClock::wall = (uint64_t)Local("2024-06-03 08:45:00") * 1000;
    wScheduleV2_Work(s, mono + 999);
    // At 08:45 C is active as well, so a pass would have given 0x03. The unchanged 0x01 shows that
    // the call did no work.
    EXPECT_EQ(s->outputBits, 0x01);

    PassAt(s, "2024-06-03 09:00:00"); // A is over, B still holds Pump
    // Bits are gathered over all active items. The end of A must not switch off Pump while B still
    // needs it, and C has added Fan.
    EXPECT_EQ(s->outputBits, 0x03);
    // B began at 08:00 and C at 08:30, so B comes first now that A has moved on to the next
    // Monday.
    EXPECT_STREQ(s->nextItem->title.buffer, "B");
    EXPECT_TRUE(s->active);
    EXPECT_EQ(s->timeToEnd, 3600);
    EXPECT_NE(FileTest_Read(EVENTS).find(std::string("itemUnactivated,") + A), std::string::npos);

    PassAt(s, "2024-06-03 10:00:00");
    EXPECT_EQ(s->outputBits, 0x02); // only Fan
    EXPECT_STREQ(s->nextItem->title.buffer, "C");

    PassAt(s, "2024-06-03 10:30:00");
    EXPECT_EQ(s->outputBits, 0x00);
    EXPECT_TRUE(s->hasNext);
    EXPECT_FALSE(s->active);
    // C stays the next item for this pass (A was compared before C moved on);
    // the next pass finds A first.
    EXPECT_STREQ(LocalText(s->nextItem->currentStart.epoch).c_str(), "2024-06-10 08:30:00");
    PassAt(s, "2024-06-03 10:30:01");
    EXPECT_STREQ(s->nextItem->title.buffer, "A");
    // That is 6 days, 21 hours, 29 minutes and 59 seconds, or 595799 seconds. The zone does not
    // change its clocks in June, so the difference equals the local one.
    EXPECT_EQ(s->timeToNext, Local("2024-06-10 08:00:00") - Local("2024-06-03 10:30:01"));
}

// The event file stays bounded: past its limit it is rewritten with its
// newest whole lines, in order, the newest last; a short file is left as
// appended.
TEST_F(Schedules, TheEventFileKeepsItsNewestLinesWithinItsBound) {
    wScheduleV2* s = Open();
    ASSERT_NE(s, nullptr);
    wScheduleV2Item* item = Add(s, Item(A, "A", "[\"Pump\"]", "08:00:00", "09:00:00"));
    ASSERT_NE(item, nullptr);
    // The short run shows that nothing is cut too early, and the long one writes about 396000
    // bytes, at 65 or 67 for each line, to bring the limit into play.
    struct Row {
        const char* what;
        int events;
    } rows[] = {
        {"control: a few events", 10},
        {"many events", 6000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The runs share one file name, so the lines of the first must go before the second is
        // counted.
        unlink(EVENTS);
        const uint32_t first = 1700000000;
        size_t largest = 0;
        for (int i = 0; i < row.events; i++) {
            // One event a second gives each line a time of its own, which makes a lost, doubled or
            // misplaced line visible.
            SchedTestClock::wall = (uint64_t)(first + i) * 1000;
            // Code 3 is written as itemActivated and code 4 as itemUnactivated. Taking them in
            // turn lets the event name be checked from the time alone.
            ASSERT_EQ(wScheduleV2_WriteEvent(s, item, i % 2 ? 4 : 3), 0);
            // Measured after every event, since a file that grew too large and was cut by a later
            // call would look right at the end.
            largest = std::max(largest, FileTest_Read(EVENTS).size());
        }
        // The 128 bytes allow for the line just appended, which has 67 at most here.
        EXPECT_LE(largest, wScheduleV2_EVENTS_MAX_BYTES + 128);
        const std::string text = FileTest_Read(EVENTS);
        std::vector<uint32_t> times;
        // The loop has no step of its own: the position moves past each line's CR and LF at the
        // end of the body.
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find("\r\n", at);
            ASSERT_NE(end, std::string::npos) << "every line whole";
            const std::string line = text.substr(at, end - at);
            // Skips the leading "1,"; the conversion then stops at the comma after the time.
            const uint32_t t = (uint32_t)std::stoul(line.substr(2));
            const char* event = (t - first) % 2 ? "itemUnactivated" : "itemActivated";
            ASSERT_EQ(line, "1," + std::to_string(t) + "," + event + "," + A);
            times.push_back(t);
            at = end + 2;
        }
        ASSERT_FALSE(times.empty());
        EXPECT_EQ(times.back(), first + row.events - 1) << "the newest last";
        // Starts at the second entry because each is compared with the one before. Old lines may
        // go only from the front, so the times left must rise by exactly one.
        for (size_t i = 1; i < times.size(); i++)
            ASSERT_EQ(times[i], times[i - 1] + 1) << "consecutive, nothing lost in between";
        if (row.events == 10) {
            EXPECT_EQ(times.size(), 10u);
        } else {
            // A cut falls on a line's end and not on an exact size, so slightly less than the
            // amount to keep is allowed.
            EXPECT_GE(text.size(), wScheduleV2_EVENTS_KEEP_BYTES - 128) << "at least the newest lines kept";
        }
    }
}

TEST_F(Schedules, DisabledKeepsTheOutputBitsButHasNoNext) {
    wScheduleV2* s = Open();
    ASSERT_NE(s, nullptr);
    Add(s, Item(A, "A", "[\"Fan\"]", "08:00:00", "09:00:00"));
    wScheduleV2_Work(s, mono);
    PassAt(s, "2024-06-03 08:10:00");
    ASSERT_EQ(s->outputBits, 0x02);
    s->disabled = true;
    // The window ended at 09:00, so a pass over the items would switch Fan off. The bit stays
    // because a disabled schedule leaves its outputs as they were, while the figures about the
    // next item are cleared.
    PassAt(s, "2024-06-03 10:00:00");
    EXPECT_EQ(s->outputBits, 0x02);
    EXPECT_FALSE(s->hasNext);
    EXPECT_FALSE(s->active);
    EXPECT_EQ(s->nextItem, nullptr);
    EXPECT_EQ(s->timeToNext, -1);
    EXPECT_EQ(s->timeToEnd, -1);
    s->disabled = false;
    // Enabling takes effect with the next pass, which works out the bits from the items again and
    // drops the stale Fan.
    PassAt(s, "2024-06-03 10:00:01");
    EXPECT_EQ(s->outputBits, 0x00);
    EXPECT_TRUE(s->hasNext);
}

TEST_F(Schedules, AnEndedItemIsRecordedRemovedAndTheFileRewritten) {
    wScheduleV2* s = Open();
    ASSERT_NE(s, nullptr);
    std::string past = Item(A, "A", "[\"Pump\"]", "08:00:00", "09:00:00");
    // The item text has no end date, so one is put in before a known member, with its own trailing
    // comma to keep the JSON valid. It equals the start date and is exclusive, so no occurrence
    // can follow.
    past.insert(past.find("\"holidays\""), "\"endDate\": \"2024-06-03\", ");
    Add(s, past);
    wScheduleV2_Work(s, mono);
    PassAt(s, "2024-06-03 12:00:00");
    EXPECT_EQ(s->items.count, 0);
    EXPECT_FALSE(s->hasNext);
    EXPECT_EQ(s->outputBits, 0);
    // The end is the only event recorded: the item was never active, so no activation line comes
    // before it.
    EXPECT_EQ(FileTest_Read(EVENTS), "1," + std::to_string(Local("2024-06-03 12:00:00")) + ",itemEnded," + A + "\r\n");
    // The pass itself wrote the file without the item. Left there, it would be read and ended
    // again at the next start.
    EXPECT_NE(FileTest_Read(PATH).find("\"items\":[]"), std::string::npos);
}

// Items without a proved end (their search runs past its days, a night
// window, a window ending 24:00:00) stay in the record and in the file.
TEST_F(Schedules, ItemsWithoutAProvedEndAreKept) {
    wScheduleV2* s = Open();
    ASSERT_NE(s, nullptr);
    constexpr char D[] = "aaaaaaaa-0000-4000-8000-000000000004";
    // WeekItem gives every item the same uuid, and a schedule keeps only one of each, so its 36
    // characters are exchanged for the id given.
    auto week = [](const char* id, const char* times, const char* ranges) {
        std::string json = WeekItem("[\"all\"]", times, ranges, "", "2024-06-03");
        return json.replace(json.find("11111111-2222-4333-8444-555555555555"), 36, id);
    };
    Add(s, week(A, ("[" + Window("08:00:00", "09:00:00") + "]").c_str(), "[{\"start\": \"jun,3\", \"end\": \"jun,4\"}]"));
    Add(s, week(B, ("[" + Window("22:00:00", "06:00:00") + "]").c_str(), "[]"));
    Add(s, week(C, ("[" + Window("20:00:00", "24:00:00") + "]").c_str(), "[]"));
    Add(s, Item(D, "D", "[\"Pump\"]", "08:00:00", "09:00:00")); // control: next Monday
    wScheduleV2_Work(s, mono);
    // At noon the window of A is over and its next one is a year away, which is where a search
    // limited to near days would wrongly report an end.
    PassAt(s, "2024-06-03 12:00:00");
    PassAt(s, "2024-06-03 21:00:00");
    EXPECT_EQ(s->items.count, 4);
    EXPECT_EQ(FileTest_Read(EVENTS).find("itemEnded"), std::string::npos);
    const std::string file = FileTest_Read(PATH);
    for (const char* id : {A, B, C, D})
        EXPECT_NE(file.find(id), std::string::npos) << id;
    wScheduleV2Item* yearly = nullptr;
    ASSERT_EQ(wScheduleV2_GetItem(s, A, &yearly), 0);
    // The range names only 3 June, so after that day's window the next occurrence is the same date
    // one year later.
    EXPECT_EQ(LocalText(yearly->currentStart.epoch), "2025-06-03 08:00:00");
    // At 21:00 only C is running: A and D ended at 09:00 and B does not start until 22:00.
    EXPECT_EQ(s->outputBits, 0x01); // the 24:00:00 window is on, naming Pump
}

TEST_F(Schedules, AFailedSaveIsRetriedOnTheNextPass) {
    wScheduleV2* s = Open();
    ASSERT_NE(s, nullptr);
    const std::string before = FileTest_Read(PATH);
    // The rename is what puts the finished new file in place of the old one. With it failing, the
    // old contents must survive in full.
    g_File_Platform.rename = [](const char*, const char*) { return -1; };
    Add(s, Item(A, "A", "[\"Pump\"]", "08:00:00", "09:00:00"));
    EXPECT_EQ(wScheduleV2_Save(s), 0); // handed to the writer, which fails it
    EXPECT_FALSE(s->needSave);
    // Waits until the writer has finished, so the outcome is known before it is asked for. Without
    // it the result would depend on timing.
    WriteBack_Drain();
    // Returns 0 although the save failed, because the code only tells that an outcome was
    // collected. The outcome itself is in saveOutcome.
    EXPECT_EQ(wScheduleV2_PollSave(s), 0);
    EXPECT_EQ(s->saveOutcome, -1);
    EXPECT_TRUE(s->needSave); // the failure marks it again
    wScheduleV2_Work(s, mono);
    // The pass finds the flag set and tries again without being told to. The hook is still in
    // place, so this attempt fails as well.
    PassAt(s, "2024-06-03 07:59:59");
    WriteBack_Drain();
    wScheduleV2_PollSave(s);
    EXPECT_TRUE(s->needSave);
    // The item is marked again along with the schedule, so its change is not taken as stored.
    EXPECT_TRUE(((wScheduleV2Item*)s->items.head->item)->needSave);
    EXPECT_EQ(FileTest_Read(PATH), before);
    // A null hook brings back the ordinary rename, and the next pass then succeeds.
    g_File_Platform.rename = nullptr;
    PassAt(s, "2024-06-03 08:00:00");
    WriteBack_Drain();
    EXPECT_EQ(wScheduleV2_PollSave(s), 0);
    EXPECT_EQ(s->saveOutcome, 0);
    EXPECT_FALSE(s->needSave);
    EXPECT_NE(FileTest_Read(PATH).find(A), std::string::npos);
}

TEST_F(Schedules, SettingsWrites) {
    wScheduleV2* s = Open();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(Apply(s, "{\"version\": 2, \"value\": {\"max\": 30, \"min\": 10}}"), 0);
    // The rows run in order on one schedule, so each expects what the earlier ones left behind.
    // The fourth repeats the third word for word and gets 1 because the minimum is already 1.
    struct Row {
        const char* json;
        int code;
        double max, min;
        const char* name;
    } rows[] = {
        {"{\"value\": {\"min\": 1}}", -2, 30, 10, "Floor \"1\""},                   // no version
        {"{\"version\": 1, \"name\": \"X\"}", -2, 30, 10, "Floor \"1\""},          // another version
        {"{\"version\": 2, \"value\": {\"min\": 1}}", 0, 30, 1, "Floor \"1\""},    // only min
        {"{\"version\": 2, \"value\": {\"min\": 1}}", 1, 30, 1, "Floor \"1\""},    // nothing changed
        {"{\"version\": \"2\", \"name\": \"Attic\"}", 0, 30, 1, "Attic"},          // read the json_extend way
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        EXPECT_EQ(Apply(s, row.json), row.code);
        // All values are checked after each row, so a refusal that applied a part of its settings,
        // or a change that reset a member it did not name, is caught.
        EXPECT_DOUBLE_EQ(s->max, row.max);
        EXPECT_DOUBLE_EQ(s->min, row.min);
        EXPECT_STREQ(s->name.buffer, row.name);
    }
    // The changes are in the file without a separate call to save.
    EXPECT_NE(FileTest_Read(PATH).find("\"name\":\"Attic\""), std::string::npos);
    EXPECT_NE(FileTest_Read(PATH).find("\"min\":1.0000"), std::string::npos);
}

TEST_F(Schedules, NamesAndOutputsAreCutNeverOverrun) {
    // Longer than the 32 characters that a name keeps, so the stored one must be cut and still be
    // closed properly.
    const std::string longName(40, 'x');
    // A null entry is allowed and becomes an empty name. It does not end the list, as "Fan" behind
    // it must keep its place at index 2.
    const char* const outputs[8] = {longName.c_str(), nullptr, "Fan", "", "", "", "", ""};
    wScheduleV2* s = Open(nullptr, nullptr, outputs); // no uuid: a random one; no name: the default
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(uuid_Validate(s->uuid.text));
    EXPECT_STREQ(s->name.buffer, "New schedule");
    EXPECT_EQ(std::string(s->outputs[0].name), std::string(32, 'x'));
    EXPECT_STREQ(s->outputs[1].name, "");
    EXPECT_STREQ(s->outputs[2].name, "Fan");
    // The uuid is random here, so the path has to come from the schedule and not from the constant
    // PATH.
    EXPECT_TRUE(FileTest_Exists(s->path));
}

} // namespace
