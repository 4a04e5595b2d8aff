/*
 * Exercises the registry that shares one open TimeSeries record per UUID between at most one
 * writer and several readers. Acquire opens the file or joins the existing entry, Release drops
 * one reference, and the last release closes the record, so each test balances its calls unless it
 * checks what Dispose does with leftovers. Along the way the tests look at the TS folder to see
 * when a file is made, kept or removed. PeekHeader is covered separately, since it answers from an
 * open record or from the file without adding an entry.
 */
#include "TimeSeriesTestRig.h"

#include "Libs/Folder.h"

#include <cctype>
#include <string>

using namespace tsrig;

namespace {

class TimeSeriesRegistryTest : public TimeSeriesRig {
  protected:
    TimeSeriesRegistryTest() : TimeSeriesRig("TimeSeriesRegistry") {}
};

// Short names keep the table rows below readable.
constexpr int W = TIMESERIES_REGISTRY_WRITER;
constexpr int R = TIMESERIES_REGISTRY_READER;

std::string Upper(const char* text) {
    std::string s = text;
    for (char& c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}

} // namespace

// The acquire/release contract as one sequence: each row an operation on the
// registry and what it must answer, with the entry's state after it.
TEST_F(TimeSeriesRegistryTest, AcquireReleaseContract) {
    // Must outlive the table, whose rows hold pointers into this string.
    const std::string upper = Upper(kUuid);
    // Each row starts from the state the one before it left, so rows can't be reordered or dropped
    // alone. The codes depend on the operation: for an acquire, 1 means there is no series in the
    // file yet, -1 that a writer is already there and -3 a bad argument; for a release, -1 means
    // no such entry, -2 no writer and -3 no readers.
    struct Row {
        const char* what;
        bool acquire;
        const char* id;
        int mode;
        int rc;
        int entries;     // entries after the step
        int readers;     // of kUuid's entry, -1 when it has none
        bool writer;
    } rows[] = {
        {"first writer creates the file", true, kUuid, W, 1, 1, 0, true},
        {"second writer refused", true, kUuid, W, -1, 1, 0, true},
        {"upper-case spelling is the same entry", true, upper.c_str(), W, -1, 1, 0, true},
        {"reader shares the record", true, kUuid, R, 0, 1, 1, true},
        {"second reader", true, upper.c_str(), R, 0, 1, 2, true},
        {"writer release keeps it open", false, kUuid, W, 0, 1, 2, false},
        {"writer release without a writer", false, kUuid, W, -2, 1, 2, false},
        {"reader release", false, upper.c_str(), R, 0, 1, 1, false},
        {"writer again", true, kUuid, W, 0, 1, 1, true},
        {"reader release", false, kUuid, R, 0, 1, 0, true},
        {"reader release with no readers", false, kUuid, R, -3, 1, 0, true},
        {"last release closes", false, kUuid, W, 0, 0, -1, false},
        {"release of an unknown series", false, kUuid, R, -1, 0, -1, false},
        {"not a UUID", true, "0a1b2c3d-4e5f", R, -3, 0, -1, false},
        {"not a UUID, trailing text", true, "0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9/x", W, -3, 0, -1, false},
        {"bad mode", true, kUuid, 2, -3, 0, -1, false},
        {"missing text", true, nullptr, R, -3, 0, -1, false},
        {"release of a missing text", false, nullptr, R, -1, 0, -1, false},
    };
    // The entry lives from the first row to "last release closes", and no acquire succeeds after
    // that, so each successful one must hand out this same record.
    TimeSeries* first = nullptr;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Test_LogCapture log;
        TimeSeries* got = nullptr;
        int rc = r.acquire ? TimeSeriesRegistry_Acquire(r.id, r.mode, &got) : TimeSeriesRegistry_Release(r.id, r.mode);
        // Stops at the first wrong answer, as the later rows would then start from a state the
        // table doesn't describe.
        ASSERT_EQ(rc, r.rc);
        if (r.acquire && rc >= 0) {
            if (!first) first = got;
            EXPECT_EQ(got, first);
        }
        EXPECT_EQ(TimeSeriesRegistry_Count(), r.entries);
        TimeSeries* found = nullptr;
        EXPECT_EQ(TimeSeriesRegistry_Find(kUuid, &found), r.readers >= 0 ? 0 : 1);
        if (r.readers >= 0) {
            ASSERT_NE(g_TimeSeriesRegistry, nullptr);
            // Taking the first entry is enough: wherever a row gives a reader count, the table has
            // exactly one entry.
            auto* entry = static_cast<TimeSeriesRegistry_Entry*>(LinkedList_GetFirst(&g_TimeSeriesRegistry->entries));
            EXPECT_EQ(entry->readers, r.readers);
            EXPECT_EQ(found, first);
        }
        EXPECT_EQ(TimeSeriesRegistry_HasWriter(kUuid), r.writer);
        EXPECT_EQ(TimeSeriesRegistry_HasWriter(upper.c_str()), r.writer);
        // True for one row alone, "last release closes"; the later releases also find 0 entries
        // but return -1.
        if (r.entries == 0 && !r.acquire && rc == 0) {
            EXPECT_TRUE(log.contains((std::string("TimeSeriesRegistry: Closing TimeSeries ") + kUuid +
                                      " (no references)").c_str()));
        }
    }
    // Closing the entry leaves the file, and it carries the lower-case name even though some calls
    // used upper case.
    EXPECT_TRUE(FileTest_Exists(SeriesPath()));
    EXPECT_FALSE(FileTest_Exists(std::string("TS/") + upper + ".ts"));
    // Only the file the writer made; it is still empty (the writer never created the series).
    EXPECT_EQ(File_Size(SeriesPath().c_str()), 0);
}

