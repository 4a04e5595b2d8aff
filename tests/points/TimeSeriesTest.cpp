/*
 * Drives one time series file at a time through its public calls and checks three things: return
 * codes, the values read back and, for the layout, the raw bytes on disk. The fixture holds a
 * single series that the helpers create, reopen, store to and load from by slot number, so the
 * tests speak in slots rather than times. Failures and call order are observed through the
 * platform hooks for pwrite and fsync, which the tests point at counting, failing or recording
 * functions and set back to null for the real calls. Those hooks and their counters are globals
 * shared by the tests, so a test that arms one has to clear it before it reopens or reads the file
 * for its verdict. The later tests hold the bulk calls, which read or store many slots at once, to
 * the results of the single-slot calls.
 */
#include "TimeSeriesTestRig.h"

#include "Libs/Buffer.h"
#include "points/TimeSeriesMeta.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <set>

using namespace tsrig;

namespace {

// Being a multiple of the intervals used here, it is left as it stands when a series floors its
// start, so tests can write slot times as kStart plus slot times interval.
constexpr uint64_t kStart = 1709633700000; // 10:15:00.000, a multiple of 900000 and of 1000

// Keeps one series per test. Make and Reopen contain ASSERT macros, which only return from the
// helper itself, so callers wrap them in ASSERT_NO_FATAL_FAILURE to stop the test as well.
class TimeSeriesFileTest : public TimeSeriesRig {
  protected:
    // Disposed by Make, Reopen and TearDown alike, so TimeSeries_Dispose is also called on a
    // record that was not opened yet or was disposed by the test already.
    TimeSeries series;
    void TearDown() override {
        // The series goes first, while the rig's own set-up still stands; the base class cleans up
        // after it.
        TimeSeries_Dispose(&series);
        TimeSeriesRig::TearDown();
    }
    // A fresh series of the type in the scratch folder.
    void Make(uint8_t type, uint64_t interval = 1000, uint64_t start = kStart) {
        // Closing and unlinking come before the opening because TimeSeries_Initialize answers 1
        // only when it had to make the file. With an old file in place it would answer 0 and the
        // next line would fail.
        TimeSeries_Dispose(&series);
        unlink(SeriesPath().c_str());
        ASSERT_EQ(TimeSeries_Initialize(&series, kUuid), 1);
        ASSERT_EQ(TimeSeries_Create(&series, start, interval, type), 0);
    }
    // Drops the record and opens the same file again, so that what follows is read from the file
    // and not from state the record kept. The expected 0 means an existing file was accepted.
    void Reopen() {
        TimeSeries_Dispose(&series);
        ASSERT_EQ(TimeSeries_Initialize(&series, kUuid), 0);
    }
    // Turns a slot number into its exact time and passes on the code of TimeSeries_SetValue: 0
    // when written, 1 when the slot held an equal value, 2 when it was occupied and overwrite is
    // 0, negative on failure.
    int Store(uint64_t slot, const char* text, int overwrite = 1) {
        ComValue v = Value(text);
        uint64_t t = series.start + slot * series.interval;
        return TimeSeries_SetValue(&series, &t, &v, overwrite);
    }
    // The look-up rewrites t to the time of the slot it found, which with fallback may be an
    // earlier one than asked for; at hands that time to the caller. A null out is passed where
    // only the code matters.
    int Load(uint64_t slot, ComValue* out, int fallback = 0, uint64_t* at = nullptr) {
        uint64_t t = series.start + slot * series.interval;
        int rc = TimeSeries_GetValue(&series, &t, out, fallback);
        if (at) *at = t;
        return rc;
    }
};

// Counts the writes that reach the file.
int g_Writes = 0;
// Passes the write through unchanged, so a test can count writes and still read back a real file.
ssize_t CountingWrite(int fd, const void* data, size_t n, off_t offset) {
    g_Writes++;
    return pwrite(fd, data, n, offset);
}

// The Nth write from now on fails as on a full disk (and so do the ones after it).
int g_FailAt = 0;
// g_FailAt has three states: 0 lets writes pass, a positive number counts down, and -1 fails each
// write until a test resets it. With 2, the first write brings it to 1 and passes, the second
// brings it to 0, which turns into -1 and fails. A test can therefore read -1 afterwards as proof
// that the failure was reached.
ssize_t FailingWrite(int fd, const void* data, size_t n, off_t offset) {
    if (g_FailAt > 0 && --g_FailAt == 0) g_FailAt = -1;
    if (g_FailAt == -1) {
        errno = ENOSPC;
        return -1;
    }
    return pwrite(fd, data, n, offset);
}

} // namespace

