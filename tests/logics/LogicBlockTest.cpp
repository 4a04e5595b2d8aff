// Block framework: the type registry, loading a block, constants, the
// double-to-integer conversion, the pass with its divider, and block storage
// with its delayed flush.
#include "FileTestHelpers.h"
#include "LogicBlockRig.h"

#include "Libs/jansson.h"
#include "logics/Logic.h"
#include "logics/LogicBlockTypes.h"

#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr char AND_BLOCK[] = R"({"type": 201})";

// Work is a plain function pointer, so the recorder has no test object to write to and collects
// ticks here. The list outlives a single run: clear it before each use, or ticks of an earlier rig
// are compared too.
std::vector<int32_t> g_ticks;
void RecordTick(void*, int32_t tick, double) {
    g_ticks.push_back(tick);
}

// Counts occurrences of the needle rather than lines, moving on by one character after each hit.
// The result equals a number of lines only while the needle stands at most once in a line, as the
// log prefixes counted below do.
int CountLines(const std::string& text, const char* needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}

} // namespace

TEST(LogicBlockTypes, EveryRowIsFoundAndNothingElse) {
    uint32_t rows = 0;
    // The walk ends at the first null row, so the index left in rows is also the table's length
    // and is compared with LOGICBLOCK_TYPE_COUNT. Comparing row pointers, not just type numbers,
    // also catches two rows with one type: a lookup can return only one of them, so the other
    // fails.
    for (const LogicBlock_Type* row; (row = LogicBlock_TypeAt(rows)); rows++) {
        EXPECT_EQ(LogicBlock_FindType(row->type), row) << row->name;
    }
    EXPECT_EQ(rows, LOGICBLOCK_TYPE_COUNT);
    // None of these numbers may have a row. A lookup that fell back to a neighbouring row instead
    // of null would show up here.
    for (uint32_t type : {1u, 8u, 200u, 605u, 1002u, 1602u, 0xFFFFFFFFu})
        EXPECT_EQ(LogicBlock_FindType(type), nullptr) << type;
    EXPECT_STREQ(LogicBlock_FindType(309)->name, "16Bitstate");
    EXPECT_STREQ(LogicBlock_FindType(1112)->name, "wComDataLink");
}

// Blocks that are refused leave the rest of the application loading; each
// block gives one INF line.
TEST(LogicBlockLoad, RefusedBlocksAreLeftOut) {
    LogicBlockRig rig;
    // Only ids 3 and 14 are complete. The others each break one rule: a refused type number, a
    // missing id, type or uuid, an id or type given as a string, a uuid that is a path, all zeros
    // or has a tail, and one entry that is no object at all.
    const char* doc = R"({"version": 3, "id": "6f1d3c2a-1b2c-4d3e-8f40-5a6b7c8d9e01", "block": [
        {"id": 1, "type": 1,    "uuid": "6f1d3c2a-1b2c-4d3e-8f40-5a6b7c8d0001"},
        {"id": 2, "type": 605,  "uuid": "6f1d3c2a-1b2c-4d3e-8f40-5a6b7c8d0002"},
        {"id": 3, "type": 201,  "uuid": "6f1d3c2a-1b2c-4d3e-8f40-5a6b7c8d0003"},
        {         "type": 201,  "uuid": "6f1d3c2a-1b2c-4d3e-8f40-5a6b7c8d0004"},
        {"id": 5,               "uuid": "6f1d3c2a-1b2c-4d3e-8f40-5a6b7c8d0005"},
        {"id": 6, "type": 201},
        {"id": 7, "type": 201,  "uuid": "../config"},
        {"id": 8, "type": 201,  "uuid": "00000000-0000-0000-0000-000000000000"},
        {"id": 9, "type": 201,  "uuid": "6f1d3c2a-1b2c-4d3e-8f40-5a6b7c8d0009/x"},
        {"id": "10", "type": 201, "uuid": "6f1d3c2a-1b2c-4d3e-8f40-5a6b7c8d0010"},
        {"id": 11, "type": "201", "uuid": "6f1d3c2a-1b2c-4d3e-8f40-5a6b7c8d0011"},
        {"id": 12, "type": 1113, "uuid": "6f1d3c2a-1b2c-4d3e-8f40-5a6b7c8d0012"},
        "not an object",
        {"id": 14, "type": 204, "uuid": "6F1D3C2A-1B2C-4D3E-8F40-5A6B7C8D0014"}
    ]})";
    ASSERT_EQ(rig.LoadDocument(doc), 0);
    ASSERT_EQ(rig.logic->blocks.count, 2);
    EXPECT_EQ(Logic_GetBlock(rig.logic, 3)->type, 201u);
    LogicBlock* last = Logic_GetBlock(rig.logic, 14);
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(last->uuid.text, "6f1d3c2a-1b2c-4d3e-8f40-5a6b7c8d0014"); // canonical text names its file
    EXPECT_TRUE(rig.log.contains("Failed to load block type #1 as blockID #1 into 0x"));
    EXPECT_TRUE(rig.log.contains("Failed to load block type #605 as blockID #2 into"));
    EXPECT_TRUE(rig.log.contains("Loaded block type #201 as blockID #3 into"));
    EXPECT_TRUE(rig.log.contains("Failed to load block type #1113 as blockID #12"));
    // This needle is part of both the loaded and the failed message, so it counts one line for
    // each of the 14 array entries, the bare string included. The next check takes out the 12
    // failures, which leaves the two blocks counted above.
    EXPECT_EQ(CountLines(rig.log.text, "block type #"), 14);
    EXPECT_EQ(CountLines(rig.log.text, "Failed to load block type #"), 12);
}

