/*
 * Checks how a message stores and reads its JSON body, runs its callback slots, manages its
 * storage, copies itself and computes its header CRC. ComMessage_SetJSON writes short texts
 * plainly and longer ones compressed, and ComMessage_ReadJSON tells the two apart by the first
 * byte. Msg owns a message for the length of a scope, while PutCompressed builds bodies by hand so
 * that the declared length can be wrong. The callback handlers report through a shared CallLog,
 * which shows the order of the calls. The countdown for allocation failures is global, so each
 * test that sets it has to put it back to 0.
 */
#include "core/ComMessage.h"

#include "Libs/jansson.h"
#include "TestSupport.h"
#include "core/NLog.h"
#include "core/WAllocator.h"

#include <zlib.h>

#include <string>
#include <vector>

namespace {
// A message with an auto-grow body, disposed at the end of the test.
struct Msg {
    ComMessage m;
    // A size of -1 gives a body that grows, 0 gives no storage at all, and a positive number gives
    // a fixed body of that many bytes.
    explicit Msg(int32_t size = -1) {
        EXPECT_EQ(ComMessage_Initialize(&m, ComMessage_Type_Request, size), 0);
    }
    ~Msg() { ComMessage_Dispose(&m); }
    std::vector<uint8_t> bytes() const { return {m.body.data, m.body.data + m.body.length}; }
};

// An object whose compact text is exactly `length` bytes: {"k":"xx..."}.
json_t* JsonOfLength(size_t length) {
    // The frame {"k":""} takes 8 characters, so 499 asks for 491 fillers. The length must be at
    // least 8, as the subtraction is unsigned and would wrap.
    std::string fill(length - 8, 'x');
    return jansson_pack("{s:s}", "k", fill.c_str());
}

// A compressed body by hand: 0, a declared length, then the zlib stream of text.
void PutCompressed(ComMessage* m, const std::string& text, uint32_t declared, size_t cut = 0) {
    // ASSERT macros can only be used in functions returning void, so the caller goes on after a
    // failure in here. The cut takes bytes from the end of the stream and leaves the declared
    // length alone.
    uLongf size = compressBound(text.size());
    std::vector<uint8_t> packed(size);
    ASSERT_EQ(compress2(packed.data(), &size, (const Bytef*)text.data(), text.size(), 6), Z_OK);
    uint8_t header[5] = {0, (uint8_t)(declared >> 24), (uint8_t)(declared >> 16), (uint8_t)(declared >> 8),
                         (uint8_t)declared};
    ASSERT_EQ(Buffer_AddBuffer(&m->body, header, 5), 0);
    ASSERT_EQ(Buffer_AddBuffer(&m->body, packed.data(), (uint32_t)(size - cut)), 0);
    // Set by hand because ComMessage_SetJSON, which normally does it, is bypassed.
    m->content = ComMessage_Content_JSON;
}

struct LevelGuard {
    // Initialised before the constructor body raises the level, so it holds the previous value for
    // the destructor.
    int saved = NLog_GetGlobalLevel();
    LevelGuard() { NLog_SetGlobalLevel(NLOG_TRC); }
    ~LevelGuard() { NLog_SetGlobalLevel(saved); }
};
} // namespace

TEST(ComMessage, JsonBodyBelow500IsTextWithNul) {
    Msg msg;
    // The longest text that stays plain: 499 characters and the NUL make a body of 500 bytes.
    json_t* j = JsonOfLength(499);
    ASSERT_EQ(ComMessage_SetJSON(&msg.m, j), 0);
    EXPECT_EQ(msg.m.content, ComMessage_Content_JSON);
    auto body = msg.bytes();
    ASSERT_EQ(body.size(), 500u);
    EXPECT_EQ(body[0], '{');
    EXPECT_EQ(body[499], 0);
    json_t* back = ComMessage_ReadJSON(&msg.m);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(jansson_equal(back, j));
    jansson_decref(back);
    // The cursor is left as it was: a second read gives the same value.
    back = ComMessage_ReadJSON(&msg.m);
    EXPECT_TRUE(jansson_equal(back, j));
    jansson_decref(back);
    jansson_decref(j);
}