// One row per type: the value stored into slot 9 (block 1, index 1) and the
// bytes its slot must hold. The file, header and both blocks are checked byte
// by byte; BOOL's value is bit 1 of the block's first byte.
TEST_F(TimeSeriesFileTest, FileLayoutForEveryType) {
    struct Row {
        uint8_t type;
        // A block holds eight slots, so B bits per value come to B bytes of values per block,
        // followed by one byte of stored bits and one byte of sync bits.
        uint32_t bits; // B
        const char* text;
        std::vector<uint8_t> slot;
    };
    // STRING and BUFFER slots have a fixed width, 128 and 17 bytes; a shorter value is followed by
    // zeros up to that width.
    std::vector<uint8_t> text(128, 0), buffer(17, 0);
    text[0] = 'h', text[1] = 'i';
    buffer[0] = 0x0a, buffer[1] = 0x0b, buffer[2] = 0x0c;
    const Row rows[] = {
        {COMVALUE_NONE, 0, "NONE()", {}},
        {COMVALUE_UI8, 8, "UI8(171)", {0xAB}},
        {COMVALUE_UI16, 16, "UI16(4660)", {0x12, 0x34}},
        {COMVALUE_UI32, 32, "UI32(16909060)", {1, 2, 3, 4}},
        {COMVALUE_UI64, 64, "UI64(72623859790382856)", {1, 2, 3, 4, 5, 6, 7, 8}},
        {COMVALUE_I8, 8, "I8(-2)", {0xFE}},
        {COMVALUE_I16, 16, "I16(-2)", {0xFF, 0xFE}},
        {COMVALUE_I32, 32, "I32(-2)", {0xFF, 0xFF, 0xFF, 0xFE}},
        {COMVALUE_I64, 64, "I64(-2)", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
        {COMVALUE_BOOL, 1, "BOOL(true)", {}},
        {COMVALUE_FLOAT, 32, "FLOAT(1.5)", {0x3F, 0xC0, 0, 0}},
        {COMVALUE_DOUBLE, 64, "DOUBLE(1.5)", {0x3F, 0xF8, 0, 0, 0, 0, 0, 0}},
        {COMVALUE_STRING, 1024, "STRING(hi)", text},
        {COMVALUE_BUFFER, 136, "BUFFER(0a0b0c)", buffer},
        {COMVALUE_UUID, 128, "UUID(00112233-4455-6677-8899-aabbccddeeff)",
         {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
        {COMVALUE_E48ID, 48, "E48ID(001122334455)", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
        {COMVALUE_MAC, 48, "MAC(a1b2c3d4e5f6)", {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6}},
        {COMVALUE_IP, 32, "IP(192.168.1.10)", {192, 168, 1, 10}},
    };
    // A type added to the enumeration stops the build here until it has a row of its own.
    static_assert(std::size(rows) == COMVALUE_TYPE_COUNT);
    uuid id;
    ASSERT_EQ(uuid_Parse(&id, kUuid), 0);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        ASSERT_NO_FATAL_FAILURE(Make(r.type, 60000));
        // Setting the unit rewrites the header while the file has no blocks yet, which is why the
        // end time checked below still equals the start.
        ASSERT_EQ(TimeSeries_SetUnit(&series, "kWh"), 0);
        ASSERT_EQ(Store(9, r.text), 0);
        // For UI32 this is 32 + 2 = 34 bytes. Slot 9 lies in block 1, so the file must also
        // contain the whole of block 0 in front of it.
        const uint32_t block = r.bits + 2;
        std::vector<uint8_t> b = Bytes(SeriesPath());
        ASSERT_EQ(b.size(), 52 + 2 * block);

        // The version byte stands outside the checksum, which covers the 49 bytes from offset 1 to
        // 49 and is kept big-endian in bytes 50 and 51.
        EXPECT_EQ(b[0], 2);
        EXPECT_EQ(0, memcmp(&b[1], id.data, 16));
        EXPECT_EQ(BE(b, 17, 8), kStart);
        EXPECT_EQ(BE(b, 25, 8), kStart); // the end as it stood at the last header write
        EXPECT_EQ(BE(b, 33, 8), 60000u);
        EXPECT_EQ(b[41], r.type);
        EXPECT_EQ(std::string((const char*)&b[42], 8), std::string("kWh\0\0\0\0\0", 8));
        EXPECT_EQ(BE(b, 50, 2), X25(&b[1], 49));

        // Block 0 was created only to reach block 1. Its zero bitmaps are what tells its slots
        // apart from stored zeros.
        for (uint32_t i = 0; i < block; i++)
            ASSERT_EQ(b[52 + i], 0) << "block 0 byte " << i;
        const size_t b1 = 52 + block;
        std::vector<uint8_t> expect(block, 0);
        // BOOL packs its eight values into one byte, so index 1 is bit 1 and the row's slot list
        // stays empty.
        if (r.type == COMVALUE_BOOL) expect[0] = 0x02;
        // Index 1 begins one slot width into the block: for UI32 the value fills bytes 4 to 7.
        for (size_t i = 0; i < r.slot.size(); i++)
            expect[r.slot.size() + i] = r.slot[i]; // slot index 1
        // The bitmaps follow the values at offset B. Index 1 gives bit 1, hence 0x02; the sync bit
        // of a newly stored slot is clear.
        expect[r.bits] = 0x02;                      // stored bitmap
        expect[r.bits + 1] = 0x00;                  // sync bitmap
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + b1, b.end()), expect);

        ASSERT_NO_FATAL_FAILURE(Reopen());
        EXPECT_EQ(series.type, r.type);
        EXPECT_STREQ(series.unit, "kWh");
        // After reopening, the end is worked out from the file's size and not from the older
        // header field: two blocks of eight slots give 16 intervals.
        EXPECT_EQ(TimeSeries_GetEndTime(&series), kStart + 16 * 60000);
        ComValue got;
        uint64_t at = 0;
        ASSERT_EQ(Load(9, &got, 0, &at), 0);
        EXPECT_EQ(at, kStart + 9 * 60000);
        EXPECT_EQ(got.type, r.type);
        uint8_t slotBytes[TIMESERIES_VALUE_AREA] = {};
        ComValue want = Value(r.text);
        // NONE has no bytes and BOOL no whole byte of its own, so these two are compared as
        // values; the others must turn back into exactly the bytes found in the file.
        if (r.type != COMVALUE_BOOL && r.type != COMVALUE_NONE) {
            ASSERT_EQ(ComValue_WriteToBuffer(&got, slotBytes, sizeof slotBytes), (int)r.slot.size());
            EXPECT_EQ(std::vector<uint8_t>(slotBytes, slotBytes + r.slot.size()), r.slot);
        } else {
            EXPECT_EQ(ComValue_Compare(&got, &want), 0);
        }
        // Neighbours never written read as no value, never as a zero.
        EXPECT_EQ(Load(8, &got), -3);
        // Slots 8 and 10 share block 1 with the stored slot and slot 0 lies in the zero-filled
        // block before it, so both kinds of empty slot are covered.
        EXPECT_EQ(Load(10, &got), -3);
        EXPECT_EQ(Load(0, &got), -3);
        // Storing the same value again writes nothing.
        EXPECT_EQ(Store(9, r.text), 1);
    }
}

TEST_F(TimeSeriesFileTest, CreateFloorsTheStartAndLeavesABareHeader) {
    ASSERT_EQ(TimeSeries_Initialize(&series, kUuid), 1);
    EXPECT_EQ(File_Size(SeriesPath().c_str()), 0);
    // The start given lies 143456 ms after a multiple of 900000 and has to be moved back to that
    // multiple.
    ASSERT_EQ(TimeSeries_Create(&series, 1709633843456, 900000, COMVALUE_UI32), 0);
    EXPECT_EQ(series.start, 1709633700000u); // 10:15:00.000
    EXPECT_EQ(series.version, 2);
    EXPECT_EQ(File_Size(SeriesPath().c_str()), 52);
    // With no blocks the end equals the start.
    EXPECT_EQ(TimeSeries_GetEndTime(&series), series.start);

    // Start 0 is now (the injected clock), floored likewise.
    ASSERT_EQ(TimeSeries_Create(&series, 0, 60000, COMVALUE_UI8), 0);
    EXPECT_EQ(series.start, kWall / 60000 * 60000);

    // Formatting again discards every block.
    ASSERT_NO_FATAL_FAILURE(Make(COMVALUE_UI32, 1000));
    ASSERT_EQ(Store(20, "UI32(5)"), 0);
    // The file reached block 2 through slot 20. Creating again on the open record must cut it back
    // to the 52 header bytes, or old values would show up under the new interval.
    ASSERT_EQ(TimeSeries_Create(&series, kStart, 5000, COMVALUE_UI32), 0);
    EXPECT_EQ(File_Size(SeriesPath().c_str()), 52);
    ComValue got;
    for (uint64_t k = 0; k < 30; k++)
        EXPECT_LT(Load(k, &got), 0) << k;
}

TEST_F(TimeSeriesFileTest, SlotNineOfUI32GivesTheDocumentedFile) {
    ASSERT_NO_FATAL_FAILURE(Make(COMVALUE_UI32, 900000));
    ASSERT_EQ(Store(9, "UI32(7)"), 0);
    std::vector<uint8_t> b = Bytes(SeriesPath());
    // 52 header bytes and two blocks of 34. Block 1 starts at 52 + 34 = 86, with its stored bitmap
    // 32 bytes in and its sync bitmap 33 bytes in.
    ASSERT_EQ(b.size(), 120u);
    EXPECT_EQ(b[86 + 32], 0x02);
    EXPECT_EQ(b[86 + 33], 0x00);
    EXPECT_EQ(BE(b, 86 + 4, 4), 7u);
}

TEST_F(TimeSeriesFileTest, UnitKeepsEightBytes) {
    ASSERT_NO_FATAL_FAILURE(Make(COMVALUE_FLOAT));
    const char ore[] = "\xc3\xb6re/kWh"; // "öre/kWh": 8 bytes of UTF-8
    ASSERT_EQ(strlen(ore), 8u);
    ASSERT_EQ(TimeSeries_SetUnit(&series, ore), 0);
    std::vector<uint8_t> b = Bytes(SeriesPath());
    // The text fills all eight bytes, so the file has no room for a terminating zero; reading it
    // back must supply one, as the string comparison after the reopening checks.
    EXPECT_EQ(std::string((const char*)&b[42], 8), ore);
    ASSERT_NO_FATAL_FAILURE(Reopen());
    EXPECT_STREQ(series.unit, ore);

    ASSERT_EQ(TimeSeries_SetUnit(&series, "123456789"), 0);
    // A nine-byte unit is cut to its first eight bytes without an error code.
    ASSERT_NO_FATAL_FAILURE(Reopen());
    EXPECT_STREQ(series.unit, "12345678");
}

TEST_F(TimeSeriesFileTest, BoolValuesShareTheirBlockByte) {
    ASSERT_NO_FATAL_FAILURE(Make(COMVALUE_BOOL));
    // Eight stores into one block change the same value byte in turn, so each has to keep the bits
    // set by those before it.
    for (int i = 0; i < 8; i++)
        ASSERT_EQ(Store(i, "BOOL(true)"), 0) << i;
    ASSERT_EQ(Store(3, "BOOL(false)"), 0);
    std::vector<uint8_t> b = Bytes(SeriesPath());
    // A BOOL block takes three bytes: values, stored bits and sync bits.
    ASSERT_EQ(b.size(), 55u);
    // Only bit 3 was turned off again, and 0xFF less 0x08 is 0xF7. The stored byte stays 0xFF
    // because a false is still a stored value.
    EXPECT_EQ(b[52], 0xF7);
    EXPECT_EQ(b[53], 0xFF);
    for (int i = 0; i < 8; i++) {
        ComValue got;
        ASSERT_EQ(Load(i, &got), 0);
        EXPECT_EQ(ComValue_ToBool(&got), i != 3) << i;
    }
    // A false never stored differs from a stored false.
    EXPECT_EQ(Load(8, nullptr), -3);
}

TEST_F(TimeSeriesFileTest, EqualValuesWriteNothing) {
    ASSERT_NO_FATAL_FAILURE(Make(COMVALUE_FLOAT));
    ASSERT_EQ(Store(0, "FLOAT(20.0)"), 0);
    // Reset after the first store, so that only the stores below are counted.
    g_Writes = 0;
    g_TimeSeriesFile_Platform.pwrite = CountingWrite;
    // Values count as equal within a tolerance: 20.004 is taken as the stored 20.0 and gives 1,
    // while 20.02 differs enough to be written.
    EXPECT_EQ(Store(0, "FLOAT(20.004)"), 1);
    EXPECT_EQ(g_Writes, 0);
    EXPECT_EQ(Store(0, "FLOAT(20.02)"), 0);
    EXPECT_GT(g_Writes, 0);
    ComValue got;
    ASSERT_EQ(Load(0, &got), 0);
    EXPECT_FLOAT_EQ(ComValue_ToFloat(&got), 20.02f);

    // Overwrite off: an occupied slot is left and its time handed back.
    ComValue v = Value("FLOAT(1)");
    // 500 ms into slot 0. The refused store gives 2 and moves t back to the start of that slot.
    uint64_t t = kStart + 500;
    EXPECT_EQ(TimeSeries_SetValue(&series, &t, &v, 0), 2);
    EXPECT_EQ(t, kStart);
}

TEST_F(TimeSeriesFileTest, TypesConvertOnlyBetweenFloatAndDouble) {
    ASSERT_NO_FATAL_FAILURE(Make(COMVALUE_FLOAT));
    // The series keeps its own type: the DOUBLE is stored and read back as a FLOAT. 2.25 has an
    // exact form in both, so the conversion loses nothing.
    EXPECT_EQ(Store(0, "DOUBLE(2.25)"), 0);
    ComValue got;
    ASSERT_EQ(Load(0, &got), 0);
    EXPECT_EQ(got.type, COMVALUE_FLOAT);
    EXPECT_FLOAT_EQ(ComValue_ToFloat(&got), 2.25f);

    Test_LogCapture log;
    // Any other mismatch tried here gives -1, logs both type names and leaves the slot empty.
    EXPECT_EQ(Store(1, "UI8(3)"), -1);
    EXPECT_TRUE(log.contains("UI8 != FLOAT"));
    EXPECT_EQ(Load(1, &got), -3);

    ASSERT_NO_FATAL_FAILURE(Make(COMVALUE_DOUBLE));
    EXPECT_EQ(Store(0, "FLOAT(0.5)"), 0);
    ASSERT_EQ(Load(0, &got), 0);
    EXPECT_EQ(got.type, COMVALUE_DOUBLE);
    EXPECT_DOUBLE_EQ(ComValue_ToDouble(&got), 0.5);
}

TEST_F(TimeSeriesFileTest, LongStringKeepsItsNeighbour) {
    ASSERT_NO_FATAL_FAILURE(Make(COMVALUE_STRING));
    // The neighbour is stored first, so that bytes written beyond slot 2 would damage something
    // that can be checked.
    ASSERT_EQ(Store(3, "STRING(next)"), 0);
    std::string longText(128, 'x');
    for (size_t i = 0; i < longText.size(); i++)
        longText[i] = (char)('a' + i % 26);
    ComValue v;
    // 132 characters for a slot of 128 bytes. The last four must be dropped, and since the slot
    // then holds no zero byte, the text read back has to end at 128 by other means.
    ASSERT_EQ(ComValue_SetString(&v, (longText + "tail").c_str(), 1), 0);
    uint64_t t = kStart + 2000;
    ASSERT_EQ(TimeSeries_SetValue(&series, &t, &v, 1), 0);
    ComValue got;
    ASSERT_EQ(Load(2, &got), 0);
    EXPECT_EQ(std::string((const char*)got.content), longText);
    ASSERT_EQ(Load(3, &got), 0);
    EXPECT_STREQ((const char*)got.content, "next");
}

TEST_F(TimeSeriesFileTest, LookUpWithAndWithoutFallback) {
    ASSERT_NO_FATAL_FAILURE(Make(COMVALUE_UI16, 1000));
    ASSERT_EQ(Store(2, "UI16(20)"), 0);
    ASSERT_EQ(Store(5, "UI16(50)"), 0);
    ASSERT_EQ(Store(21, "UI16(210)"), 0);
    struct Row {
        uint64_t at; // ms after start
        int fallback;
        int rc;
        uint64_t slotAt; // slot time after start when found
        // Slots 2, 5 and 21 are stored, and slot 21 brings the file to three blocks, slots 0 to
        // 23. 4999 ms falls in slot 4, which is empty, so fallback walks back to slot 2. 20500 ms
        // falls in slot 20 and the walk has to pass the whole empty block 1 to reach slot 5. 1999
        // ms falls in slot 1 with nothing before it, which gives -4 where a look-up without
        // fallback gives -3.
        unsigned value;
    } rows[] = {
        {5000, 0, 0, 5000, 50},         {5999, 0, 0, 5000, 50},          {7500, 0, -3, 0, 0},
        {7500, 1, 0, 5000, 50},         {4999, 1, 0, 2000, 20},          {1999, 1, -4, 0, 0},
        {20500, 1, 0, 5000, 50},        {16000, 1, 0, 5000, 50},         {21000, 1, 0, 21000, 210},
        // beyond the end of the file: the walk starts at its last slot
        {999999999, 1, 0, 21000, 210},  {999999999, 0, -3, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.at << " fallback " << r.fallback);
        ComValue got;
        uint64_t t = kStart + r.at;
        EXPECT_EQ(TimeSeries_GetValue(&series, &t, &got, r.fallback), r.rc);
        if (r.rc == 0) {
            EXPECT_EQ(t, kStart + r.slotAt);
            EXPECT_EQ(ComValue_ToUInt32(&got), r.value);
        }
    }
    uint64_t before = kStart - 1;
    // A time before the start belongs to no slot: a look-up answers -4 for it, a store -3.
    EXPECT_EQ(TimeSeries_GetValue(&series, &before, nullptr, 1), -4);
    ComValue v = Value("UI16(1)");
    EXPECT_EQ(TimeSeries_SetValue(&series, &before, &v, 1), -3);

    // A far-off time with a 1 ms interval would take ages walking slot by slot.
    ASSERT_NO_FATAL_FAILURE(Make(COMVALUE_UI8, 1));
    ASSERT_EQ(Store(3, "UI8(9)"), 0);
    // Four billion slots past the start, in a file of a single block. The look-up has to begin at
    // the file's last slot, 7, and needs only four steps back to slot 3.
    uint64_t far = kStart + 4000000000ull;
    ComValue got;
    ASSERT_EQ(TimeSeries_GetValue(&series, &far, &got, 1), 0);
    EXPECT_EQ(far, kStart + 3);
}

TEST_F(TimeSeriesFileTest, HeaderVersionAndCrcDecideWhetherAFileOpens) {
    ASSERT_NO_FATAL_FAILURE(Make(COMVALUE_UI8));
    ASSERT_EQ(Store(0, "UI8(1)"), 0);
    TimeSeries_Dispose(&series);
    // Kept whole so that each variant below differs from a valid file in just one respect.
    const std::vector<uint8_t> good = Bytes(SeriesPath());
    auto put = [&](std::vector<uint8_t> b) {
        FileTest_Write(SeriesPath(), std::string(b.begin(), b.end()));
    };

    // Version 1 (outside the CRC) reads like version 2.
    std::vector<uint8_t> v1 = good;
    v1[0] = 1;
    put(v1);
    ASSERT_EQ(TimeSeries_Initialize(&series, kUuid), 0);
    EXPECT_EQ(series.version, 1);
    TimeSeries_Dispose(&series);

    std::vector<std::vector<uint8_t>> bad;
    // The checksum still matches here, so the version alone must cause the refusal.
    std::vector<uint8_t> v3 = good;
    v3[0] = 3;
    bad.push_back(v3);
    // One flipped bit in each byte the checksum covers: a CRC detects any single-bit error,
    // whichever field it hits.
    for (size_t at = 1; at <= 49; at++) {
        std::vector<uint8_t> b = good;
        b[at] ^= 0x20;
        bad.push_back(b);
    }
    // One byte less than a header, and so too short to be read as one.
    bad.push_back(std::vector<uint8_t>(good.begin(), good.begin() + 51)); // short
    for (size_t i = 0; i < bad.size(); i++) {
        SCOPED_TRACE(i);
        // Written anew for each round, because the refused opening before it removed the file.
        put(bad[i]);
        Test_LogCapture log;
        EXPECT_EQ(TimeSeries_Initialize(&series, kUuid), -4);
        EXPECT_FALSE(TimeSeries_IsOpen(&series));
        EXPECT_FALSE(FileTest_Exists(SeriesPath()));
        EXPECT_TRUE(log.contains(("TimeSeries Removed file " + SeriesPath()).c_str()));
    }
    // The next opening finds it absent.
    EXPECT_EQ(TimeSeries_Initialize(&series, kUuid), 1);
}

TEST_F(TimeSeriesFileTest, UnusableRecordsFailWithoutTouchingTheFile) {
    // Opened on an empty file: interval 0 until created.
    ASSERT_EQ(TimeSeries_Initialize(&series, kUuid), 1);
    ComValue v = Value("NONE()");
    uint64_t t = kStart;
    TimeSeries_Slot slot;
    // With interval 0 a time cannot be turned into a slot. Calculate gives -2 for this, while
    // SetValue and GetValue both give -5.
    EXPECT_EQ(TimeSeries_Calculate(&series, t, &slot), -2);
    EXPECT_EQ(TimeSeries_SetValue(&series, &t, &v, 1), -5);
    EXPECT_EQ(TimeSeries_GetValue(&series, &t, &v, 1), -5);
    // With no slot boundary to aim for, the next time is simply 1000 ms on.
    EXPECT_EQ(TimeSeries_GetNextMonTime(&series, 100), 1100u);
    EXPECT_EQ(TimeSeries_Create(&series, kStart, 0, COMVALUE_UI8), -1);
    // The table of types in the layout test has 18 rows, matched to COMVALUE_TYPE_COUNT, so 18 is
    // the first number past the valid ones.
    EXPECT_EQ(TimeSeries_Create(&series, kStart, 1000, 18), -1);
    EXPECT_EQ(File_Size(SeriesPath().c_str()), 0);

    // A slot past the 4 GiB offset limit is refused with its own code.
    ASSERT_EQ(TimeSeries_Create(&series, kStart, 1, COMVALUE_STRING), 0);
    ComValue s = Value("STRING(x)");
    // A STRING block takes 1024 + 2 = 1026 bytes and its sync byte, the last, lies at 52 + n *
    // 1026 + 1025. For this to stay within 0xFFFFFFFF, n can be at most 4186126, which puts the
    // byte at 4294966353. One more block would end at 4294967379. At 1 ms per slot a block spans 8
    // ms, hence the factor 8.
    uint64_t edge = kStart + 8ull * ((0xFFFFFFFFull - 51 - 1026) / 1026); // the last block that fits
    TimeSeries_Slot last;
    EXPECT_EQ(TimeSeries_Calculate(&series, edge, &last), 0);
    EXPECT_LE((uint64_t)last.syncOffset, 0xFFFFFFFFull);
    uint64_t past = edge + 8;
    EXPECT_EQ(TimeSeries_Calculate(&series, past, &last), -3);
    // Calculate's -3 for the offset limit comes out of SetValue as -6, since SetValue uses -3 for
    // a time before the start. The file keeps its bare header.
    EXPECT_EQ(TimeSeries_SetValue(&series, &past, &s, 1), -6);
    EXPECT_EQ(File_Size(SeriesPath().c_str()), 52);

    // Not a UUID: nothing is made.
    TimeSeries other;
    // The name of the file is made from this text, so anything but a complete UUID has to be
    // refused, including a valid one with a character added and a relative path.
    for (const char* text : {"", "not-a-uuid", "0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9x", "../../../etc/passwd"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(TimeSeries_Initialize(&other, text), -6);
    }
    EXPECT_EQ(TimeSeries_Initialize(&other, nullptr), -6);
    TimeSeries* p = nullptr;
    EXPECT_EQ(TimeSeries_InitializePtr("nope", &p), -2);
    // On failure the caller's pointer remains null, so there is nothing to dispose.
    EXPECT_EQ(p, nullptr);
}

TEST_F(TimeSeriesFileTest, UpperCaseTextNamesTheLowerCaseFile) {
    std::string upper = kUuid;
    for (char& c : upper)
        c = (char)toupper(c);
    ASSERT_EQ(TimeSeries_Initialize(&series, upper.c_str()), 1);
    // The record keeps the lower-case form, so both spellings lead to one file instead of two.
    EXPECT_STREQ(series.uuid.text, kUuid);
    EXPECT_TRUE(FileTest_Exists(SeriesPath()));
}

// A write that fails at any point leaves the slot unstored or wholly stored,
// and every other slot as it was.
TEST_F(TimeSeriesFileTest, FailedWritesNeverMarkAHalfWrittenSlot) {
    // n is the write that fails. It grows until a store finishes before reaching it, so each write
    // of the store gets its turn without the test knowing their number beforehand.
    for (int n = 1;; n++) {
        SCOPED_TRACE(n);
        ASSERT_NO_FATAL_FAILURE(Make(COMVALUE_UI32));
        ASSERT_EQ(Store(0, "UI32(100)"), 0);
        ASSERT_EQ(Store(9, "UI32(900)"), 0);
        g_FailAt = n;
        g_TimeSeriesFile_Platform.pwrite = FailingWrite;
        int rc = Store(9, "UI32(901)");
        g_TimeSeriesFile_Platform.pwrite = nullptr;
        // Read before the reset: -1 shows that write n came. For n = 3 the two writes of the
        // overwrite leave the counter at 1, so nothing failed and the loop ends below.
        bool fired = g_FailAt == -1;
        g_FailAt = 0;
        ASSERT_NO_FATAL_FAILURE(Reopen());
        ComValue got;
        ASSERT_EQ(Load(0, &got), 0);
        EXPECT_EQ(ComValue_ToUInt32(&got), 100u);
        ASSERT_EQ(Load(9, &got), 0);
        uint32_t now9 = ComValue_ToUInt32(&got);
        if (!fired) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(now9, 901u);
            // The value and stored writes each failed once; the sync byte
            // holds its cleared bit already and is not written.
            EXPECT_EQ(n, 3);
            break;
        }
        EXPECT_EQ(rc, -4);
        // Failing on the value leaves 900; failing on the stored byte after it may leave 901. Both
        // are whole values, which is all that is asked of an overwrite.
        EXPECT_TRUE(now9 == 900u || now9 == 901u) << now9;
        // A fresh slot in a new block: either absent or whole.
        ASSERT_NO_FATAL_FAILURE(Make(COMVALUE_UI32));
        g_FailAt = n;
        g_TimeSeriesFile_Platform.pwrite = FailingWrite;
        // Make left a bare header, so slot 17 in block 2 also needs blocks 0 and 1 in front of it.
        // Its stored bit must not be set if any of these writes fails.
        rc = Store(17, "UI32(1700)");
        g_TimeSeriesFile_Platform.pwrite = nullptr;
        g_FailAt = 0;
        ASSERT_NO_FATAL_FAILURE(Reopen());
        int got17 = Load(17, &got);
        if (rc == 0) {
            ASSERT_EQ(got17, 0);
            EXPECT_EQ(ComValue_ToUInt32(&got), 1700u);
        } else {
            EXPECT_EQ(got17, -3);
        }
        // Ends the test if the store should keep reaching write n, which would otherwise loop
        // without end.
        ASSERT_LT(n, 50);
    }
}

// Counts the flushes to the device.
int g_Fsyncs = 0;
int CountingFsync(int fd) {
    g_Fsyncs++;
    return fsync(fd);
}

// Used on the captured log to tell a message written once from one repeated at every failing
// store.
size_t Count(const std::string& text, const char* needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

// The sync byte is written only when the file does not hold its cleared bit:
// the file ends byte for byte as with the three flushed writes of every
// store, and each store costs two flushes (one for a value of NONE into a
// whole block).
TEST_F(TimeSeriesFileTest, SkippedSyncByteLeavesTheSameBytes) {
    struct Row {
        const char* what;
        uint8_t type;
        std::vector<std::pair<uint64_t, const char*>> stores;
    };
    const Row rows[] = {
        {"appends across blocks", COMVALUE_UI32, {{0, "UI32(1)"}, {1, "UI32(2)"}, {7, "UI32(3)"}, {8, "UI32(4)"}}},
        {"a gap of empty blocks", COMVALUE_UI32, {{3, "UI32(5)"}, {40, "UI32(6)"}, {20, "UI32(7)"}}},
        {"overwrites", COMVALUE_FLOAT, {{2, "FLOAT(1)"}, {2, "FLOAT(2)"}, {1, "FLOAT(3)"}, {2, "FLOAT(4)"}}},
        {"shared BOOL bytes", COMVALUE_BOOL, {{0, "BOOL(true)"}, {5, "BOOL(true)"}, {0, "BOOL(false)"}, {9, "BOOL(true)"}}},
        {"wide STRING blocks", COMVALUE_STRING, {{6, "STRING(abc)"}, {7, "STRING(d)"}, {8, "STRING(e)"}, {30, "STRING(f)"}}},
        {"NONE", COMVALUE_NONE, {{0, "NONE()"}, {3, "NONE()"}, {12, "NONE()"}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<uint8_t> files[2];
        // Runs first with the sync byte written at every store, then with it skipped, and keeps
        // each file under its own index for the comparison.
        for (int always = 1; always >= 0; always--) {
            g_TimeSeries_AlwaysWriteSync = always;
            ASSERT_NO_FATAL_FAILURE(Make(r.type));
            // Installed after Make, so that the flushes of creating the file are left out.
            g_File_Platform.fsync = CountingFsync;
            std::set<uint64_t> blocks;
            for (const auto& [slot, text] : r.stores) {
                g_Fsyncs = 0;
                ASSERT_EQ(Store(slot, text), 0) << slot;
                // insert reports false when an earlier store already went to this block. For NONE
                // at slots 0, 3 and 12 that makes only slot 3 a store into a whole block, which
                // costs one flush since there is no value to write first; slots 0 and 12 cost two.
                const bool whole = !blocks.insert(slot / 8).second;
                if (!always) {
                    EXPECT_EQ(g_Fsyncs, r.type == COMVALUE_NONE && whole ? 1 : 2) << slot;
                }
            }
            g_File_Platform.fsync = nullptr;
            files[always] = Bytes(SeriesPath());
            for (const auto& [slot, text] : r.stores) {
                ComValue got;
                ASSERT_EQ(Load(slot, &got), 0) << slot;
            }
        }
        // The flag is a global and would carry over into the tests that follow.
        g_TimeSeries_AlwaysWriteSync = false;
        EXPECT_EQ(files[0], files[1]);
    }
}

// Random stores over many blocks, crossing the read window's stretches: the
// record reads back what a fresh opening of the file reads, and both match
// what was stored.
TEST_F(TimeSeriesFileTest, ReadWindowFollowsTheRecordsOwnWrites) {
    for (uint8_t type : {COMVALUE_UI32, COMVALUE_STRING}) {
        SCOPED_TRACE(type);
        ASSERT_NO_FATAL_FAILURE(Make(type));
        std::map<uint64_t, std::string> model;
        // A fixed seed repeats the same slots and values in each run, so a failure can be
        // reproduced.
        std::mt19937 rng(7);
        for (int i = 0; i < 400; i++) {
            uint64_t slot = rng() % 300;
            std::string text = type == COMVALUE_UI32 ? "UI32(" + std::to_string(rng() % 100000) + ")"
                                                     : "STRING(s" + std::to_string(rng() % 100000) + ")";
            // A random value may equal the one in the slot, which gives 1; that counts as success
            // too.
            ASSERT_GE(Store(slot, text.c_str()), 0);
            model[slot] = text;
            uint64_t probe = rng() % 300; // a read between writes moves the window
            ComValue got;
            int rc = Load(probe, &got);
            EXPECT_EQ(rc == 0, model.count(probe) == 1) << probe;
            // Value needs some text even for an empty slot, so NONE() fills in; the comparison is
            // made only when the look-up found a value.
            ComValue want = Value(model.count(probe) ? model[probe].c_str() : "NONE()");
            if (rc == 0) {
                EXPECT_EQ(ComValue_Compare(&got, &want), 0) << probe;
            }
        }
        // The first pass reads through the record that did the writing, the second through a fresh
        // one. If only the first fails, the read window holds old bytes; if both do, the file
        // does.
        for (int pass = 0; pass < 2; pass++) {
            for (uint64_t slot = 0; slot < 300; slot++) {
                ComValue got;
                int rc = Load(slot, &got);
                ASSERT_EQ(rc == 0, model.count(slot) == 1) << "pass " << pass << " slot " << slot;
                ComValue want = Value(model.count(slot) ? model[slot].c_str() : "NONE()");
                if (rc == 0) {
                    EXPECT_EQ(ComValue_Compare(&got, &want), 0) << slot;
                }
            }
            ASSERT_NO_FATAL_FAILURE(Reopen());
        }
    }
}

// A store the file does not take (a full disk) fails, leaves the series'
// size at what the file holds, and is logged once until a store succeeds.
TEST_F(TimeSeriesFileTest, FailedStoreIsReportedOnceUntilOneSucceeds) {
    ASSERT_NO_FATAL_FAILURE(Make(COMVALUE_UI32));
    ASSERT_EQ(Store(0, "UI32(1)"), 0);
    const uint64_t end = TimeSeries_GetEndTime(&series);
    Test_LogCapture log;
    // Starting at -1 fails each write from the first one on, as a full disk would.
    g_FailAt = -1;
    g_TimeSeriesFile_Platform.pwrite = FailingWrite;
    EXPECT_EQ(Store(1, "UI32(2)"), -4);  // into the written block
    EXPECT_EQ(Store(20, "UI32(3)"), -4); // a new block past the end
    EXPECT_EQ(Store(21, "UI32(4)"), -4);
    // The refused stores aimed at block 2. Had the record counted that block in, its end and size
    // would now be ahead of the file.
    EXPECT_EQ(TimeSeries_GetEndTime(&series), end);
    EXPECT_EQ((int64_t)series.file.size, File_Size(SeriesPath().c_str()));
    // Three stores failed but the message stands once; it is armed again by the next store that
    // succeeds.
    EXPECT_EQ(Count(log.text, "did not reach the file"), 1u) << log.text;
    EXPECT_TRUE(log.contains("No space left on device")) << log.text;
    g_TimeSeriesFile_Platform.pwrite = nullptr;
    g_FailAt = 0;
    // Succeeds after the same slot was refused, and announces the recovery in the log.
    EXPECT_EQ(Store(20, "UI32(3)"), 0);
    EXPECT_TRUE(log.contains("values reach the file again")) << log.text;
    g_TimeSeriesFile_Platform.pwrite = FailingWrite;
    g_FailAt = -1;
    EXPECT_EQ(Store(22, "UI32(5)"), -4);
    EXPECT_EQ(Count(log.text, "did not reach the file"), 2u) << log.text;
    g_TimeSeriesFile_Platform.pwrite = nullptr;
    g_FailAt = 0;
    // A failed flush is a failed store too.
    g_File_Platform.fsync = [](int) {
        errno = EIO;
        return -1;
    };
    EXPECT_EQ(Store(23, "UI32(6)"), -4);
    g_File_Platform.fsync = nullptr;
    ASSERT_NO_FATAL_FAILURE(Reopen());
    ComValue got;
    for (uint64_t slot : {0, 20}) {
        ASSERT_EQ(Load(slot, &got), 0) << slot;
    }
    for (uint64_t slot : {1, 21, 22, 23}) {
        EXPECT_EQ(Load(slot, &got), -3) << slot;
    }
}

TEST_F(TimeSeriesFileTest, NextMonotonicTimeFollowsTheSlotBoundaries) {
    ASSERT_NO_FATAL_FAILURE(Make(COMVALUE_UI8, 60000));
    SchedTestClock::wall = series.start + 90000;
    // 90000 ms lies in the middle of slot 1, and the next boundary at 120000 ms is 30000 ms away;
    // that distance is added to the monotonic time given.
    EXPECT_EQ(TimeSeries_GetNextMonTime(&series, 1000), 1000u + 30000);
    SchedTestClock::wall = series.start + 120000;
    // Exactly on a boundary the answer is the following one, a full interval on, so a caller
    // waiting for it does not come back at once.
    EXPECT_EQ(TimeSeries_GetNextMonTime(&series, 1000), 1000u + 60000);
    // Before start: within one interval.
    SchedTestClock::wall = series.start - 5000;
    EXPECT_EQ(TimeSeries_GetNextMonTime(&series, 1000), 1000u + 5000);
    SchedTestClock::wall = series.start - 500000;
    // The start is 500000 ms away, but the wait is held to one interval of 60000.
    EXPECT_EQ(TimeSeries_GetNextMonTime(&series, 1000), 1000u + 60000);
    // Time 0 stores at now.
    SchedTestClock::wall = series.start + 61000;
    ComValue v = Value("UI8(4)");
    uint64_t t = 0;
    ASSERT_EQ(TimeSeries_SetValue(&series, &t, &v, 1), 0);
    // 61000 ms falls in slot 1, and t, given as 0, returns with that slot's time.
    EXPECT_EQ(t, series.start + 60000);
}

TEST_F(TimeSeriesFileTest, ExportResamplesIntoAnotherSeries) {
    ASSERT_NO_FATAL_FAILURE(Make(COMVALUE_I32, 1000));
    ASSERT_EQ(TimeSeries_SetUnit(&series, "W"), 0);
    ASSERT_EQ(Store(0, "I32(1)"), 0);
    ASSERT_EQ(Store(4, "I32(4)"), 0);
    ASSERT_EQ(Store(13, "I32(13)"), 0);
    TimeSeries target;
    ASSERT_EQ(TimeSeries_Initialize(&target, kUuid2), 1);

    // From the middle of slot 1 to slot 14, every 2000 ms.
    ASSERT_EQ(TimeSeries_Export(&series, kStart + 1500, kStart + 14000, 2000, &target), 0);
    EXPECT_EQ(target.start, kStart); // from floored to the source interval, then to the new one
    EXPECT_EQ(target.interval, 2000u);
    EXPECT_EQ(target.type, COMVALUE_I32);
    EXPECT_STREQ(target.unit, "W");
    // Look-ups at 1000, 3000, ... 13000 find source slots 0, 0, 4, 4, 4, 4, 13:
    // stored at those slots' times, i.e. target slots 0, 2 and 6.
    struct Row {
        uint64_t slot;
        int rc;
        int value;
    } rows[] = {{0, 0, 1}, {1, -3, 0}, {2, 0, 4}, {3, -3, 0}, {6, 0, 13}, {7, -3, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.slot);
        ComValue got;
        uint64_t t = target.start + r.slot * 2000;
        ASSERT_EQ(TimeSeries_GetValue(&target, &t, &got, 0), r.rc);
        if (r.rc == 0) {
            EXPECT_EQ(ComValue_ToInt32(&got), r.value);
        }
    }
    // Empty ranges.
    EXPECT_EQ(TimeSeries_Export(&series, kStart + 20000, kStart + 30000, 1000, &target), -1);
    EXPECT_EQ(TimeSeries_Export(&series, kStart + 5000, kStart + 5000, 1000, &target), -1);
    EXPECT_EQ(TimeSeries_Export(&series, kStart, kStart + 5000, 0, &target), -2);
    TimeSeries_Dispose(&target);
}

TEST_F(TimeSeriesFileTest, HeaderExportAndPrint) {
    ASSERT_NO_FATAL_FAILURE(Make(COMVALUE_DOUBLE, 60000));
    ASSERT_EQ(Store(3, "DOUBLE(1)"), 0);
    Buffer buffer;
    ASSERT_EQ(Buffer_Allocate(&buffer, 16, 1), 0);
    ASSERT_EQ(TimeSeries_ExportHeaderToBuffer(&series, &buffer), 0);
    ASSERT_EQ(buffer.length, 52u);
    std::vector<uint8_t> b(buffer.data, buffer.data + 52);
    // The exported header gives the current end, eight slots for the one block. The header in the
    // file may hold an older end, as the layout test shows.
    EXPECT_EQ(BE(b, 25, 8), kStart + 8 * 60000); // end from the file size
    EXPECT_EQ(BE(b, 50, 2), X25(&b[1], 49));
    // One byte less than the header needs, and refused with -1.
    uint8_t small[51];
    EXPECT_EQ(TimeSeries_WriteHeaderToMemory(&series, small, sizeof small), -1);
    Buffer_Free(&buffer);

    Test_LogCapture log;
    TimeSeries_Print(&series);
    EXPECT_TRUE(log.contains("version: 2"));
    EXPECT_TRUE(log.contains("startTime (UTC): 2024-03-05 10:15:00.0 (1709633700000)"));
    EXPECT_TRUE(log.contains("type: DOUBLE (64 bits)"));
    EXPECT_TRUE(log.contains("FileSize:   118.00 bytes"));  // 52 + 66
    // 64 value bits and two bitmap bits make 66 bits a slot; 60 slots an hour are 3960 bits or 495
    // bytes. A day is 11880 bytes, which at 1024 bytes per kB prints as 11.60.
    EXPECT_TRUE(log.contains("Accumulates 495.00 bytes/hour")); // 60 slots x 66 bits
    EXPECT_TRUE(log.contains("Accumulates 11.60 kB/day"));
}

TEST_F(TimeSeriesFileTest, DeleteRemovesTheFileAndItsSidecar) {
    ASSERT_NO_FATAL_FAILURE(Make(COMVALUE_UI8));
    // Setting a name creates the sidecar, so there is a second file for the deletion to remove.
    ASSERT_EQ(TimeSeriesMeta_Set(kUuid, "name", nullptr), 0);
    ASSERT_TRUE(FileTest_Exists(std::string("TS/") + kUuid + ".json"));
    EXPECT_EQ(TimeSeries_Delete(&series), 0);
    EXPECT_FALSE(FileTest_Exists(SeriesPath()));
    EXPECT_FALSE(FileTest_Exists(std::string("TS/") + kUuid + ".json"));
    // With the file gone a second deletion reports -1.
    EXPECT_EQ(TimeSeries_Delete(&series), -1);
}

// A crash can leave the last block cut short; its slots read as empty, and a
// store there makes a whole block again.
TEST_F(TimeSeriesFileTest, BlockCutShortReadsEmptyAndTakesAValue) {
    ASSERT_NO_FATAL_FAILURE(Make(COMVALUE_UI16));
    ASSERT_EQ(Store(1, "UI16(11)"), 0);
    TimeSeries_Dispose(&series);
    std::vector<uint8_t> b = Bytes(SeriesPath());
    ASSERT_EQ(b.size(), 52u + 18);
    // A UI16 block is 16 value bytes and two bitmap bytes. Only the sync byte is cut off, so the
    // bit that marks slot 1 as stored is still in the file; the block must be taken as empty for
    // being short, not for a clear bit.
    b.resize(52 + 17); // the stored bitmap is the last byte left
    FileTest_Write(SeriesPath(), std::string(b.begin(), b.end()));
    ASSERT_NO_FATAL_FAILURE(Reopen());
    ComValue got;
    EXPECT_EQ(Load(1, &got), -3);
    // The walk back from slot 7 passes slot 1 too and must not pick it up from the short block.
    EXPECT_EQ(Load(7, &got, 1), -4);
    // A result of 1 here would mean the leftover bytes were compared and taken as a stored value,
    // leaving the block short.
    ASSERT_EQ(Store(1, "UI16(11)"), 0); // written again, not "equal"
    ASSERT_NO_FATAL_FAILURE(Reopen());
    ASSERT_EQ(Load(1, &got), 0);
    EXPECT_EQ(ComValue_ToUInt32(&got), 11u);
}

// Runs of slots read block by block give what single look-ups give, and
// read as numbers what ComValue_ToFloat makes of those values, for narrow,
// signed, bit-packed, wide and non-number types, from before the start to
// past the end of a file whose last block is cut short.
TEST_F(TimeSeriesFileTest, ReadSlotsMatchesSingleLookUps) {
    struct Row {
        uint8_t type;
        const char* a;
        const char* b;
    } rows[] = {
        {COMVALUE_UI16, "UI16(7)", "UI16(65535)"},
        {COMVALUE_I8, "I8(-128)", "I8(127)"},
        {COMVALUE_I16, "I16(-2)", "I16(300)"},
        {COMVALUE_I32, "I32(-2147483648)", "I32(16777217)"},
        {COMVALUE_UI32, "UI32(4294967295)", "UI32(1)"},
        // 2^60 + 2^36 + 1: rounded through a double it is 2^60, not 2^60 + 2^37.
        {COMVALUE_UI64, "UI64(1152921573326323713)", "UI64(0)"},
        {COMVALUE_I64, "I64(-1152921573326323713)", "I64(5)"},
        {COMVALUE_BOOL, "BOOL(True)", "BOOL(False)"},
        {COMVALUE_FLOAT, "FLOAT(1.50)", "FLOAT(-2.25)"},
        {COMVALUE_DOUBLE, "DOUBLE(0.1)", "DOUBLE(-1e300)"},
        {COMVALUE_STRING, "STRING(x)", "STRING(a longer text)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(ComValue_Type_ToString(row.type));
        ASSERT_NO_FATAL_FAILURE(Make(row.type));
        // Full, sparse and single-slot blocks are mixed: block 0 holds four values, block 3 only
        // slot 30. Odd slots take the first text and even slots the second, so reading a neighbour
        // by mistake shows.
        for (uint64_t slot : {0, 1, 3, 7, 8, 15, 16, 17, 30, 39})
            ASSERT_EQ(Store(slot, slot % 2 ? row.a : row.b), 0);
        TimeSeries_Dispose(&series);
        std::vector<uint8_t> b = Bytes(SeriesPath());
        // Slot 39 is the one value in the last block and has to read as absent from here on, in
        // the runs as in the single look-ups.
        b.resize(b.size() - 1); // the last block (slots 32..39) cut short
        FileTest_Write(SeriesPath(), std::string(b.begin(), b.end()));
        ASSERT_NO_FATAL_FAILURE(Reopen());
        // The first run starts 2500 ms before the series, so its entries 0 to 2 lie before slot 0
        // and entry 3, at 500 ms, falls in slot 0. The last, with 60 slots, runs far past the end.
        // Starts off a boundary check that each entry is floored to its slot.
        for (uint64_t from : {kStart - 2500, kStart, kStart + 1500, kStart + 6999, kStart + 16000}) {
            for (uint32_t count : {1u, 7u, 20u, 60u}) {
                SCOPED_TRACE(testing::Message() << "from " << (int64_t)(from - kStart) << " count " << count);
                std::vector<ComValue> values(count);
                // Prefilled with 9, which is neither stored nor absent, so an entry the call did
                // not fill in fails the comparison below.
                std::vector<uint8_t> stored(count, 9), storedNumbers(count, 9);
                std::vector<float> numbers(count, -7);
                ASSERT_EQ(TimeSeries_ReadSlots(&series, from, count, values.data(), stored.data()), (int)count);
                ASSERT_EQ(TimeSeries_ReadNumbers(&series, from, count, numbers.data(), storedNumbers.data()),
                          (int)count);
                for (uint32_t i = 0; i < count; i++) {
                    uint64_t t = from + i * series.interval;
                    ComValue single;
                    // The single look-up without fallback serves as the reference for both bulk
                    // reads.
                    bool found = TimeSeries_GetValue(&series, &t, &single, 0) == 0;
                    ASSERT_EQ(stored[i], found ? 1 : 0) << "slot " << i;
                    ASSERT_EQ(storedNumbers[i], stored[i]) << "slot " << i;
                    if (found) {
                        EXPECT_EQ(ComValue_Compare(&values[i], &single), 0) << ComValue_ToString(&single);
                        const float expected = ComValue_ToFloat(&single);
                        // Compared bit by bit because a tolerant float comparison would accept a
                        // neighbouring value. The UI64 row lies just over halfway between two
                        // floats that are 2^37 apart, and rounding through a double first would
                        // land on the lower one, a single step off.
                        EXPECT_EQ(memcmp(&numbers[i], &expected, sizeof expected), 0)
                            << ComValue_ToString(&single) << " read as " << numbers[i];
                    }
                }
            }
        }
    }
    EXPECT_EQ(TimeSeries_ReadSlots(nullptr, kStart, 1, nullptr, nullptr), -1);
    TimeSeries bare;
    ASSERT_EQ(TimeSeries_InitializeAbsent(&bare, kUuid2), 0);
    ComValue v;
    uint8_t s;
    // No interval was given to this record through TimeSeries_Create, so there are no slots to
    // read. That gives -2, while a null series gives -1.
    EXPECT_EQ(TimeSeries_ReadSlots(&bare, kStart, 1, &v, &s), -2);
    float x;
    EXPECT_EQ(TimeSeries_ReadNumbers(&bare, kStart, 1, &x, &s), -2);
    EXPECT_EQ(TimeSeries_ReadNumbers(nullptr, kStart, 1, &x, &s), -1);
    TimeSeries_Dispose(&bare);
}

namespace {

// The file's writes and flushes in order: "w<offset>+<length>" and "f".
std::vector<std::string> g_Events;
// The write still reaches the file, since the recorded run is afterwards compared byte for byte
// with the single stores.
ssize_t RecordingWrite(int fd, const void* data, size_t n, off_t offset) {
    g_Events.push_back("w" + std::to_string(offset) + "+" + std::to_string(n));
    return pwrite(fd, data, n, offset);
}
// Records the flush without doing one: the test looks at the order of calls, and the bytes can be
// read back without it.
int RecordingFsync(int) {
    g_Events.push_back("f");
    return 0;
}

// Two parallel lists in the form TimeSeries_SetValues takes them: times[i] belongs to values[i].
struct Batch {
    std::vector<uint64_t> times;
    std::vector<ComValue> values;
};

} // namespace

// Values stored as one batch leave the file byte for byte as the same
// values stored one by one, and cost one flush for all values and one for
// each block whose stored bitmap changes, written after that first flush,
// one block after the other in time order; what the file holds already is
// not written again.
TEST_F(TimeSeriesFileTest, BatchStoresLikeSingleStoresWithOneFlushForTheValues) {
    struct Row {
        const char* what;
        uint8_t type;
        std::vector<std::pair<uint64_t, const char*>> before, batch;
        // In "w w f m0 f m5 f" two separate runs of blocks are written and flushed together, then
        // the bitmaps of blocks 0 and 5 follow, each with its own flush. An empty text means that
        // neither a write nor a flush took place.
        const char* events; // "w" a run of blocks written, "f" a flush, "m<block>" a block's stored bitmap
    };
    const Row rows[] = {
        {"appends across blocks", COMVALUE_UI32, {{0, "UI32(9)"}},
         {{1, "UI32(1)"}, {2, "UI32(2)"}, {7, "UI32(3)"}, {8, "UI32(4)"}, {20, "UI32(5)"}}, "w f m0 f m1 f m2 f"},
        {"a gap of empty blocks", COMVALUE_UI32, {}, {{3, "UI32(5)"}, {40, "UI32(6)"}}, "w w f m0 f m5 f"},
        {"overwrites and an equal value", COMVALUE_FLOAT, {{1, "FLOAT(3)"}, {2, "FLOAT(1)"}},
         {{1, "FLOAT(3)"}, {2, "FLOAT(2)"}, {3, "FLOAT(4)"}}, "w f m0 f"},
        {"nothing new", COMVALUE_FLOAT, {{1, "FLOAT(3)"}, {9, "FLOAT(1)"}}, {{1, "FLOAT(3)"}, {9, "FLOAT(1)"}}, ""},
        {"shared BOOL bytes", COMVALUE_BOOL, {{0, "BOOL(true)"}, {4, "BOOL(true)"}},
         {{0, "BOOL(false)"}, {5, "BOOL(true)"}, {9, "BOOL(true)"}}, "w f m0 f m1 f"},
        {"wide STRING blocks, one per run", COMVALUE_STRING, {},
         {{6, "STRING(abc)"}, {7, "STRING(d)"}, {8, "STRING(e)"}, {30, "STRING(f)"}}, "w w w f m0 f m1 f m3 f"},
        {"NONE", COMVALUE_NONE, {{1, "NONE()"}}, {{0, "NONE()"}, {3, "NONE()"}, {12, "NONE()"}}, "w f m0 f m1 f"},
        {"DOUBLE given to a FLOAT series", COMVALUE_FLOAT, {}, {{0, "DOUBLE(0.5)"}, {1, "DOUBLE(-2)"}}, "w f m0 f"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<uint8_t> files[2];
        for (int batched = 0; batched < 2; batched++) {
            ASSERT_NO_FATAL_FAILURE(Make(r.type));
            for (const auto& [slot, text] : r.before)
                ASSERT_EQ(Store(slot, text), 0);
            if (!batched) {
                for (const auto& [slot, text] : r.batch)
                    ASSERT_GE(Store(slot, text), 0);
            } else {
                // Built before the recording starts, and the hooks are set only around the one
                // call, so the events belong to the batch alone.
                Batch b;
                for (const auto& [slot, text] : r.batch) {
                    b.times.push_back(series.start + slot * series.interval);
                    b.values.push_back(Value(text));
                }
                g_Events.clear();
                g_TimeSeriesFile_Platform.pwrite = RecordingWrite;
                g_File_Platform.fsync = RecordingFsync;
                ASSERT_EQ(TimeSeries_SetValues(&series, b.times.data(), b.values.data(), (uint32_t)b.times.size()), 0);
                g_TimeSeriesFile_Platform.pwrite = nullptr;
                g_File_Platform.fsync = nullptr;
                // The events, with each stored-bitmap write named by its block.
                const uint32_t blockSize = TimeSeries_GetBlockSize(r.type);
                std::string events;
                for (const std::string& e : g_Events) {
                    if (!events.empty()) events += " ";
                    if (e == "f") {
                        events += "f";
                        continue;
                    }
                    // stoull stops at the plus sign, so "w118+1" gives offset 118 and length 1.
                    const uint64_t offset = std::stoull(e.substr(1)), length = std::stoull(e.substr(e.find('+') + 1));
                    const uint64_t block = (offset - TIMESERIES_HEADER_SIZE) / blockSize;
                    // A single byte is a bitmap write only at the bitmap's own place. For UI32,
                    // offset 118 lies 66 bytes past the header, which is block 1 of 34 bytes, and
                    // 52 + 34 + 32 is 118 again, so it becomes m1. Checking the length alone would
                    // not do, as a one-byte value write would match too.
                    const bool bitmap = length == 1 && offset == TIMESERIES_HEADER_SIZE + block * blockSize +
                                                                   TimeSeries_GetBitSize(r.type);
                    events += bitmap ? "m" + std::to_string(block) : "w";
                }
                EXPECT_EQ(events, r.events);
            }
            files[batched] = Bytes(SeriesPath());
            for (const auto& [slot, text] : r.batch) {
                ComValue got;
                ASSERT_EQ(Load(slot, &got), 0) << slot;
            }
        }
        // Index 0 holds the file of the single stores, index 1 that of the batch.
        EXPECT_EQ(files[0], files[1]);
    }
}

// A batch whose writes fail at any point leaves every slot that is marked
// stored holding its old or its new value, marks the new slots only as a
// leading part in time order, and says so; unusable batches write nothing.
TEST_F(TimeSeriesFileTest, FailedBatchNeverMarksAnUnwrittenValue) {
    // Slot 2 shares block 0 with the batch without being part of it and must keep its value; slot
    // 9 is overwritten by it.
    const uint64_t old[] = {2, 9};
    for (int n = 1;; n++) {
        SCOPED_TRACE(n);
        ASSERT_NO_FATAL_FAILURE(Make(COMVALUE_UI32));
        for (uint64_t slot : old)
            ASSERT_EQ(Store(slot, ("UI32(" + std::to_string(slot) + ")").c_str()), 0);
        Batch b;
        // The odd slots 1 to 29 are 15 values, of which 14 are new.
        for (uint64_t slot = 1; slot < 30; slot += 2) { // blocks 0 to 3, slot 9 overwritten
            b.times.push_back(series.start + slot * series.interval);
            b.values.push_back(Value(("UI32(" + std::to_string(1000 + slot) + ")").c_str()));
        }
        g_FailAt = n;
        g_TimeSeriesFile_Platform.pwrite = FailingWrite;
        int rc = TimeSeries_SetValues(&series, b.times.data(), b.values.data(), (uint32_t)b.times.size());
        g_TimeSeriesFile_Platform.pwrite = nullptr;
        const bool fired = g_FailAt == -1;
        g_FailAt = 0;
        // The batch reports -4 whichever of its writes failed, and 0 only if none did.
        EXPECT_EQ(rc, fired ? -4 : 0);
        ASSERT_NO_FATAL_FAILURE(Reopen());
        ComValue got;
        for (uint64_t slot : old) {
            ASSERT_EQ(Load(slot, &got), 0);
            if (slot == 2) {
                EXPECT_EQ(ComValue_ToUInt32(&got), 2u);
            }
        }
        // Set at the first new slot found empty. A later new slot that is marked would then mean
        // the blocks were not marked in time order. Slot 9 is left out, as it was stored before
        // the batch.
        bool gap = false;
        for (uint64_t slot = 1; slot < 30; slot += 2) {
            SCOPED_TRACE(slot);
            int found = Load(slot, &got);
            if (found != 0) {
                EXPECT_EQ(found, -3);
                EXPECT_NE(slot, 9u);
                gap = true;
                continue;
            }
            const uint32_t x = ComValue_ToUInt32(&got);
            if (slot == 9) {
                EXPECT_TRUE(x == 9u || x == 1009u) << x;
            } else {
                EXPECT_FALSE(gap) << "a later slot marked before an earlier one";
                EXPECT_EQ(x, 1000 + slot);
            }
        }
        // A failed write leaves at least one new slot unmarked and a complete batch leaves none,
        // so a gap and a failure must go together.
        EXPECT_EQ(gap, fired);
        if (!fired) break;
        ASSERT_LT(n, 20);
    }
    // Refused before anything is written.
    ASSERT_NO_FATAL_FAILURE(Make(COMVALUE_UI32));
    const std::vector<uint8_t> bare = Bytes(SeriesPath());
    const ComValue good = Value("UI32(1)"), text = Value("STRING(x)");
    struct Row {
        const char* what;
        std::vector<uint64_t> times;
        std::vector<ComValue> values;
        int rc;
    } rows[] = {
        {"another type after a good one", {kStart, kStart + 1000}, {good, text}, -1},
        {"a time before the start after a good one", {kStart, kStart - 1000}, {good, good}, -3},
        {"a time of 0", {0}, {good}, -3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(TimeSeries_SetValues(&series, row.times.data(), row.values.data(), (uint32_t)row.times.size()),
                  row.rc);
        EXPECT_EQ(Bytes(SeriesPath()), bare);
    }
    const uint64_t times[] = {kStart};
    EXPECT_EQ(TimeSeries_SetValues(&series, times, nullptr, 1), -1);
    // An empty batch is a success with nothing to do.
    EXPECT_EQ(TimeSeries_SetValues(&series, times, &good, 0), 0);
}
