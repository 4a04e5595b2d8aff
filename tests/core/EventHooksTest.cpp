// Event hooks: result folding, catch-all hooks, unhooking during a raise.
#include "TestSupport.h"

#include "core/EventHooks.h"
#include "core/WAllocator.h"

#include <climits>
#include <vector>

namespace {

// A hook's behaviour, reached through its context.
struct Probe {
    int result = 0;
    std::vector<int32_t> seen;
    bool unhookSelf = false;
    EventHook* unhookOther = nullptr;
};

int Record(EventHooks* hooks, int32_t event, EventHook* hook, void*) {
    Probe* p = (Probe*)hook->context;
    p->seen.push_back(event);
    if (p->unhookSelf) {
        EXPECT_EQ(EventHooks_Unhook(hooks, hook), 0);
    }
    if (p->unhookOther) {
        EXPECT_EQ(EventHooks_Unhook(hooks, p->unhookOther), 0);
    }
    return p->result;
}

struct EventHooksTest : ::testing::Test {
    EventHooks hooks;
    int owner = 0;
    void SetUp() override { ASSERT_EQ(EventHooks_Initialize(&hooks, &owner), 0); }
    void TearDown() override { EventHooks_Dispose(&hooks); }
};

} // namespace

TEST_F(EventHooksTest, RaiseReturnsTheLargestResultAtLeastZero) {
    struct Row {
        const char* name;
        std::vector<int> results;
        int expected;
    } rows[] = {
        {"no hooks", {}, 0},
        {"-3 and 2", {-3, 2}, 2},
        {"only negative", {-3, -1}, 0},
        {"2, 7, 1", {2, 7, 1}, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EventHooks h;
        EventHooks_Initialize(&h, nullptr);
        std::vector<Probe> probes(row.results.size());
        for (size_t i = 0; i < probes.size(); i++) {
            probes[i].result = row.results[i];
            ASSERT_NE(EventHooks_HookEvent(&h, 5, &probes[i], Record), nullptr);
        }
        EXPECT_EQ(EventHooks_NewEvent(&h, 5, nullptr), row.expected);
        for (const Probe& p : probes)
            EXPECT_EQ(p.seen.size(), 1u);
        EventHooks_Dispose(&h);
    }
}

TEST_F(EventHooksTest, OnlyMatchingAndCatchAllHooksAreCalled) {
    Probe one, all;
    one.result = 9;
    EventHooks_HookEvent(&hooks, 1, &one, Record);
    EventHook* catchAll = EventHooks_Hook(&hooks, &all, Record);
    ASSERT_NE(catchAll, nullptr);
    EXPECT_EQ(catchAll->event, EVENTHOOKS_ALL);
    EXPECT_EQ(hooks.owner, &owner);

    EXPECT_EQ(EventHooks_NewEvent(&hooks, 2, nullptr), 0); // no match for `one`: result stays 0
    for (int32_t e : {0, -7, INT_MIN, EVENTHOOKS_ALL - 1})
        EventHooks_NewEvent(&hooks, e, nullptr);
    EXPECT_EQ(EventHooks_NewEvent(&hooks, 1, nullptr), 9);
    EXPECT_EQ(one.seen, (std::vector<int32_t>{1}));
    EXPECT_EQ(all.seen, (std::vector<int32_t>{2, 0, -7, INT_MIN, EVENTHOOKS_ALL - 1, 1}));
}

TEST_F(EventHooksTest, CallbackUnhookingItselfDoesNotDisturbTheWalk) {
    Probe a, b, c;
    b.unhookSelf = true;
    b.result = 4;
    EventHooks_Hook(&hooks, &a, Record);
    EventHooks_Hook(&hooks, &b, Record);
    EventHooks_Hook(&hooks, &c, Record);

    EXPECT_EQ(EventHooks_NewEvent(&hooks, 3, nullptr), 4);
    EXPECT_EQ(hooks.list.count, 2);
    EventHooks_NewEvent(&hooks, 4, nullptr);
    EXPECT_EQ(a.seen, (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(b.seen, (std::vector<int32_t>{3}));
    EXPECT_EQ(c.seen, (std::vector<int32_t>{3, 4}));
}

TEST_F(EventHooksTest, CallbackMayUnhookTheNextHookAndTheLastOne) {
    // The successor is unhooked while the walk already holds it: it must not run, nor be freed early.
    Probe a, b, c;
    EventHooks_Hook(&hooks, &a, Record);
    EventHook* hb = EventHooks_Hook(&hooks, &b, Record);
    EventHook* hc = EventHooks_Hook(&hooks, &c, Record);
    a.unhookOther = hb;
    b.unhookOther = hc;
    EventHooks_NewEvent(&hooks, 1, nullptr);
    EXPECT_EQ(a.seen.size(), 1u);
    EXPECT_TRUE(b.seen.empty());
    EXPECT_EQ(c.seen.size(), 1u); // b never ran, so c stayed hooked
    EXPECT_EQ(hooks.list.count, 2);
    EXPECT_EQ(EventHooks_Unhook(&hooks, hb), 1); // already gone
}

TEST_F(EventHooksTest, NestedRaiseKeepsDisarmedHooksUntilTheOuterEnds) {
    struct Nest {
        EventHook* victim;
        int inner = 0;
    } nest;
    Probe victim;
    auto raiser = [](EventHooks* h, int32_t event, EventHook* hook, void*) -> int {
        Nest* n = (Nest*)hook->context;
        if (event == 1) {
            EventHooks_Unhook(h, n->victim);
            EventHooks_NewEvent(h, 2, nullptr); // inner raise ends while the outer still walks
            n->inner++;
        }
        return 0;
    };
    EventHooks_HookEvent(&hooks, 1, &nest, raiser);
    nest.victim = EventHooks_Hook(&hooks, &victim, Record);
    EventHooks_NewEvent(&hooks, 1, nullptr);
    EXPECT_EQ(nest.inner, 1);
    EXPECT_TRUE(victim.seen.empty());
    EXPECT_EQ(hooks.list.count, 1);
}

TEST_F(EventHooksTest, UnhookOfAForeignHookChangesNothing) {
    Probe a;
    EventHooks other;
    EventHooks_Initialize(&other, nullptr);
    EventHook* mine = EventHooks_Hook(&hooks, &a, Record);
    EXPECT_EQ(EventHooks_Unhook(&other, mine), 1);
    EXPECT_EQ(EventHooks_Unhook(&hooks, nullptr), 1);
    EXPECT_EQ(EventHooks_Unhook(&hooks, mine), 0);
    EXPECT_EQ(hooks.list.count, 0);
    EventHooks_Dispose(&other);
}

TEST_F(EventHooksTest, HookFailsCleanlyWhenMemoryRunsOut) {
    Probe a;
    for (uint32_t n = 1; n <= 2; n++) {
        SCOPED_TRACE(n);
        WAllocator_FailAfter(n); // 1: the record, 2: the list node
        EXPECT_EQ(EventHooks_Hook(&hooks, &a, Record), nullptr);
        WAllocator_FailAfter(0);
        EXPECT_EQ(hooks.list.count, 0);
    }
    EXPECT_NE(EventHooks_Hook(&hooks, &a, Record), nullptr);
}