TEST_F(TimeSeriesRegistryTest, WriterCreatesAndReadersSeeTheSameFile) {
    TimeSeries* w = nullptr;
    ASSERT_EQ(TimeSeriesRegistry_Acquire(kUuid, W, &w), 1);
    ASSERT_EQ(TimeSeries_Create(w, 0, 1000, COMVALUE_UI8), 0);
    ComValue v = Value("UI8(7)");
    uint64_t t = 0;
    ASSERT_EQ(TimeSeries_SetValue(w, &t, &v, 1), 0);
    // Dropping the only reference closes the record, so the acquire below has to load the series
    // from disk instead of sharing memory.
    ASSERT_EQ(TimeSeriesRegistry_Release(kUuid, W), 0);

    // Reopened from its file: 0, and the value is there.
    TimeSeries* r = nullptr;
    ASSERT_EQ(TimeSeriesRegistry_Acquire(kUuid, R, &r), 0);
    ComValue got;
    // SetValue takes the time by pointer, so the lookup uses what t holds after that call.
    uint64_t at = t;
    ASSERT_EQ(TimeSeries_GetValue(r, &at, &got, 0), 0);
    EXPECT_EQ(ComValue_ToUInt32(&got), 7u);
    ASSERT_EQ(TimeSeriesRegistry_Release(kUuid, R), 0);
}

TEST_F(TimeSeriesRegistryTest, ReaderOfAMissingSeriesMakesNoFile) {
    TimeSeries* r = nullptr;
    // 1 is a success here: the reader gets a usable record although there is no series behind it.
    ASSERT_EQ(TimeSeriesRegistry_Acquire(kUuid, R, &r), 1);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(FileTest_Exists("TS/" + std::string(kUuid) + ".ts"));
    // Every operation on the absent series fails cleanly.
    ComValue v;
    uint64_t t = kWall;
    EXPECT_LT(TimeSeries_GetValue(r, &t, &v, 1), 0);
    v = Value("NONE()");
    EXPECT_LT(TimeSeries_SetValue(r, &t, &v, 1), 0);
    EXPECT_FALSE(FileTest_Exists(SeriesPath()));

    // A writer joining the readers' entry makes the file now, on the shared record.
    TimeSeries* w = nullptr;
    // Returns 1 and not 0 although the entry exists, because the file has only just been made and
    // holds no series.
    ASSERT_EQ(TimeSeriesRegistry_Acquire(kUuid, W, &w), 1);
    EXPECT_EQ(w, r);
    EXPECT_TRUE(FileTest_Exists(SeriesPath()));
    // The reader leaves first and the writer's reference alone keeps the entry, so the count
    // reaches 0 only after the next release.
    ASSERT_EQ(TimeSeriesRegistry_Release(kUuid, R), 0);
    ASSERT_EQ(TimeSeriesRegistry_Release(kUuid, W), 0);
    EXPECT_EQ(TimeSeriesRegistry_Count(), 0);

    // An existing empty file stays and keeps answering 1 until a writer creates the series.
    ASSERT_EQ(TimeSeriesRegistry_Acquire(kUuid, R, &r), 1);
    ASSERT_EQ(TimeSeriesRegistry_Release(kUuid, R), 0);
    EXPECT_TRUE(FileTest_Exists(SeriesPath()));
    ASSERT_EQ(TimeSeriesRegistry_Acquire(kUuid, R, &r), 1);
    ASSERT_EQ(TimeSeriesRegistry_Release(kUuid, R), 0);
}