TEST(ComMessage, JsonBodyFrom500IsZlibWithLength) {
    Msg msg;
    // The first length that is compressed. Text of 500 characters becomes a zero byte, the length
    // with its high byte first (0, 0, 1, 244) and the stream.
    json_t* j = JsonOfLength(500);
    char* text = jansson_dumps(j, JSON_COMPACT);
    ASSERT_EQ(strlen(text), 500u);
    ASSERT_EQ(ComMessage_SetJSON(&msg.m, j), 0);
    auto body = msg.bytes();
    ASSERT_GT(body.size(), 5u);
    // No JSON text can start with a zero byte, which is why it can mark a compressed body.
    EXPECT_EQ(body[0], 0);
    EXPECT_EQ((body[1] << 24 | body[2] << 16 | body[3] << 8 | body[4]), 500);
    // The stream is the level-6 zlib stream of the text.
    uLongf size = compressBound(500);
    std::vector<uint8_t> expected(size);
    ASSERT_EQ(compress2(expected.data(), &size, (const Bytef*)text, 500, 6), Z_OK);
    EXPECT_EQ(std::vector<uint8_t>(body.begin() + 5, body.end()),
              std::vector<uint8_t>(expected.begin(), expected.begin() + size));
    json_t* back = ComMessage_ReadJSON(&msg.m);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(jansson_equal(back, j));
    jansson_decref(back);
    jansson_free_text(text);
    jansson_decref(j);
}

TEST(ComMessage, JsonBodyNullEscapesAndFullBodies) {
    Msg empty;
    // A null value is written as an empty object, so the receiver still gets a body that can be
    // parsed.
    ASSERT_EQ(ComMessage_SetJSON(&empty.m, nullptr), 0);
    EXPECT_EQ(empty.bytes(), (std::vector<uint8_t>{'{', '}', 0}));

    Msg ctl;
    json_t* j = jansson_pack("{s:s}", "c", "a\x01\x1f");
    ASSERT_EQ(ComMessage_SetJSON(&ctl.m, j), 0);
    EXPECT_STREQ((const char*)ctl.m.body.data, R"({"c":"a\u0001\u001F"})");
    jansson_decref(j);

    // A fixed body that cannot take the text keeps what it held.
    Msg small(8);
    ASSERT_EQ(Buffer_AddUInt8(&small.m.body, 0x42), 0);
    j = JsonOfLength(20);
    EXPECT_EQ(ComMessage_SetJSON(&small.m, j), -2);
    EXPECT_EQ(small.bytes(), (std::vector<uint8_t>{0x42}));
    EXPECT_EQ(small.m.content, ComMessage_Content_RAW);
    jansson_decref(j);
    Msg smallZ(16);
    j = JsonOfLength(600);
    EXPECT_EQ(ComMessage_SetJSON(&smallZ.m, j), -2);
    // The length is still 0: the marker and the length bytes must not stay behind when the stream
    // does not fit.
    EXPECT_EQ(smallZ.m.body.length, 0u);
    jansson_decref(j);

    // Any JSON value may be a body, a bare number, text or null as well.
    for (const char* text : {"3", "\"text\"", "null", "true"}) {
        SCOPED_TRACE(text);
        Msg bare;
        // By default jansson accepts only an array or an object at the top, so the flag is needed
        // for these texts.
        j = jansson_loads(text, JSON_DECODE_ANY, nullptr);
        ASSERT_EQ(ComMessage_SetJSON(&bare.m, j), 0);
        json_t* back = ComMessage_ReadJSON(&bare.m);
        EXPECT_TRUE(back && jansson_equal(back, j));
        jansson_decref(back);
        jansson_decref(j);
    }
    Test_LogCapture log;

    // Allocation failures at every point, until none is left: each fails
    // cleanly with the body untouched.
    jansson_InstallAllocator();
    // Built before any failure is planned, and long enough to take the compressed path, which
    // needs more allocations than the plain one.
    j = JsonOfLength(700);
    bool stagingFailed = false;
    for (uint32_t n = 1; n < 100; ++n) {
        Msg noMem;
        WAllocator_FailAfter(n);
        int result = ComMessage_SetJSON(&noMem.m, j);
        WAllocator_FailAfter(0);
        // The first success means that n lies past the last allocation, so every one of them has
        // failed once.
        if (result == 0) break;
        EXPECT_TRUE(result == -1 || result == -3) << result;
        stagingFailed |= result == -3;
        EXPECT_EQ(noMem.m.body.length, 0u);
    }
    // Makes sure that the loop got as far as the -3 and did not see the earlier -1 alone.
    EXPECT_TRUE(stagingFailed);
    jansson_decref(j);
}

