// Allocation front end and leak tracker: counts, stack grouping, overflows.
#include "TestSupport.h"

#include "core/LeakTracker.h"
#include "core/WAllocator.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Two distinct call sites (noipa keeps the optimiser from folding them into one).
__attribute__((noipa)) void* AllocHere(uint32_t n) { return WAllocator_Alloc(n); }
__attribute__((noipa)) void* AllocThere(uint32_t n) {
    void* p = WAllocator_Alloc(n);
    asm volatile("" ::: "memory");
    return p;
}

// Makes n blocks from one call site; n unknown to the optimiser, so the loop
// keeps its single call instruction.
__attribute__((noipa)) void AllocMany(void** out, int n, const uint32_t* sizes) {
    for (int i = 0; i < n; i++) out[i] = AllocThere(sizes[i]);
}

// As AllocMany, freeing `between` right after the first block is made.
__attribute__((noipa)) void AllocManyFreeing(void** out, int n, const uint32_t* sizes, void* between) {
    for (int i = 0; i < n; i++) {
        out[i] = AllocThere(sizes[i]);
        if (i == 0) WAllocator_Free(between);
    }
}

int ActiveStacks() {
    int n = 0;
    LeakTracker_Stack* s = LeakTracker_GetStacks();
    for (int i = 0; i < LEAKTRACKER_MAX_STACKS; i++) n += s[i].hash != 0;
    return n;
}

LeakTracker_Stack* StackWithOutstanding(int outstanding, uint64_t bytes) {
    LeakTracker_Stack* s = LeakTracker_GetStacks();
    for (int i = 0; i < LEAKTRACKER_MAX_STACKS; i++)
        if (s[i].hash && s[i].outstanding == outstanding && s[i].outstandingBytes == bytes) return &s[i];
    return nullptr;
}

struct LeakTrackerTest : ::testing::Test {
    void SetUp() override { LeakTracker_Init(); }
};

} // namespace

TEST_F(LeakTrackerTest, AllocFreeRecyclesTheStack) {
    void* p = AllocHere(40);
    ASSERT_NE(p, nullptr);
    LeakTracker_Counters c = LeakTracker_GetCounters();
    EXPECT_EQ(c.totalAllocs, 1u);
    ASSERT_NE(StackWithOutstanding(1, 40), nullptr);
    EXPECT_GT(StackWithOutstanding(1, 40)->depth, 0);
    WAllocator_Free(p);
    c = LeakTracker_GetCounters();
    EXPECT_EQ(c.totalFrees, 1u);
    EXPECT_EQ(c.stacksRecycled, 1u);
    EXPECT_EQ(ActiveStacks(), 0);
}

TEST_F(LeakTrackerTest, SameCallSiteSharesOneEntry) {
    void* blocks[2];
    const uint32_t sizes[2] = {10, 30};
    AllocMany(blocks, 2, sizes);
    void* a = blocks[0];
    void* b = blocks[1];
    LeakTracker_Stack* s = StackWithOutstanding(2, 40);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->peakBytes, 40u);
    EXPECT_EQ(ActiveStacks(), 1);
    WAllocator_Free(a);
    EXPECT_EQ(s->outstanding, 1);
    EXPECT_EQ(s->outstandingBytes, 30u);
    void* c = AllocHere(5);
    EXPECT_EQ(ActiveStacks(), 2);
    WAllocator_Free(b);
    WAllocator_Free(c);
    EXPECT_EQ(ActiveStacks(), 0);
}

TEST_F(LeakTrackerTest, RecycledEntryInFrontDoesNotSplitALiveStack) {
    // The first stack's entry is recycled while the second stack, behind it,
    // still has a block out: its next block must join its own entry, not the
    // hole in front, or its count would never come back to 0.
    void* first = AllocHere(4);
    void* blocks[2];
    const uint32_t sizes[2] = {8, 8};
    AllocManyFreeing(blocks, 2, sizes, first);
    EXPECT_EQ(ActiveStacks(), 1);
    LeakTracker_Stack* s = StackWithOutstanding(2, 16);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->totalAllocs, 2);
    WAllocator_Free(blocks[0]);
    WAllocator_Free(blocks[1]);
    EXPECT_EQ(ActiveStacks(), 0);
    EXPECT_EQ(LeakTracker_GetCounters().stacksRecycled, 2u);
}

TEST_F(LeakTrackerTest, UnknownAndNullFrees) {
    static char outside[16];
    LeakTracker_OnFree(outside);
    WAllocator_Free(nullptr);
    LeakTracker_Counters c = LeakTracker_GetCounters();
    EXPECT_EQ(c.unmatchedFrees, 1u);
    EXPECT_EQ(c.totalFrees, 1u);
    EXPECT_EQ(ActiveStacks(), 0);
}