TEST_F(TimeSeriesRegistryTest, DamagedFileIsRemovedAndNoEntryMade) {
    ASSERT_EQ(Folder_Create("TS"), 0);
    FileTest_Write(SeriesPath(), std::string(60, '\x07'));
    TimeSeries* s = nullptr;
    Test_LogCapture log;
    // Unlike an absent or empty file, which gives 1, unreadable content fails the acquire and
    // costs the file. PeekHeader, tested below, returns -4 for the same bytes and leaves them
    // alone.
    EXPECT_EQ(TimeSeriesRegistry_Acquire(kUuid, R, &s), -2);
    EXPECT_EQ(TimeSeriesRegistry_Count(), 0);
    EXPECT_FALSE(FileTest_Exists(SeriesPath()));
    EXPECT_TRUE(log.contains("TimeSeriesRegistry: Failed to open TimeSeries"));
}

TEST_F(TimeSeriesRegistryTest, InitializeOnceAndDisposeClosesWhatIsLeft) {
    ASSERT_EQ(Folder_Create("TS"), 0);
    const std::string leftover = std::string("TS/") + kUuid + ".json.~tmp";
    // Cut-off JSON under a sidecar's temporary name, as an interrupted write would leave it; the
    // first Initialize clears it away.
    FileTest_Write(leftover, "{\"na");
    FileTest_Write(SeriesPath() + ".~tmp", "kept"); // not a sidecar's
    ASSERT_EQ(TimeSeriesRegistry_Initialize(), 0);
    EXPECT_FALSE(FileTest_Exists(leftover));
    EXPECT_TRUE(FileTest_Exists(SeriesPath() + ".~tmp"));
    EXPECT_EQ(TimeSeriesRegistry_Initialize(), 1);
    TimeSeries* a = nullptr;
    TimeSeries* b = nullptr;
    ASSERT_EQ(TimeSeriesRegistry_Acquire(kUuid, W, &a), 1);
    ASSERT_EQ(TimeSeriesRegistry_Acquire(kUuid2, W, &b), 1);
    // Joins the second series' writer, so the two entries differ and the shutdown messages must
    // report readers=0 for one and readers=1 for the other.
    ASSERT_EQ(TimeSeriesRegistry_Acquire(kUuid2, R, &b), 0);
    Test_LogCapture log;
    TimeSeriesRegistry_FlushAll();
    // Closes the entries even though references are still held, so a and b must not be used from
    // here on.
    TimeSeriesRegistry_Dispose();
    EXPECT_EQ(g_TimeSeriesRegistry, nullptr);
    EXPECT_TRUE(log.contains((std::string("Dangling entry for ") + kUuid + " at shutdown (writer=1, readers=0)").c_str()));
    EXPECT_TRUE(log.contains((std::string("Dangling entry for ") + kUuid2 + " at shutdown (writer=1, readers=1)").c_str()));
    EXPECT_TRUE(log.contains("TimeSeriesRegistry: Disposed"));
    TimeSeriesRegistry_Dispose(); // nothing left
    // With the registry gone, lookups and releases answer as they do for an unknown series and
    // don't need it to exist.
    EXPECT_EQ(TimeSeriesRegistry_Find(kUuid, nullptr), 1);
    EXPECT_EQ(TimeSeriesRegistry_Release(kUuid, W), -1);
}