TEST(LogicBlockConstants, PersistentComesFirst) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(R"({"type": 201, "persistent": {"A": 5, "B": true},
                           "constant": {"A": 4, "C": "text"}})"),
              0);
    json_t* value = nullptr;
    // The result names the source: 2 for "persistent", 1 for "constant", 0 for neither. A is in
    // both objects, so reading 5 and not 4 shows which one wins.
    EXPECT_EQ(LogicBlock_GetConstant(rig.block, "A", &value), 2);
    EXPECT_EQ(jansson_integer_value(value), 5);
    EXPECT_EQ(LogicBlock_GetConstant(rig.block, "C", &value), 1);
    EXPECT_STREQ(jansson_string_value(value), "text");
    // The pointer still holds the value of C from the call before. It is cleared first so that the
    // null check says something about the lookup of D.
    value = nullptr;
    EXPECT_EQ(LogicBlock_GetConstant(rig.block, "D", &value), 0);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(LogicBlock_GetConstant(rig.block, "a", nullptr), 0); // names are case-sensitive
}

// One row per (accessor, JSON value): the result and the value read (the
// destination keeps its default, 99, when refused).
TEST(LogicBlockConstants, TypedAccessorsConvert) {
    // ENUM takes two routes. A JSON real is truncated and held in range, so 7.9 gives 7, -3.5
    // gives 0 and 1e12 gives 4294967295. A JSON integer keeps its low 32 bits, so 4294967301,
    // which is 4294967296 + 5, gives 5. BOOL means greater than zero: 0.5 is true, -3 is false.
    // WLDEC also takes a string, if the whole text is a finite number.
    struct Row {
        const char* accessor;
        const char* json;
        int result;
        double value;
    } rows[] = {
        {"WLDEC", "\"42\"", 1, 42},     {"WLDEC", "42", 1, 42},          {"WLDEC", "42.0", 1, 42},
        {"WLDEC", "\"-1.5e2\"", 1, -150}, {"WLDEC", "\"42 W\"", 0, 99},  {"WLDEC", "\"\"", 0, 99},
        {"WLDEC", "\"nan\"", 0, 99},    {"WLDEC", "\"1e999\"", 0, 99},   {"WLDEC", "true", 0, 99},
        {"WLDEC", "null", 0, 99},       {"BOOL", "0.5", 1, 1},           {"BOOL", "-3", 1, 0},
        {"BOOL", "true", 1, 1},         {"BOOL", "false", 1, 0},         {"BOOL", "0", 1, 0},
        {"BOOL", "\"true\"", 0, 99},    {"ENUM", "7", 1, 7},             {"ENUM", "7.9", 1, 7},
        {"ENUM", "-3.5", 1, 0},         {"ENUM", "1e12", 1, 4294967295.0}, {"ENUM", "4294967301", 1, 5},
        {"ENUM", "\"7\"", 0, 99},       {"STRING", "\"abc\"", 1, 1},     {"STRING", "5", 0, 99},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.accessor) + " " + row.json);
        LogicBlockRig rig;
        // The row's text goes into the document unquoted, so a row that wants a JSON string has to
        // bring its own quotation marks.
        ASSERT_EQ(rig.Load(std::string(R"({"type": 201, "constant": {"X": )") + row.json + "}}"), 0);
        double got = 99;
        int rc = -9;
        if (!strcmp(row.accessor, "WLDEC")) {
            rc = LogicBlock_GetConstant_WLDEC(rig.block, "X", &got);
        } else if (!strcmp(row.accessor, "BOOL")) {
            // Each branch gives the accessor a destination of its real type, preset to 99, and
            // copies it to the double afterwards. A refused value therefore arrives as 99 whatever
            // the accessor. A double holds each uint8_t and uint32_t exactly, so the comparison at
            // the end loses nothing.
            uint8_t b = 99;
            rc = LogicBlock_GetConstant_BOOL(rig.block, "X", &b);
            got = b;
        } else if (!strcmp(row.accessor, "ENUM")) {
            uint32_t e = 99;
            rc = LogicBlock_GetConstant_ENUM(rig.block, "X", &e);
            got = e;
        } else {
            const char* s = nullptr;
            rc = LogicBlock_GetConstant_STRING(rig.block, "X", &s);
            // A text can't go into the numeric column, so it is folded into a number: 1 for "abc",
            // 0 for another text, 99 when the pointer was left null.
            got = s ? (strcmp(s, "abc") == 0) : 99;
        }
        EXPECT_EQ(rc, row.result);
        EXPECT_EQ(got, row.value);
    }
}