TEST(ComMessage, ReadJsonRefusesMalformedBodies) {
    Test_LogCapture log;
    {
        // The bytes are good JSON, but the content is still RAW, and the reader goes by that field
        // and does not guess.
        Msg raw;
        ASSERT_EQ(Buffer_AddString(&raw.m.body, "{}"), 0);
        EXPECT_EQ(ComMessage_ReadJSON(&raw.m), nullptr);
        EXPECT_TRUE(log.contains("Message content is not JSON!"));
    }
    {
        Msg none;
        none.m.content = ComMessage_Content_JSON;
        EXPECT_EQ(ComMessage_ReadJSON(&none.m), nullptr);
        EXPECT_TRUE(log.contains("Failed to read JSON flag from message!"));
    }
    {
        Msg shortLen;
        // The marker for a compressed body and only three of the four length bytes.
        uint8_t bytes[] = {0, 0, 0, 1};
        ASSERT_EQ(Buffer_AddBuffer(&shortLen.m.body, bytes, 4), 0);
        shortLen.m.content = ComMessage_Content_JSON;
        EXPECT_EQ(ComMessage_ReadJSON(&shortLen.m), nullptr);
        EXPECT_TRUE(log.contains("Failed to read original JSON size from message!"));
    }
    // 608 characters: 6 in front, 600 fillers and 2 behind. A declared 609 inflates without error
    // but ends one short, while 607 leaves too little room and zlib reports -5, its buffer error.
    // Cutting 6 bytes removes the 4-byte checksum at the end of the stream and a little of the
    // data before it.
    std::string text = std::string("{\"k\":\"") + std::string(600, 'y') + "\"}";
    struct Row {
        const char* name;
        uint32_t declared;
        size_t cut;
        const char* logLine;
    } rows[] = {
        {"above the bound", ComMessage_JSON_MAX_LENGTH + 1, 0, "exceeds"},
        {"length + 1 would wrap", 0xFFFFFFFFu, 0, "exceeds"},
        {"declared longer than inflated", (uint32_t)text.size() + 1, 0, "declared!"},
        {"declared shorter than inflated", (uint32_t)text.size() - 1, 0, "Decompression failed! Code: -5"},
        {"stream cut short", (uint32_t)text.size(), 6, "Decompression failed!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        log.clear();
        Msg msg;
        PutCompressed(&msg.m, text, row.declared, row.cut);
        EXPECT_EQ(ComMessage_ReadJSON(&msg.m), nullptr);
        EXPECT_TRUE(log.contains(row.logLine)) << log.text;
    }
    // An inflated text that is not JSON is printed, cut at 256 characters
    // so that a sender cannot flood the output.
    Msg notJson;
    // Open brackets inflate well but never form a complete value, and 520 of them are clearly more
    // than the 256 that may be printed.
    std::string junk(520, '[');
    PutCompressed(&notJson.m, junk, (uint32_t)junk.size());
    testing::internal::CaptureStdout();
    EXPECT_EQ(ComMessage_ReadJSON(&notJson.m), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "JSON data:\r\n" + junk.substr(0, 256) + "\r\n");
    EXPECT_TRUE(log.contains("Failed to parse JSON (compressed) data from message!"));
}

TEST(ComMessage, PlainBodyWithoutNulIsReadWithinItsLength) {
    const char good[] = "{\"a\":1}";
    // The text is 7 bytes long and so is the storage, so a reader that looks for a NUL would leave
    // the buffer.
    Msg exact((int32_t)strlen(good)); // storage ends right behind the text: no NUL anywhere
    ASSERT_EQ(Buffer_AddBuffer(&exact.m.body, good, (uint32_t)strlen(good)), 0);
    exact.m.content = ComMessage_Content_JSON;
    json_t* j = ComMessage_ReadJSON(&exact.m);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(jansson_integer_value(jansson_object_get(j, "a")), 1);
    jansson_decref(j);

    const char bad[] = "{\"a\":";
    Msg broken((int32_t)strlen(bad));
    ASSERT_EQ(Buffer_AddBuffer(&broken.m.body, bad, (uint32_t)strlen(bad)), 0);
    broken.m.content = ComMessage_Content_JSON;
    Test_LogCapture log;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ComMessage_ReadJSON(&broken.m), nullptr);
    // The printout of the broken text has to respect the length too, as there is no NUL to stop
    // it.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("JSON data:\r\n") + bad + "\r\n");
    EXPECT_TRUE(log.contains("Failed to parse JSON (uncompressed) data from message!"));

    // Bytes behind the NUL are not part of the text.
    Msg trailing;
    ASSERT_EQ(Buffer_AddString(&trailing.m.body, "[1]"), 0);
    ASSERT_EQ(Buffer_AddString(&trailing.m.body, "garbage"), 0);
    trailing.m.content = ComMessage_Content_JSON;
    j = ComMessage_ReadJSON(&trailing.m);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(jansson_array_size(j), 1u);
    jansson_decref(j);
}

