// The shared link frame codec: byte-exact frames, whole-frame checks and the
// stream reader's resync rules.
#include "wcom/wComFrame.h"

#include "LinkTestFrames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = LinkTest_Bytes;

// Feeds a stream through the reader in chunks of `chunk` bytes; records events
// and, for frames, type and body.
struct Fed {
    // NONE results are never stored here, so a test can compare the whole list and catch one event
    // too many as well as one missing.
    std::vector<wComFrame_Event> events;
    std::vector<Bytes> frames; // type byte followed by the body
};

// Mimics a carrier that delivers bytes in arbitrary pieces: one reader and one area live across
// all chunks, so a frame may begin in one and end in another. chunk must be above zero, or the
// outer loop would never advance.
Fed Feed(const Bytes& stream, size_t chunk) {
    Fed fed;
    wComFrame_Reader reader;
    uint8_t area[wComFrame_MAX_SIZE];
    for (size_t at = 0; at < stream.size(); at += chunk) {
        uint32_t n = static_cast<uint32_t>(std::min(chunk, stream.size() - at));
        const uint8_t* p = stream.data() + at;
        while (n > 0) {
            uint32_t used = 0;
            // A call may stop before the end of the chunk, at an event, so the inner loop passes
            // the remainder in again. It ends only because used moves p and n forward.
            wComFrame_Event e = wComFrame_Read(&reader, area, p, n, &used);
            p += used;
            n -= used;
            if (e == wComFrame_Event_NONE) continue;
            fed.events.push_back(e);
            if (e == wComFrame_Event_FRAME) {
                // The frame must be copied out now, because the next read reuses area.
                // reader.length counts body bytes only, which leaves the header and the trailing
                // check out of the copy.
                Bytes f(area, area + 1);
                f.insert(f.end(), area + wComFrame_HEADER_SIZE, area + wComFrame_HEADER_SIZE + reader.length);
                fed.frames.push_back(f);
            }
        }
    }
    return fed;
}

} // namespace

