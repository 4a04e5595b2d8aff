// Logger: line format, cuts, tag overrides, sinks and the RAM ring.
#include "TestSupport.h"

#include "core/NLog.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Deep copy of one record as a sink received it. The message is copied into a string, so it can be
// checked after the caller's buffer is gone. hadTag notes only whether the tag pointer was
// non-null.
struct Collected {
    int level;
    std::string message;
    uint16_t length;
    bool hadTag;
};
// Shared by the tests that use CollectWrite and not emptied between them, so each one clears it
// before it counts records.
std::vector<Collected> g_got;
// A null message is stored as an empty string, since building a std::string from null is
// undefined.
void CollectWrite(NLog_Sink*, const NLog_Record* r) {
    g_got.push_back({r->level, r->message ? r->message : "", r->length, r->tag != nullptr});
}

// Builds a record by hand, with the fields not given left zero. The strings are borrowed, so they
// must outlive the record. The line narrows to 16 bits, and the length comes from the text, with 0
// for a null message.
NLog_Record Rec(int level, const char* tag, const char* file, unsigned line, const char* msg, uint64_t wall) {
    NLog_Record r{};
    r.wall = wall;
    r.level = level;
    r.tag = tag;
    r.file = file;
    r.line = (uint16_t)line;
    r.message = msg;
    r.length = msg ? (uint16_t)strlen(msg) : 0;
    return r;
}

// Runs fn with standard output redirected to a temporary file and returns what it printed.
template <class F> std::string CaptureStdout(F fn) {
    // Text already buffered must go to the real output first, or it would end up in the captured
    // file.
    fflush(stdout);
    FILE* tmp = tmpfile();
    int saved = dup(1);
    dup2(fileno(tmp), 1);
    fn();
    // Flushed before descriptor 1 is switched back, otherwise what fn printed would still sit in
    // the buffer and miss the file.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out;
    // The duplicated descriptors share one file offset, which stands at the end after the writes.
    rewind(tmp);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
    fclose(tmp);
    return out;
}

} // namespace