TEST(LogicBlockNumbers, ToIntegerTruncatesAndSaturates) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The fraction is dropped before the range counts, so what fits in 32 bits is everything
    // strictly between -2147483649 and 2147483648. 2147483647.9 still fits as INT32_MAX, while
    // 2147483648.0 gives the same number but reports false. NaN has no nearest bound and becomes
    // 0.
    struct Row {
        double in;
        int32_t out;
        bool fits;
    } rows32[] = {
        {1.9, 1, true},           {-1.9, -1, true},          {2147483647.9, INT32_MAX, true},
        {2147483648.0, INT32_MAX, false}, {-2147483648.9, INT32_MIN, true}, {-2147483649.0, INT32_MIN, false},
        {inf, INT32_MAX, false},  {-inf, INT32_MIN, false},  {nan, 0, false},
    };
    for (const Row& row : rows32) {
        // The odd start value shows that the destination is written even when the conversion
        // reports false.
        int32_t out = 12345;
        EXPECT_EQ(LogicBlock_ToInteger(row.in, &out), row.fits) << row.in;
        EXPECT_EQ(out, row.out) << row.in;
    }
    uint32_t u = 7;
    // For unsigned types the lower limit is above -1, not at 0: -0.5 truncates to 0 and fits, -1.0
    // is held at 0 and reported.
    EXPECT_TRUE(LogicBlock_ToInteger(-0.5, &u));
    EXPECT_EQ(u, 0u);
    EXPECT_FALSE(LogicBlock_ToInteger(-1.0, &u));
    EXPECT_EQ(u, 0u);
    EXPECT_FALSE(LogicBlock_ToInteger(4294967296.0, &u));
    EXPECT_EQ(u, UINT32_MAX);
    uint64_t u64 = 0;
    // UINT64_MAX has no exact double; converting it rounds up to 2^64. A range check for 64 bits
    // must therefore refuse 2^64 itself, and the largest value it may let through is 2^64 - 2048,
    // tested below.
    EXPECT_FALSE(LogicBlock_ToInteger(1e30, &u64));
    EXPECT_EQ(u64, UINT64_MAX);
    EXPECT_TRUE(LogicBlock_ToInteger(18446744073709549568.0, &u64)); // the largest double below 2^64
    int64_t i64 = 0;
    // 9.3e18 lies just outside the signed 64-bit range, whose bounds are near 9.22e18 on either
    // side.
    EXPECT_FALSE(LogicBlock_ToInteger(9.3e18, &i64));
    EXPECT_EQ(i64, INT64_MAX);
    EXPECT_FALSE(LogicBlock_ToInteger(-9.3e18, &i64));
    EXPECT_EQ(i64, INT64_MIN);
    uint8_t b = 0;
    EXPECT_FALSE(LogicBlock_ToInteger(256.0, &b));
    EXPECT_EQ(b, 255);
}