namespace {
struct CallLog {
    std::string order;
};
// The handlers get their letter through the context and the log through the object. Returning 1
// marks the event as handled and ends the walk.
int Handled(void* context, uint32_t, ComMessage*, void* object, void*) {
    static_cast<CallLog*>(object)->order += static_cast<const char*>(context);
    return 1;
}
// Returns 0, so the walk goes on to the next lower slot.
int Passed(void* context, uint32_t, ComMessage*, void* object, void*) {
    static_cast<CallLog*>(object)->order += static_cast<const char*>(context);
    return 0;
}
// Frees its own slot while the message is still walking through the slots, to show that the walk
// survives it.
int RemovesItself(void* context, uint32_t, ComMessage* message, void* object, void*) {
    static_cast<CallLog*>(object)->order += static_cast<const char*>(context);
    ComMessage_RemoveCallback(message, context);
    return 0;
}
} // namespace

TEST(ComMessage, CallbackSlots) {
    Msg msg;
    // Separate arrays, since a slot is found by the address of its context.
    char a[] = "a", b[] = "b", c[] = "c", d[] = "d", e[] = "e";
    EXPECT_EQ(ComMessage_SetCallback(&msg.m, Handled, a), 0);
    EXPECT_EQ(ComMessage_SetCallback(&msg.m, Passed, b), 0);
    EXPECT_EQ(ComMessage_SetCallback(&msg.m, Handled, c), 0);
    EXPECT_EQ(ComMessage_SetCallback(&msg.m, Passed, d), 0);
    // There are four slots, so the fifth callback is refused.
    EXPECT_EQ(ComMessage_SetCallback(&msg.m, Passed, e), -1);

    CallLog calls;
    // From slot 3 down; slot 2 handles it, so slots 1 and 0 never run.
    EXPECT_EQ(ComMessage_EventCallback(&msg.m, ComMessage_Event_SENT, &calls, nullptr), 1);
    EXPECT_EQ(calls.order, "dc");

    ComMessage_EventSlot* slot = nullptr;
    EXPECT_EQ(ComMessage_GetCallback(&msg.m, c, &slot), 0);
    EXPECT_EQ(slot, &msg.m.events[2]);
    // Not found is 1 here, while 0 means that the slot was returned.
    EXPECT_EQ(ComMessage_GetCallback(&msg.m, e, &slot), 1);

    EXPECT_EQ(ComMessage_RemoveCallback(&msg.m, c), 0);
    EXPECT_EQ(ComMessage_SetCallback(&msg.m, RemovesItself, e), 0);
    EXPECT_EQ(msg.m.events[2].context, e); // the freed slot is reused first
    calls.order.clear();
    EXPECT_EQ(ComMessage_EventCallback(&msg.m, ComMessage_Event_DONE, &calls, nullptr), 1);
    // Slot 3 passes, slot 2 passes and removes itself, slot 1 passes and slot 0 handles the event,
    // so the removal does not make the walk skip the slots below.
    EXPECT_EQ(calls.order, "deba");
    EXPECT_EQ(msg.m.events[2].callback, nullptr);

    Msg none;
    // Without any callback nobody handles the event, so the result is 0.
    EXPECT_EQ(ComMessage_EventCallback(&none.m, ComMessage_Event_DONE, &calls, nullptr), 0);
}