TEST_F(LeakTrackerTest, FullStackTableStillTracksTheBlock) {
    LeakTracker_Stack* s = LeakTracker_GetStacks();
    for (int i = 0; i < LEAKTRACKER_MAX_STACKS; i++) {
        s[i].hash = 0xA0000000u + (uint32_t)i;
        s[i].outstanding = 1;
    }
    void* p = AllocHere(8);
    EXPECT_EQ(LeakTracker_GetCounters().stackOverflows, 1u);
    WAllocator_Free(p);
    LeakTracker_Counters c = LeakTracker_GetCounters();
    EXPECT_EQ(c.unmatchedFrees, 0u); // the block was registered and found
    for (int i = 0; i < LEAKTRACKER_MAX_STACKS; i++) EXPECT_EQ(s[i].outstanding, 1);
    LeakTracker_Init();
}

TEST_F(LeakTrackerTest, ManyBlocksStayFindableAfterRemovals) {
    // Colliding probe runs: free every other block, then the rest must match.
    std::vector<void*> blocks;
    for (int i = 0; i < 5000; i++) blocks.push_back(AllocHere(16));
    for (size_t i = 0; i < blocks.size(); i += 2) WAllocator_Free(blocks[i]);
    for (size_t i = 1; i < blocks.size(); i += 2) WAllocator_Free(blocks[i]);
    LeakTracker_Counters c = LeakTracker_GetCounters();
    EXPECT_EQ(c.unmatchedFrees, 0u);
    EXPECT_EQ(c.totalFrees, 5000u);
    EXPECT_EQ(ActiveStacks(), 0);
}

TEST_F(LeakTrackerTest, ReallocAndSizeGuards) {
    void* p = WAllocator_Alloc(8);
    memcpy(p, "abcdefg", 8);
    void* before = p;
    EXPECT_EQ(WAllocator_Realloc(&p, 8, 8), 0);
    EXPECT_EQ(p, before);
    EXPECT_EQ(WAllocator_Realloc(&p, 8, 64), 0);
    EXPECT_STREQ((char*)p, "abcdefg");
    WAllocator_FailAfter(1);
    void* kept = p;
    EXPECT_EQ(WAllocator_Realloc(&p, 64, 128), -1);
    EXPECT_EQ(p, kept);
    WAllocator_Free(p);

    EXPECT_EQ(wAlloc((size_t)UINT32_MAX + 1), nullptr);
    EXPECT_EQ(wCalloc(0x10000, 0x10000), nullptr); // 2^32 does not fit
    EXPECT_EQ(wCalloc(SIZE_MAX, 2), nullptr);
    void* z = wCalloc(4, 4);
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 16; i++) EXPECT_EQ(((unsigned char*)z)[i], 0);
    wFree(z);
}

TEST_F(LeakTrackerTest, DumpTopListsByOutstanding) {
    void* a1 = AllocHere(4);
    void* b[2];
    const uint32_t sizes[2] = {4, 4};
    AllocMany(b, 2, sizes);
    void* b1 = b[0];
    void* b2 = b[1];
    Test_LogCapture log;
    LeakTracker_DumpTop(3);
    LeakTracker_DumpStats();
    EXPECT_TRUE(log.contains("Top 3 leak candidates (by outstanding count)"));
    size_t first = log.text.find("Leak #1");
    size_t second = log.text.find("Leak #2");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(log.text.find("Leak #3"), std::string::npos);
    EXPECT_NE(log.text.find("Outstanding:  2 allocations, 8 bytes", first), std::string::npos);
    EXPECT_LT(log.text.find("Outstanding:  2 allocations"), second);
    EXPECT_TRUE(log.contains("  Total alloc calls:    3"));
    EXPECT_TRUE(log.contains("  Active stack entries: 2 / 2048"));
    EXPECT_TRUE(log.contains("  Estimated leaked:     12 bytes"));
    WAllocator_Free(a1);
    WAllocator_Free(b1);
    WAllocator_Free(b2);
}

namespace {

// One allocation site reached through two callers.
__attribute__((noipa)) void* AllocCommon(uint32_t n) {
    void* p = WAllocator_Alloc(n);
    asm volatile("" ::: "memory");
    return p;
}
__attribute__((noipa)) void* ThroughFirst(uint32_t n) {
    void* p = AllocCommon(n);
    asm volatile("" ::: "memory");
    return p;
}
__attribute__((noipa)) void* ThroughSecond(uint32_t n) {
    void* p = AllocCommon(n);
    asm volatile("" ::: "memory");
    return p;
}
// n blocks through one call instruction (n unknown to the optimiser).
__attribute__((noipa)) void Repeat(void* (*through)(uint32_t), uint32_t size, void** out, int n) {
    for (int i = 0; i < n; i++)
        out[i] = through(size);
}

uint64_t FullFrame(const LeakTracker_Stack& s, int f) {
    return (uint64_t)s.secondWords[f] << 32 | s.frames[f];
}

} // namespace