TEST(wComFrame, FixedAndDataFramesAreByteExact) {
    struct Row {
        const char* name;
        uint8_t type;
        Bytes body;
        // Layout: type, length with the high byte first, two header check bytes, then the body and
        // two body check bytes. An empty body has no body check, hence 5 bytes, while "abc" takes
        // 5 + 3 + 2 = 10.
        Bytes wire;
    } rows[] = {
        {"heartbeat", wComFrame_Type_HEARTBEAT, {}, {0xAA, 0x00, 0x00, 0xBA, 0x61}},
        {"RTS", wComFrame_Type_RTS, {}, {0xAB, 0x00, 0x00, 0xE0, 0xBD}},
        {"DTR", wComFrame_Type_DTR, {}, {0xAC, 0x00, 0x00, 0x6C, 0xB8}},
        {"empty data", wComFrame_Type_DATA, {}, {0xFF, 0x00, 0x00, 0x00, 0x3F}},
        {"abc",
         wComFrame_Type_DATA,
         {0x61, 0x62, 0x63},
         {0xFF, 0x00, 0x03, 0x32, 0xA4, 0x61, 0x62, 0x63, 0x9E, 0x25}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(LinkTest_Frame(row.type, row.body), row.wire);
        uint8_t five[5];
        if (row.body.empty()) {
            EXPECT_EQ(wComFrame_BuildEmpty(five, row.type), 5u);
            EXPECT_EQ(Bytes(five, five + 5), row.wire);
        }
        // Starts at a value no row has, so a check that left length unwritten would fail even for
        // the empty bodies.
        uint16_t length = 99;
        EXPECT_EQ(
            wComFrame_CheckFrame(row.wire.data(), static_cast<uint32_t>(row.wire.size()), row.type, &length),
            wComFrame_OK);
        EXPECT_EQ(length, row.body.size());
    }
}

TEST(wComFrame, SealRefusesBodiesAbove500) {
    Bytes area(wComFrame_MAX_SIZE + 8, 0x11);
    // 5 header bytes + 500 body bytes + 2 check bytes = 507.
    EXPECT_EQ(wComFrame_Seal(area.data(), wComFrame_Type_DATA, 500), 507u);
    EXPECT_EQ(wComFrame_Seal(area.data(), wComFrame_Type_DATA, 501), 0u);
    EXPECT_EQ(wComFrame_Build(area.data(), wComFrame_Type_DATA, nullptr, 3), 0u);
}

TEST(wComFrame, CheckFrameReportsTheFirstFault) {
    const Bytes abc = LinkTest_Frame(wComFrame_Type_DATA, {0x61, 0x62, 0x63});
    // Changes one byte in a fresh copy, so each damaged row has a single fault and abc stays
    // intact.
    auto with = [&](size_t at, uint8_t value) {
        Bytes b = abc;
        b[at] = value;
        return b;
    };
    Bytes longer = abc;
    longer.push_back(0);
    struct Row {
        const char* name;
        Bytes data;
        int status;
    } rows[] = {
        {"short", Bytes(abc.begin(), abc.begin() + 4), wComFrame_SHORT},
        {"heartbeat refused", LinkTest_Frame(wComFrame_Type_HEARTBEAT, {}), wComFrame_PREAMBLE},
        {"header check", with(3, 0x00), wComFrame_HEADER_CRC},
        {"one byte too many", longer, wComFrame_SIZE},
        {"cut body", Bytes(abc.begin(), abc.end() - 1), wComFrame_SIZE},
        {"body check", with(6, 0x00), wComFrame_BODY_CRC},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(wComFrame_CheckFrame(row.data.data(), static_cast<uint32_t>(row.data.size()),
                                       wComFrame_Type_DATA, nullptr),
                  row.status);
    }
    // A 501-byte length with a correct header check is a size fault, not a read past the data.
    uint8_t big[5] = {0xFF, 0x01, 0xF5, 0, 0};
    // The check has to be correct, since a wrong one is reported as HEADER_CRC before the size is
    // looked at.
    uint16_t check = wComFrame_HeaderCheck(big);
    big[3] = static_cast<uint8_t>(check >> 8);
    big[4] = static_cast<uint8_t>(check);
    EXPECT_EQ(wComFrame_CheckFrame(big, 5, wComFrame_Type_DATA, nullptr), wComFrame_SIZE);
}

TEST(wComFrame, ReaderCutsFramesWhateverTheChunking) {
    // The length 300 is 0x012C and needs both length bytes. As i * 7 runs through all 256 byte
    // values, the body also contains every type byte, and none of them may be taken for a new
    // frame.
    Bytes body(300);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<uint8_t>(i * 7);
    Bytes stream = {0x00, 0x13}; // noise first
    for (const Bytes& f : {LinkTest_Frame(0xAA, {}), LinkTest_Frame(0xFF, body), LinkTest_Frame(0xFF, {}),
                           LinkTest_Frame(0xFF, {1, 2, 3})})
        stream.insert(stream.end(), f.begin(), f.end());
    // The stream is 329 bytes long: chunk 1 splits it at every position, 5 matches the header
    // size, and 1000 passes it whole, so one chunk then yields four frames.
    for (size_t chunk : {1u, 2u, 5u, 7u, 64u, 1000u}) {
        SCOPED_TRACE(chunk);
        Fed fed = Feed(stream, chunk);
        ASSERT_EQ(fed.frames.size(), 4u);
        EXPECT_EQ(fed.frames[0], Bytes{0xAA});
        Bytes expect = {0xFF};
        expect.insert(expect.end(), body.begin(), body.end());
        EXPECT_EQ(fed.frames[1], expect);
        EXPECT_EQ(fed.frames[2], Bytes{0xFF});
        EXPECT_EQ(fed.frames[3], (Bytes{0xFF, 1, 2, 3}));
    }
}

TEST(wComFrame, ReaderResyncsAfterTheFailedFrame) {
    // A bad header check drops the five header bytes; the next byte (0xAA) starts a frame.
    Bytes badHeader = {0xFF, 0x00, 0x03, 0x00, 0x00};
    Bytes hb = LinkTest_Frame(0xAA, {});
    Bytes stream = badHeader;
    stream.insert(stream.end(), hb.begin(), hb.end());
    Fed fed = Feed(stream, 1);
    EXPECT_EQ(fed.events, (std::vector<wComFrame_Event>{wComFrame_Event_HEADER_CRC, wComFrame_Event_FRAME}));

    // A bad body check drops the whole frame; type bytes inside it are not searched again.
    Bytes badBody = LinkTest_Frame(0xFF, {0xAA, 0x00, 0x00, 0xBA, 0x61});
    // Only the last body check byte is damaged; the header still passes, so the reader goes on
    // through the body.
    badBody.back() ^= 1;
    stream = badBody;
    stream.insert(stream.end(), hb.begin(), hb.end());
    fed = Feed(stream, 3);
    // The body is itself a complete heartbeat frame, so searching it again would add another FRAME
    // event.
    EXPECT_EQ(fed.events, (std::vector<wComFrame_Event>{wComFrame_Event_BODY_CRC, wComFrame_Event_FRAME}));
    EXPECT_EQ(fed.frames[0], Bytes{0xAA});
}

TEST(wComFrame, ReaderDropsOversizeAndKeepsTheLargestFrame) {
    auto header = [](uint16_t length) {
        Bytes h = {0xFF, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0, 0};
        uint16_t check = wComFrame_HeaderCheck(h.data());
        h[3] = static_cast<uint8_t>(check >> 8);
        h[4] = static_cast<uint8_t>(check);
        return h;
    };
    wComFrame_Reader reader;
    uint8_t area[wComFrame_MAX_SIZE];
    Bytes h = header(501);
    uint32_t used = 0;
    // The event comes with the fifth header byte, before any body byte is supplied.
    EXPECT_EQ(wComFrame_Read(&reader, area, h.data(), 5, &used), wComFrame_Event_OVERSIZE);
    EXPECT_EQ(used, 5u);
    // The refused length stays readable although the reader is already idle again.
    EXPECT_EQ(reader.length, 501);
    EXPECT_EQ(reader.state, wComFrame_Read_Idle);

    Bytes full = LinkTest_Frame(0xFF, Bytes(500, 0x5A));
    ASSERT_EQ(full.size(), 507u);
    Fed fed = Feed(full, 200);
    ASSERT_EQ(fed.frames.size(), 1u);
    // The type byte plus the 500 body bytes.
    EXPECT_EQ(fed.frames[0].size(), 501u);
}

TEST(wComFrame, ReaderRecoversFromAnInvalidState) {
    wComFrame_Reader reader;
    reader.state = 42;
    uint8_t area[wComFrame_MAX_SIZE];
    uint8_t byte = 0xAA;
    uint32_t used = 9;
    EXPECT_EQ(wComFrame_Read(&reader, area, &byte, 1, &used), wComFrame_Event_BAD_STATE);
    // The byte offered was a valid type byte, yet the state is idle afterwards: this call only
    // resets the reader and starts no frame.
    EXPECT_EQ(reader.state, wComFrame_Read_Idle);
    EXPECT_STREQ(wComFrame_ReadState_ToString(42), "Unknown");
    EXPECT_STREQ(wComFrame_ReadState_ToString(5), "CRCFailed");
}