TEST(ComMessage, LifeCycle) {
    Msg grow(-1);
    EXPECT_EQ(grow.m.body.size, 64u);
    EXPECT_EQ(grow.m.body.autoGrow, 1);
    EXPECT_EQ(grow.m.type, ComMessage_Type_Request);
    Msg none(0);
    EXPECT_EQ(none.m.body.data, nullptr);
    Msg fixed(10);
    EXPECT_EQ(fixed.m.body.size, 10u);
    EXPECT_EQ(fixed.m.body.autoGrow, 0);
    ASSERT_EQ(ComMessage_Alloc(&fixed.m, 32), 0); // the earlier storage is released, not leaked
    EXPECT_EQ(fixed.m.body.size, 32u);
    ASSERT_EQ(Buffer_AddUInt32(&fixed.m.body, 7), 0);
    EXPECT_EQ(ComMessage_Reset(&fixed.m), 0);
    EXPECT_EQ(fixed.m.body.length, 0u);

    ComMessage* p = nullptr;
    ASSERT_EQ(ComMessage_InitializePtr(ComMessage_Type_Ack, 100, &p), 0);
    EXPECT_EQ(p->type, ComMessage_Type_Ack);
    EXPECT_EQ(p->body.size, 100u);
    ComMessage_DisposePtr(&p);
    // The pointer is cleared along with the release, so disposing a second time does nothing; a
    // null argument is accepted too.
    EXPECT_EQ(p, nullptr);
    ComMessage_DisposePtr(&p);
    ComMessage_DisposePtr(nullptr);

    // The first allocation is the record and the second its body, hence -1 and then -2.
    // ComMessage_Initialize works on a record of the caller, so there the body is the first
    // allocation and its failure is -1.
    WAllocator_FailAfter(1);
    EXPECT_EQ(ComMessage_InitializePtr(ComMessage_Type_Ack, 100, &p), -1);
    WAllocator_FailAfter(2);
    EXPECT_EQ(ComMessage_InitializePtr(ComMessage_Type_Ack, 100, &p), -2); // record freed (LeakSanitizer)
    WAllocator_FailAfter(1);
    ComMessage m;
    EXPECT_EQ(ComMessage_Initialize(&m, ComMessage_Type_Ack, -1), -1);
    WAllocator_FailAfter(0);
    // The failed calls left the pointer null, so there is nothing for the caller to release.
    EXPECT_EQ(p, nullptr);
}