// Divider 2 lets Work run on ticks 2, 4, 6 only; divider 0 on every pass.
TEST(LogicBlockWork, DividerHoldsWorkBack) {
    // A positive number is a pass on which the application ticks, -1 a pass between two ticks.
    // With divider 2 the ticks 1, 3 and 5 are dropped, and so are the -1 passes; with divider 0
    // the list comes back unchanged.
    const int32_t passes[] = {1, -1, -1, 2, -1, 3, 4, -1, 5, 6, -1};
    for (int32_t divider : {2, 0}) {
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(AND_BLOCK), 0);
        // Work is replaced after the load, on the loaded block. The divider is applied by the
        // caller of Work, so the recorder sees just the passes that were let through.
        rig.block->Work = RecordTick;
        rig.block->divider = divider;
        g_ticks.clear();
        double now = 100;
        for (int32_t tick : passes) rig.Work(tick, now += 0.02);
        if (divider == 2)
            EXPECT_EQ(g_ticks, (std::vector<int32_t>{2, 4, 6}));
        else
            EXPECT_EQ(g_ticks, std::vector<int32_t>(std::begin(passes), std::end(passes)));
    }
}

// Each test gets its own rig with one freshly loaded block. If the load fails, the fatal assertion
// in SetUp keeps the test body from running on a null block.
struct LogicBlockStorage : ::testing::Test {
    LogicBlockRig rig;
    void SetUp() override { ASSERT_EQ(rig.Load(AND_BLOCK), 0); }
};

// A flush-now store is written on the next pass; an interval store on the
// first pass at or after the next flush time (60 s after the last write).
TEST_F(LogicBlockStorage, FlushNowAndInterval) {
    // The last argument asks for a flush on the next pass; 0 leaves the change to the interval.
    // Either way the store itself touches memory only, which is why the file text is still empty
    // before the first pass.
    ASSERT_EQ(LogicBlock_SetStorage_Bool(rig.block, "output", 1, 0), 0);
    EXPECT_EQ(rig.StorageText(), "");
    rig.Work(-1, 10.0); // next flush starts at 0: the first change goes out at once
    EXPECT_EQ(rig.StorageText(), "{\n\t\"output\": true\n}");
    EXPECT_EQ(rig.block->dirty, 0);

    // The last write was at 10.0, so this change is due at 70.0: the pass at 69.99 must leave the
    // old text and the one at 70.0 must replace it.
    ASSERT_EQ(LogicBlock_SetStorage_Bool(rig.block, "output", 0, 0), 0);
    rig.Work(-1, 69.99);
    EXPECT_EQ(rig.StorageText(), "{\n\t\"output\": true\n}");
    rig.Work(-1, 70.0);
    EXPECT_EQ(rig.StorageText(), "{\n\t\"output\": false\n}");

    ASSERT_EQ(LogicBlock_SetStorageValue(rig.block, "n", jansson_integer(3), 1), 0);
    rig.Work(-1, 70.02);
    // The file is written as a whole object, in the order in which the names were first stored, so
    // "output" comes along although only "n" changed.
    EXPECT_EQ(rig.StorageText(), "{\n\t\"output\": false,\n\t\"n\": 3\n}");
    EXPECT_EQ(rig.block->flushNow, 0);
}