// A listing's look at a header opens nothing for use: a missing file is not
// made, an empty or damaged one stays as it is, and a series the registry
// holds is answered from its open record (with what its writer added since).
TEST_F(TimeSeriesRegistryTest, PeekHeaderReadsWithoutCreatingOrRemoving) {
    TimeSeries h;
    EXPECT_EQ(TimeSeriesRegistry_PeekHeader(kUuid, &h), 1);
    // Not even the folder may appear from a peek.
    EXPECT_FALSE(FileTest_Exists("TS"));
    EXPECT_EQ(TimeSeriesRegistry_PeekHeader("../config", &h), -6);
    EXPECT_EQ(TimeSeriesRegistry_PeekHeader(kUuid, nullptr), -6);

    ASSERT_EQ(Folder_Create("TS"), 0);
    FileTest_Write(SeriesPath(), "");
    EXPECT_EQ(TimeSeriesRegistry_PeekHeader(kUuid, &h), 1);
    const std::string damaged(60, '\x07');
    FileTest_Write(SeriesPath(), damaged);
    EXPECT_EQ(TimeSeriesRegistry_PeekHeader(kUuid, &h), -4);
    EXPECT_EQ(FileTest_Read(SeriesPath()), damaged); // an open for use would have removed it
    // Half the length, to cover a file that ends early; it gets the same answer and is kept as
    // well.
    FileTest_Write(SeriesPath(), damaged.substr(0, 30));
    EXPECT_EQ(TimeSeriesRegistry_PeekHeader(kUuid, &h), -4);
    EXPECT_EQ(FileTest_Read(SeriesPath()), damaged.substr(0, 30));
    // The damaged file has to go first, or the writer's acquire below would fail with -2 instead
    // of giving 1.
    ASSERT_EQ(remove(SeriesPath().c_str()), 0);

    // A writer that has not formatted its series yet shows nothing.
    TimeSeries* w = nullptr;
    ASSERT_EQ(TimeSeriesRegistry_Acquire(kUuid, W, &w), 1);
    EXPECT_EQ(TimeSeriesRegistry_PeekHeader(kUuid, &h), 1);
    ASSERT_EQ(TimeSeries_Create(w, kWall, 1000, COMVALUE_FLOAT), 0);
    ASSERT_EQ(TimeSeries_SetUnit(w, "kWh"), 0);
    // Rounds down to a whole interval, for example 12345 to 12000, which is the start the header
    // is expected to show.
    const uint64_t start = kWall / 1000 * 1000;
    ComValue v = Value("FLOAT(1.5)");
    // Slot 9 is past the first eight, so the series grows to two blocks of eight. The expected end
    // is therefore start + 16000, the end of the second block, and not the time just after the
    // value.
    uint64_t t = start + 9 * 1000; // the second block
    ASSERT_EQ(TimeSeries_SetValue(w, &t, &v, 1), 0);
    struct Expect {
        uint64_t start, end, interval;
        uint8_t type;
        const char* unit;
    } expect = {start, start + 16 * 1000, 1000, COMVALUE_FLOAT, "kWh"};
    // Run twice with the same expectations, so the open record and the file must agree. The id
    // goes in as upper case and has to come back as lower case. A failed ASSERT in here leaves
    // only the lambda, so the release below still happens.
    auto check = [&](const char* what) {
        SCOPED_TRACE(what);
        TimeSeries got;
        ASSERT_EQ(TimeSeriesRegistry_PeekHeader(Upper(kUuid).c_str(), &got), 0);
        EXPECT_STREQ(got.uuid.text, kUuid);
        EXPECT_EQ(got.start, expect.start);
        EXPECT_EQ(got.end, expect.end);
        EXPECT_EQ(TimeSeries_GetEndTime(&got), expect.end);
        EXPECT_EQ(got.interval, expect.interval);
        EXPECT_EQ(got.type, expect.type);
        EXPECT_STREQ(got.unit, expect.unit);
        // The caller gets header fields without an open file, so there is nothing to close.
        EXPECT_FALSE(TimeSeries_IsOpen(&got));
    };
    check("from the open record");
    // This was the only reference, so the entry goes and the next check can be answered only from
    // the file.
    ASSERT_EQ(TimeSeriesRegistry_Release(kUuid, W), 0);
    check("from the file, read-only");
    // Reading from the file added no entry.
    EXPECT_EQ(TimeSeriesRegistry_Count(), 0);
}