// The source fields get unusual values, so a field left out of the copy would show as a
// difference. Each message keeps its own state, timeout and callbacks.
TEST(ComMessage, CopiesHeaderAndBodyButNotStateOrSlots) {
    Msg src, dst;
    src.m.type = ComMessage_Type_Response;
    src.m.state = ComMessage_State_RECEIVED;
    src.m.proto = ComMessage_ProtoType_WCOM;
    src.m.content = ComMessage_Content_JSON;
    ComValue_SetString(&src.m.channel, "Core", 0);
    ComValue_SetUInt8(&src.m.segment.id, 9);
    src.m.segment.size = 1000;
    src.m.retry = 2;
    src.m.hops = 3;
    src.m.timeout = 5000;
    src.m.cryptography.AES_Decrypted = 1;
    src.m.sessionData[15] = 0x5A;
    ASSERT_EQ(Buffer_AddString(&src.m.body, "body"), 0);
    ComMessage_SetCallback(&src.m, Passed, nullptr);

    dst.m.state = ComMessage_State_WAITING;
    char ctx[] = "x";
    ComMessage_SetCallback(&dst.m, Handled, ctx);
    // Longer than the new body, so leftovers or an appended copy would be seen in the comparison
    // at the end.
    ASSERT_EQ(Buffer_AddString(&dst.m.body, "older and longer"), 0);
    ComMessage_Copy(&dst.m, &src.m);
    EXPECT_EQ(dst.m.type, ComMessage_Type_Response);
    EXPECT_EQ(dst.m.state, ComMessage_State_WAITING);
    EXPECT_EQ(dst.m.proto, ComMessage_ProtoType_WCOM);
    EXPECT_EQ(ComValue_Compare(&dst.m.channel, &src.m.channel), 0);
    EXPECT_EQ(ComValue_Compare(&dst.m.segment.id, &src.m.segment.id), 0);
    EXPECT_EQ(dst.m.segment.size, 1000u);
    EXPECT_EQ(dst.m.retry, 2);
    EXPECT_EQ(dst.m.hops, 3);
    EXPECT_EQ(dst.m.timeout, 0u);
    EXPECT_EQ(dst.m.cryptography.AES_Decrypted, 1);
    EXPECT_EQ(dst.m.sessionData[15], 0x5A);
    EXPECT_EQ(dst.m.events[0].callback, Handled);
    EXPECT_EQ(dst.m.events[0].context, ctx);
    EXPECT_EQ(dst.bytes(), src.bytes());

    Msg tiny(2);
    // The fixed 2 bytes cannot take the body, and ComMessage_Clone reports this with -1.
    EXPECT_EQ(ComMessage_Clone(&tiny.m, &src.m), -1);
}