TEST(NLog, FormatLineCases) {
    // 2026-03-05 07:08:09.045 UTC
    const uint64_t wall = 1772694489045ull;
    struct Row {
        const char* name;
        NLog_Record rec;
        const char* want;
    } rows[] = {
        {"info", Rec(2, "main", "a.cpp", 12, "hello", wall), "{2026-03-05 07:08:09.045}{INF}{main} hello"},
        {"warn has suffix", Rec(3, "net", "b.cpp", 7, "bad", wall), "{2026-03-05 07:08:09.045}{WRN}{net} bad (b.cpp:7)"},
        {"warn without file", Rec(4, "net", nullptr, 7, "bad", wall), "{2026-03-05 07:08:09.045}{ERR}{net} bad"},
        {"absent tag and message", Rec(1, nullptr, nullptr, 0, nullptr, wall), "{2026-03-05 07:08:09.045}{DBG}{-} "},
        {"empty tag", Rec(0, "", nullptr, 0, "x", wall), "{2026-03-05 07:08:09.045}{TRC}{} x"},
        {"unknown level", Rec(7, "t", "f.cpp", 1, "m", wall), "{2026-03-05 07:08:09.045}{???}{t} m (f.cpp:1)"},
        {"epoch", Rec(5, "t", "f.cpp", 65535, "m", 0), "{1970-01-01 00:00:00.000}{FTL}{t} m (f.cpp:65535)"},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        char buf[NLOG_LINE_BUFFER];
        int n = NLog_FormatLine(&row.rec, buf, sizeof buf);
        EXPECT_STREQ(buf, row.want);
        // The result counts the characters written, without the terminator.
        EXPECT_EQ(n, (int)strlen(row.want));
    }
    // The buffer starts with other text, so the empty string below proves that a null record still
    // writes a terminator.
    char buf[8] = "zzz";
    EXPECT_EQ(NLog_FormatLine(nullptr, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(NLog_FormatLine(nullptr, nullptr, 0), 0);
}

// A level 3 record with a file would normally end in a suffix, but 1500 characters leave no room
// for it. The result is the length really stored, one less than the buffer, not the length the
// full line would have had as with snprintf.
TEST(NLog, FullLineGetsNoSuffixAndIsCut) {
    std::string msg(1500, 'a');
    NLog_Record r = Rec(3, "t", "file.cpp", 9, msg.c_str(), 0);
    char buf[NLOG_LINE_BUFFER];
    int n = NLog_FormatLine(&r, buf, sizeof buf);
    EXPECT_EQ(n, NLOG_LINE_BUFFER - 1);
    EXPECT_EQ(std::string(buf).find("(file.cpp"), std::string::npos);
}

TEST(NLog, MessageCutAt1023AndSinkLevels) {
    // The second field is the sink's minimum level: 3 lets the level 4 record through and holds
    // back the level 2 one.
    NLog_Sink collector = {"collect", 3, CollectWrite, nullptr, nullptr};
    NLog_AddSink(&collector);
    NLog_AddSink(&collector); // a second add leaves it once in the chain
    g_got.clear();
    std::string msg(1500, 'b');
    NLog_Write(4, "t", "f.cpp", 1, "%s", msg.c_str());
    NLog_Write(2, "t", "f.cpp", 1, "below the sink's minimum");
    // One record proves both the level filter and that the double add did not deliver twice.
    ASSERT_EQ(g_got.size(), 1u);
    EXPECT_EQ(g_got[0].length, 1023);
    EXPECT_EQ(g_got[0].message, msg.substr(0, 1023));
    Test_ResetLogging(); // unlinks the collector again
}

// The tags live in a static array because the table matches by address: each needs its own pointer
// that stays valid while the override exists.
TEST(NLog, TagOverridesComparePointers) {
    static char tags[33][8];
    for (int i = 0; i < 33; i++) snprintf(tags[i], sizeof tags[i], "tag%d", i);
    Test_ResetLogging(); // empties the override table
    for (int i = 0; i < 32; i++) NLog_SetTagLevel(tags[i], 4);
    NLog_SetTagLevel(tags[32], 4); // a 33rd tag is ignored
    // Level 3 is below the override of 4 for the first tag. The 33rd has no entry, so it follows
    // the global level 0 and passes.
    EXPECT_FALSE(NLog_ShouldLog(3, tags[0]));
    EXPECT_TRUE(NLog_ShouldLog(3, tags[32]));
    NLog_SetTagLevel(tags[5], 1); // one of the 32 again updates its level
    EXPECT_TRUE(NLog_ShouldLog(1, tags[5]));

    // Equal text through a second pointer moves the override to that pointer.
    static char again[8];
    strcpy(again, "tag7");
    NLog_SetTagLevel(again, 5);
    EXPECT_TRUE(NLog_ShouldLog(0, tags[7])); // first pointer follows the global level (0)
    EXPECT_FALSE(NLog_ShouldLog(4, again));

    // A null tag and a tag without an override both use the global level, and a level equal to it
    // passes.
    NLog_SetGlobalLevel(2);
    EXPECT_FALSE(NLog_ShouldLog(1, nullptr));
    EXPECT_TRUE(NLog_ShouldLog(2, "untracked"));
    EXPECT_EQ(NLog_GetGlobalLevel(), 2);
    Test_ResetLogging();
}

// Three cases of one rule, that each line ends in exactly one CR LF: a tagged record is printed as
// a formatted line, an untagged one as its bare message, and a message that already ends in CR LF
// gets no second one.
TEST(NLog, StdoutSinkLineEndings) {
    std::string out = CaptureStdout([] {
        NLog_Record tagged = Rec(2, "main", nullptr, 0, "x", 0);
        NLog_Sink_Stdout_Write(&g_NLog_Sink_Stdout, &tagged);
        NLog_Record bare = Rec(2, nullptr, nullptr, 0, "bare message", 0);
        NLog_Sink_Stdout_Write(&g_NLog_Sink_Stdout, &bare);
        NLog_Record crlf = Rec(2, nullptr, nullptr, 0, "ends\r\n", 0);
        NLog_Sink_Stdout_Write(&g_NLog_Sink_Stdout, &crlf);
    });
    EXPECT_EQ(out, "{1970-01-01 00:00:00.000}{INF}{main} x\r\nbare message\r\nends\r\n");
}

TEST(NLog, RamRingKeepsNewestAcrossWraps) {
    NLog_Sink_RamRing_Initialize(0);
    // Lines of varying length so entries split across the end of the buffer.
    const int total = 3000;
    std::vector<std::string> written;
    for (int i = 0; i < total; i++) {
        std::string msg = "entry " + std::to_string(i) + " " + std::string((size_t)(i * 37 % 90), 'x');
        // The level follows from the index as i % 6, which lets the level 5 replay below work out
        // which lines to expect.
        NLog_Record r = Rec(i % 6, "ring", "r.cpp", 3, msg.c_str(), 1000);
        char line[NLOG_LINE_BUFFER];
        NLog_FormatLine(&r, line, sizeof line);
        written.push_back(line);
        NLog_Sink_RamRing_Write(&g_NLog_Sink_RamRing, &r);
        ASSERT_LE(NLog_Sink_RamRing_Used(), NLOG_RAMRING_SIZE);
    }
    uint32_t count = NLog_Sink_RamRing_Count();
    size_t bytes = 0;
    // Each entry takes its text plus 3 bytes. Summing back from the newest line must give exactly
    // the used size, so a stale or half-removed entry would show here.
    for (uint32_t i = 0; i < count; i++) bytes += written[total - 1 - i].size() + 3;
    EXPECT_EQ(bytes, NLog_Sink_RamRing_Used());
    // Every line written is either still held or counted as dropped.
    EXPECT_EQ(count + NLog_Sink_RamRing_DroppedCount(), (uint32_t)total);
    EXPECT_GT(NLog_Sink_RamRing_DroppedCount(), 2000u); // wrapped several times

    NLog_Sink collector = {"collect", 0, CollectWrite, nullptr, nullptr};
    g_got.clear();
    NLog_Sink_RamRing_Dump(&collector, 0);
    ASSERT_EQ(g_got.size(), count);
    for (uint32_t i = 0; i < count; i++) {
        // The dump runs from oldest to newest. With 500 entries kept, for example, entry 0 would
        // be written[2500] and entry 499 written[2999].
        EXPECT_EQ(g_got[i].message, written[total - count + i]);
        // The stored text already holds time, level and tag, so it is replayed without a tag and
        // the stdout sink prints it bare instead of formatting it again.
        EXPECT_FALSE(g_got[i].hadTag);
    }
    g_got.clear();
    NLog_Sink_RamRing_Dump(&collector, 3);
    for (auto& c : g_got) EXPECT_GE(c.level, 3);
    EXPECT_EQ(NLog_Sink_RamRing_Count(), count); // a dump changes nothing

    // Replayed into standard output, lines appear as stored, each with CR LF.
    std::string out = CaptureStdout([] { NLog_Sink_RamRing_Dump(&g_NLog_Sink_Stdout, 5); });
    std::string want;
    for (uint32_t i = 0; i < count; i++)
        if ((total - count + i) % 6 == 5) want += written[total - count + i] + "\r\n";
    EXPECT_EQ(out, want);
}

TEST(NLog, AbsentTagPrintsBareOnStdoutButFullInRing) {
    NLog_Sink_RamRing_Initialize(0);
    NLog_Record r = Rec(2, nullptr, nullptr, 0, "plain", 0);
    std::string out = CaptureStdout([&] { NLog_Sink_Stdout_Write(&g_NLog_Sink_Stdout, &r); });
    EXPECT_EQ(out, "plain\r\n");
    NLog_Sink_RamRing_Write(&g_NLog_Sink_RamRing, &r);
    NLog_Sink collector = {"collect", 0, CollectWrite, nullptr, nullptr};
    g_got.clear();
    NLog_Sink_RamRing_Dump(&collector, 0);
    ASSERT_EQ(g_got.size(), 1u);
    EXPECT_EQ(g_got[0].message, "{1970-01-01 00:00:00.000}{INF}{-} plain");
}

TEST(NLog, NothingBeforeInitialize) {
    NLog_Shutdown();
    NLog_Sink collector = {"collect", 0, CollectWrite, nullptr, nullptr};
    NLog_AddSink(&collector);
    // Cleared before the second shutdown, so a record sent during that call would fail the check
    // as well.
    g_got.clear();
    NLog_Shutdown();
    NLog_Write(4, "t", nullptr, 0, "dropped");
    EXPECT_TRUE(g_got.empty());
    EXPECT_EQ(NLog_Initialize(), 0);
    // 1 means the logger was already running.
    EXPECT_EQ(NLog_Initialize(), 1);
    Test_ResetLogging();
}