// A failed write keeps both flags: flush now is retried on the next pass, an
// interval flush after the next interval.
TEST_F(LogicBlockStorage, FailedWriteIsRetried) {
    std::string storage = rig.dir + "/storage";
    // rmdir succeeds only on an empty directory, so this also shows that nothing was written
    // before. With the directory gone the write fails even for root, which permission bits would
    // not ensure.
    ASSERT_EQ(rmdir(storage.c_str()), 0);
    ASSERT_EQ(LogicBlock_SetStorage_Bool(rig.block, "output", 1, 1), 0);
    rig.Work(-1, 5.0);
    EXPECT_EQ(rig.block->flushNow, 1);
    EXPECT_EQ(rig.block->dirty, 1);
    EXPECT_TRUE(rig.log.contains(("jansson_queue_file(" + storage + "/" + RIG_BLOCK_UUID + ".json): -1").c_str()));
    ASSERT_EQ(mkdir(storage.c_str(), 0700), 0);
    // One pass later, far short of an interval, the pending flush goes out. It also restarts the
    // interval: 5.02 + 60 makes the next one due at 65.02.
    rig.Work(-1, 5.02);
    EXPECT_EQ(rig.StorageText(), "{\n\t\"output\": true\n}");
    EXPECT_EQ(rig.block->flushNow, 0);

    // By now the directory holds the block's file, so a plain rmdir would fail and the whole tree
    // has to go.
    Test_RemoveTree(storage);
    ASSERT_FALSE(FileTest_Exists(storage));
    ASSERT_EQ(LogicBlock_SetStorage_Bool(rig.block, "output", 0, 0), 0);
    rig.Work(-1, 65.02); // due (60 s after the last write), fails
    EXPECT_EQ(rig.block->dirty, 1);
    ASSERT_EQ(mkdir(storage.c_str(), 0700), 0);
    // The failed try at 65.02 moved the next one to 125.02. The directory is back already, so at
    // 125.0 nothing but the interval holds the write back.
    rig.Work(-1, 125.0);
    EXPECT_EQ(rig.block->dirty, 1); // the next try is one interval after the failed one
    rig.Work(-1, 125.02);
    EXPECT_EQ(rig.StorageText(), "{\n\t\"output\": false\n}");
    EXPECT_EQ(rig.block->dirty, 0);
}

// An unchanged decimal store changes nothing, also right after a restart; a
// boolean store always marks the block.
TEST_F(LogicBlockStorage, EqualDecimalStoreStaysClean) {
    EXPECT_EQ(LogicBlock_SetStorage_WLDEC(rig.block, "v", 5.0, 0), 0);
    rig.Work(-1, 1.0);
    // The result is 0 for a stored change, 1 for an equal value and -1 for a refused one. An equal
    // value drops the flush request as well: flushNow stays 0 although the call passes 1.
    EXPECT_EQ(LogicBlock_SetStorage_WLDEC(rig.block, "v", 5.0, 1), 1);
    EXPECT_EQ(rig.block->dirty, 0);
    EXPECT_EQ(rig.block->flushNow, 0);
    EXPECT_EQ(LogicBlock_SetStorage_WLDEC(rig.block, "v", NAN, 1), -1); // JSON holds no NaN
    EXPECT_EQ(rig.block->dirty, 0);

    // The comparison value now comes from the file written at 1.0, so the decimal must survive the
    // way through JSON text unchanged for the next store to count as equal.
    ASSERT_EQ(rig.Restart(), 0);
    EXPECT_EQ(LogicBlock_SetStorage_WLDEC(rig.block, "v", 5.0, 0), 1);
    EXPECT_EQ(rig.block->dirty, 0);
    EXPECT_EQ(LogicBlock_SetStorage_Bool(rig.block, "b", 0, 0), 0);
    EXPECT_EQ(rig.block->dirty, 1);
    double v = 0;
    EXPECT_EQ(LogicBlock_GetStorage_WLDEC(rig.block, "v", &v), 0);
    EXPECT_EQ(v, 5.0);
}