TEST_F(LeakTrackerTest, GroupsByTheWholeCallPathWithFullAddresses) {
    void* first[2];
    void* second[2];
    Repeat(ThroughFirst, 8, first, 2);
    Repeat(ThroughSecond, 12, second, 2);
    EXPECT_EQ(ActiveStacks(), 2);
    LeakTracker_Stack* a = StackWithOutstanding(2, 16);
    LeakTracker_Stack* b = StackWithOutstanding(2, 24);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a->hash, b->hash);
    ASSERT_GE(a->depth, 3);
    ASSERT_GE(b->depth, 3);
    // The same innermost frame (inside AllocCommon), told apart one level out.
    EXPECT_EQ(FullFrame(*a, 0), FullFrame(*b, 0));
    EXPECT_NE(FullFrame(*a, 1), FullFrame(*b, 1));
    uint64_t site = FullFrame(*a, 0);
    EXPECT_GT(site, (uint64_t)(uintptr_t)&AllocCommon);
    EXPECT_LT(site, (uint64_t)(uintptr_t)&AllocCommon + 4096);
    EXPECT_GT(FullFrame(*a, 1), (uint64_t)(uintptr_t)&ThroughFirst);
    EXPECT_LT(FullFrame(*a, 1), (uint64_t)(uintptr_t)&ThroughFirst + 4096);

    // The report shows each frame at full width.
    Test_LogCapture log;
    LeakTracker_DumpTop(2);
    char text[32];
    snprintf(text, sizeof text, " 0x%08llx", (unsigned long long)site);
    EXPECT_TRUE(log.contains(text)) << text;

    for (void* p : first)
        WAllocator_Free(p);
    for (void* p : second)
        WAllocator_Free(p);
    EXPECT_EQ(ActiveStacks(), 0);
}

#if defined(__x86_64__)
// Calls WAllocator_Alloc(size) with the frame pointer set to `frame`, as code
// built without frame pointers may leave it: the walk must end there.
extern "C" void* LeakTrackerTest_AllocUnderFrame(const void* frame, uint32_t size);
asm(R"(
    .text
    .p2align 4
    .type LeakTrackerTest_AllocUnderFrame, @function
LeakTrackerTest_AllocUnderFrame:
    push %rbp
    mov %rdi, %rbp
    mov %esi, %edi
    call _Z16WAllocator_Allocj@PLT
    pop %rbp
    ret
    .size LeakTrackerTest_AllocUnderFrame, .-LeakTrackerTest_AllocUnderFrame
)");
#endif

TEST_F(LeakTrackerTest, ForeignFramePointerEndsTheWalkInsideTheStack) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "needs x86-64 to set the frame pointer by hand";
#else
    // Frame pointers a foreign caller may leave behind: one above the stack
    // (reading it faults), one below the frames already walked, none.
    static uintptr_t belowStack[2] = {0x10, 0x1234};
    struct Case {
        const char* name;
        const void* frame;
    } cases[] = {{"above the stack", (const void*)~(uintptr_t)0xFFFF},
                 {"below the walked frames", belowStack},
                 {"no frame", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LeakTracker_Init();
        void* p = LeakTrackerTest_AllocUnderFrame(c.frame, 24);
        ASSERT_NE(p, nullptr);
        LeakTracker_Stack* s = StackWithOutstanding(1, 24);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->depth, 1); // only the return into the caller with the foreign frame
        uint64_t ret = FullFrame(*s, 0);
        EXPECT_GT(ret, (uint64_t)(uintptr_t)&LeakTrackerTest_AllocUnderFrame);
        EXPECT_LT(ret, (uint64_t)(uintptr_t)&LeakTrackerTest_AllocUnderFrame + 32);
        WAllocator_Free(p);
    }
#endif
}

// Past 7/8 of the pointer table blocks go untracked: they are counted as
// overflows, show in no stack, and every tracked block is still found.
TEST_F(LeakTrackerTest, PointerTableStopsAtSevenEighths) {
    const int n = LEAKTRACKER_PTR_SLOTS + 100;
    const int limit = LEAKTRACKER_PTR_SLOTS / 8 * 7;
    std::vector<void*> blocks((size_t)n);
    std::vector<uint32_t> sizes((size_t)n, 8);
    AllocMany(blocks.data(), n, sizes.data());
    LeakTracker_Counters c = LeakTracker_GetCounters();
    EXPECT_EQ(c.ptrOverflows, (uint32_t)(n - limit));
    ASSERT_NE(StackWithOutstanding(limit, 8ull * limit), nullptr);
    for (void* p : blocks) WAllocator_Free(p);
    c = LeakTracker_GetCounters();
    EXPECT_EQ(c.unmatchedFrees, (uint32_t)(n - limit));
    EXPECT_EQ(ActiveStacks(), 0);
}