TEST(ComMessage, MethodStringAndHeaderCrc) {
    Msg msg;
    EXPECT_EQ(ComMessage_SetMethodString(&msg.m, "Read"), 0);
    EXPECT_EQ(msg.m.method.type, COMVALUE_STRING);
    EXPECT_STREQ((const char*)msg.m.method.content, "Read");
    // An empty text clears the method: its type becomes NONE and not an empty string.
    EXPECT_EQ(ComMessage_SetMethodString(&msg.m, ""), 0);
    EXPECT_EQ(msg.m.method.type, COMVALUE_NONE);
    // 128 characters is the most a method can have; one more is refused and the stored text stays.
    std::string longest(128, 'm');
    EXPECT_EQ(ComMessage_SetMethodString(&msg.m, longest.c_str()), 0);
    EXPECT_EQ(ComMessage_SetMethodString(&msg.m, (longest + "m").c_str()), -1);
    EXPECT_STREQ((const char*)msg.m.method.content, longest.c_str()); // untouched

    // The CRC against zlib's, chained the same way from ~retry.
    ComMessage_SetMethodString(&msg.m, "Write");
    ComValue_SetString(&msg.m.channel, "Core", 0);
    msg.m.retry = 3;
    // The start value is the inverted retry count: 3 gives 0xFFFFFFFC.
    uLong expected = ~3u & 0xFFFFFFFFu;
    // The CRC is chained from field to field, so the order of this list is part of the result.
    for (const ComValue* v : {&msg.m.id, &msg.m.src, &msg.m.dst, &msg.m.network, &msg.m.function,
                              &msg.m.channel, &msg.m.method}) {
        std::string text = ComValue_ToString(v);
        // The extra byte is the NUL of each text. It keeps neighbours apart: "ab" followed by "c"
        // gives another CRC than "a" followed by "bc".
        expected = ::crc32(expected, (const Bytef*)text.c_str(), (uInt)text.size() + 1);
    }
    EXPECT_EQ(ComMessage_GetHeaderCRC(&msg.m), (uint32_t)expected);
    uint32_t before = ComMessage_GetHeaderCRC(&msg.m);
    msg.m.retry = 4;
    // A retry changes the CRC even when all other header fields stay the same.
    EXPECT_NE(ComMessage_GetHeaderCRC(&msg.m), before);
}

TEST(ComMessage, NameTablesPrintAndHooks) {
    EXPECT_STREQ(ComMessage_Type_PRI[13], "ConfirmSegmentResponse");
    EXPECT_STREQ(ComMessage_State_PRI[8], "RECEIVED");
    EXPECT_STREQ(ComMessage_ProtoType_PRI[8], "NIMBLE");
    // The table ends with a null entry right after the last name.
    EXPECT_EQ(ComMessage_ProtoType_PRI[9], nullptr);
    EXPECT_STREQ(ComMessage_Content_PRI[2], "JSON");
    EXPECT_STREQ(ComMessage_Event_PRI[17], "DECRYPTION_ERROR");
    // One past the last type, and below a negative value: both give "UNKNOWN" and do not index the
    // table.
    EXPECT_STREQ(ComMessage_Type_ToString(14), "UNKNOWN");
    EXPECT_STREQ(ComMessage_Content_ToString(-1), "UNKNOWN");

    // Raised to trace level before printing, so that no line of the dump is filtered out.
    LevelGuard level;
    Test_LogCapture log;
    Msg msg;
    ComMessage_SetMethodString(&msg.m, "Read");
    msg.m.cryptography.RSA_Decrypted = 1;
    // Two bytes, which is the size expected in the BODY and RAW lines.
    ASSERT_EQ(Buffer_AddUInt16(&msg.m.body, 0xBEEF), 0);
    ComMessage_Print("Title", &msg.m);
    for (const char* line :
         {"-----------Title-------------", "type(8): Request", "state(0): INIT", "content(0): RAW",
          "highSpeed: false", "method: STRING(Read)", "cryptography.RSA_Decrypted: true",
          "cryptography.AES_Decrypted: false", "BODY(2b): ", "RAW(2b): ", "segment.size = 0"}) {
        EXPECT_TRUE(log.contains(line)) << line << "\n" << log.text;
    }

    ComMessage_FuncOut out;
    char ctx[] = "ctx";
    ComMessage_FuncOut_Set(&out, ctx, nullptr, nullptr, nullptr);
    EXPECT_EQ(out.context, ctx);
    ComMessage_FuncOut_Clear(&out);
    EXPECT_EQ(out.context, nullptr);
    ComMessage_FuncIn in;
    // The lambda captures nothing and so converts to the plain function pointer; the context is
    // passed along by the caller of getMaxSize.
    ComMessage_FuncIn_Set(&in, ctx, [](void*, ComMessage*) { return 500; });
    EXPECT_EQ(in.getMaxSize(in.context, nullptr), 500);
    ComMessage_FuncIn_Clear(&in);
    EXPECT_EQ(in.getMaxSize, nullptr);
}