// A decimal that moves on every pass marks the block each time and reads back
// its newest value; a stored real someone else still holds keeps its value.
TEST_F(LogicBlockStorage, AMovingDecimalIsStoredEachTimeAndAHeldValueStaysAsItWas) {
    ASSERT_EQ(LogicBlock_SetStorage_WLDEC(rig.block, "v", 1.5, 0), 0);
    rig.Work(-1, 1.0);
    EXPECT_EQ(rig.block->dirty, 0);
    for (double x : {2.5, 3.5, -0.25}) {
        EXPECT_EQ(LogicBlock_SetStorage_WLDEC(rig.block, "v", x, 1), 0);
        EXPECT_EQ(rig.block->dirty, 1);
        EXPECT_EQ(rig.block->flushNow, 1);
        double v = 0;
        EXPECT_EQ(LogicBlock_GetStorage_WLDEC(rig.block, "v", &v), 0);
        EXPECT_EQ(v, x);
    }
    // The object keeps its own reference and this one is added to it, so the old value stays alive
    // after the store below replaces it. A store that changed the number in place would turn the
    // held -0.25 into 7.0.
    json_t* held = jansson_incref(jansson_object_get(rig.block->storage, "v"));
    EXPECT_EQ(LogicBlock_SetStorage_WLDEC(rig.block, "v", 7.0, 0), 0);
    EXPECT_EQ(jansson_real_value(held), -0.25);
    double v = 0;
    EXPECT_EQ(LogicBlock_GetStorage_WLDEC(rig.block, "v", &v), 0);
    EXPECT_EQ(v, 7.0);
    jansson_decref(held);
}

TEST_F(LogicBlockStorage, DisposeWritesNothing) {
    ASSERT_EQ(LogicBlock_SetStorage_Bool(rig.block, "output", 1, 1), 0);
    // The store asked for a flush on the next pass, but no pass comes before the unload. Disposal
    // does not make up for it, so a change that has not been through a pass is lost.
    rig.Unload();
    EXPECT_FALSE(FileTest_Exists(rig.StoragePath()));
}

// A storage file that holds no JSON object is no storage: reads give -1, and
// the first store starts a new object.
TEST_F(LogicBlockStorage, FileWithoutObjectIsNoStorage) {
    // The four texts are an array, a bare number, an object cut off halfway and an empty file: two
    // are valid JSON of the wrong kind, two don't parse. All must end in the same state.
    for (const char* content : {"[true]", "42", "{\"output\": tru", ""}) {
        SCOPED_TRACE(content);
        FileTest_Write(rig.StoragePath(), content);
        ASSERT_EQ(rig.Restart(), 0);
        // The rig's log is emptied after the restart, so the message looked for below must come
        // from this round's read.
        rig.log.clear();
        uint8_t b = 7;
        EXPECT_EQ(LogicBlock_GetStorage_Bool(rig.block, "output", &b), -1);
        EXPECT_EQ(b, 7);
        EXPECT_TRUE(rig.log.contains("LogicBlock_GetStorageValue: -1"));
        EXPECT_EQ(LogicBlock_SetStorage_Bool(rig.block, "output", 1, 1), 0);
        rig.Work(-1, 1.0);
        EXPECT_EQ(rig.StorageText(), "{\n\t\"output\": true\n}");
    }
    uint8_t b = 7;
    FileTest_Write(rig.StoragePath(), "{\"output\": \"yes\"}");
    ASSERT_EQ(rig.Restart(), 0);
    // A value of the wrong type gives -2, a missing name -1, the same result as having no storage.
    // In each case the destination keeps its 7, so a caller's default survives.
    EXPECT_EQ(LogicBlock_GetStorage_Bool(rig.block, "output", &b), -2);
    EXPECT_EQ(LogicBlock_GetStorage_Bool(rig.block, "missing", &b), -1);
    EXPECT_TRUE(rig.log.contains("LogicBlock_GetStorageValue: -2"));
    EXPECT_EQ(b, 7);
}

// Storage names come only from a parsed UUID: other texts are no path.
TEST_F(LogicBlockStorage, FileNamesComeFromParsedUuids) {
    json_t* object = jansson_object();
    EXPECT_EQ(Logic_SetBlockStorage(rig.logic, "../config", object), -1);
    EXPECT_EQ(Logic_SetBlockStorage(rig.logic, "../../../../../../../../../../tmp/x.json/aaaaaaaa", object), -1);
    EXPECT_EQ(Logic_GetBlockStorage(rig.logic, "../config"), nullptr);
    EXPECT_EQ(Logic_SetBlockStorage(rig.logic, "6F1D3C2A-1B2C-4D3E-8F40-5A6B7C8D0014", object), 0);
    // The storage call did not take over this reference; the caller still has to release its
    // object. The object read back further down is likewise the caller's to free.
    jansson_decref(object);
    EXPECT_TRUE(FileTest_Exists(rig.StoragePath("6f1d3c2a-1b2c-4d3e-8f40-5a6b7c8d0014")));
    json_t* back = Logic_GetBlockStorage(rig.logic, "6f1d3c2a-1b2c-4d3e-8f40-5a6b7c8d0014");
    EXPECT_TRUE(jansson_is_object(back));
    jansson_free(back);
}

// Interval flushes that fall due in one pass are spread over the next
// passes, a bounded number each; flushes asked for at once all go at once.
TEST(LogicBlockStorageSpread, FlushesDueTogetherGoOverSeveralPasses) {
    constexpr int N = 40;
    // The fixed part ends in eight digits of the last group and the number adds four, which makes
    // the 36 characters of a UUID; with the terminator they fit into the 40 bytes.
    auto uuid = [](int i) {
        char text[40];
        snprintf(text, sizeof text, "1a2b3c4d-0000-4000-8000-0000000c%04d", i);
        return std::string(text);
    };
    std::string blocks;
    for (int i = 1; i <= N; i++)
        blocks += std::string(i > 1 ? "," : "") + "{\"id\": " + std::to_string(i) +
                  ", \"type\": 201, \"uuid\": \"" + uuid(i) + "\"}";
    LogicBlockRig rig;
    ASSERT_EQ(rig.LoadDocument(R"({"version": 3, "id": "1a2b3c4d-0000-4000-8000-00000000a001", "block": [)" +
                               blocks + "]}"),
              0);
    // Counts the blocks whose file holds exactly this text. A block that has not been flushed yet
    // gives another text and is left out.
    auto written = [&](const char* text) {
        int n = 0;
        for (int i = 1; i <= N; i++)
            n += rig.StorageText(uuid(i).c_str()) == text;
        return n;
    };
    // The blocks have not been written yet, so their next flush time is still 0 and all 40 fall
    // due on the very first pass.
    for (int i = 1; i <= N; i++)
        ASSERT_EQ(LogicBlock_SetStorage_WLDEC(Logic_GetBlock(rig.logic, i), "v", 1.0, 0), 0);
    std::vector<int> counts;
    for (double now = 10.0; counts.size() < 4; now += 0.02) {
        rig.Work(-1, now);
        counts.push_back(written("{\n\t\"v\": 1.0\n}"));
    }
    const int per = (int)LOGIC_FLUSHES_PER_PASS;
    // The expected row holds only while two passes don't exceed N and three cover it, so for 40
    // blocks the limit must lie between 14 and 20. With 16, for example, the counts are 16, 32,
    // 40, 40. A limit outside that range needs another N.
    EXPECT_EQ(counts, (std::vector<int>{per, 2 * per, N, N}));

    for (int i = 1; i <= N; i++)
        ASSERT_EQ(LogicBlock_SetStorage_WLDEC(Logic_GetBlock(rig.logic, i), "v", 2.0, 1), 0);
    // 11.0 is far within the 60 s interval, so these writes can only come from the flush request.
    rig.Work(-1, 11.0);
    EXPECT_EQ(written("{\n\t\"v\": 2.0\n}"), N) << "flushes asked for at once are not held back";
}
