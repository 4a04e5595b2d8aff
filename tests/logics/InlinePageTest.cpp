// InlinePage: the page built and disposed by its enable, the parent wired
// again each time, the page's IO blocks answering by name, failed builds,
// nested names, and block storage across a rebuild.
#include "FileTestHelpers.h"
#include "LogicBlockRig.h"
#include "logics/LogicsTestRig.h"

#include "Libs/jansson.h"
#include "logics/Logics_BooleanOutput.h"
#include "logics/Logics_InlinePage.h"

#include <string>

using lrig::Block;
using lrig::Doc;
using lrig::Inputs;
using lrig::Wire;

namespace {

constexpr char APP[] = "a1a1a1a1-1111-4222-8333-000000000001";

// The page: BooleanInput "In" -> BooleanOutput "Out" (first), and NOT(In) -> a second "Out".
std::string EchoPage(const char* name = nullptr) {
    return Doc(nullptr, name,
               {Block(1, 2, R"("constant": {"Name": "In"})", 2),
                Block(2, 3, R"("constant": {"Name": "Out"}, )" + Inputs({Wire("BOOL", "Input", "Output", 1)}), 2),
                Block(3, 204, Inputs({Wire("BOOL", "Input", "Output", 1)}), 2),
                Block(4, 3, R"("constant": {"Name": "Out"}, )" + Inputs({Wire("BOOL", "Input", "Output", 3)}), 2)});
}

std::string Page(int id, const std::string& constant, const std::string& pageData, const std::string& inputs = "") {
    std::string extra = "\"constant\": " + constant + ", \"pageData\": " + pageData;
    if (!inputs.empty()) extra += ", " + inputs;
    return Block(id, 0, extra);
}

struct PageRig : LogicBlockRig {
    LogicBlock* At(int id) { return Logic_GetBlock(logic, (uint32_t)id); }
    Logics_InlinePage* PageBlock(int id = 1) { return (Logics_InlinePage*)At(id)->instance; }
    void* Slot(int id, const char* kind = "BOOL", const char* name = "Input") {
        void** slot = nullptr;
        EXPECT_TRUE(LogicBlock_GetInput(At(id), kind, name, &slot));
        return slot ? *slot : (void*)-1;
    }
    uint8_t Bit(int id, const char* name) {
        void* out = nullptr;
        EXPECT_TRUE(LogicBlock_GetOutput(At(id), "BOOL", name, &out));
        return out ? *(uint8_t*)out : 0xFF;
    }
    int pass = 0;
    void Pass(int32_t tick = -1) { Work(tick, 1.0 + 0.02 * pass++); }
    size_t Count(const std::string& text) const {
        size_t n = 0;
        for (size_t at = log.text.find(text); at != std::string::npos; at = log.text.find(text, at + 1)) n++;
        return n;
    }
};

} // namespace

TEST(InlinePage, EnableBuildsThePageAndDisableDisposesItRewiringTheParent) {
    PageRig rig;
    // 1: the page fed by 3; 2: NOT unconnected (0); 3: NOT(2) = 1; 4: NOT(page "Out").
    ASSERT_EQ(rig.LoadDocument(Doc(APP, "A",
                                   {Page(1, R"({"Name": "P"})", EchoPage(), Inputs({Wire("BOOL", "In", "Output", 3)})),
                                    Block(2, 204), Block(3, 204, Inputs({Wire("BOOL", "Input", "Output", 2)})),
                                    Block(4, 204, Inputs({Wire("BOOL", "Input", "Out", 1)}))})),
              0);
    // Wired while loading, before the page exists: the page entries fail then.
    EXPECT_EQ(rig.Slot(4), nullptr);
    uint8_t& enable = rig.Bool("PageEnable");
    enable = 1;
    rig.Pass(1);
    Logic* page = rig.PageBlock()->page;
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(rig.Bit(1, "PageEnabled"), 1);
    EXPECT_EQ(rig.Bit(1, "PageError"), 0);
    EXPECT_EQ(page->task, nullptr);
    EXPECT_EQ(page->device, nullptr);
    EXPECT_TRUE(uuid_IsEmpty(&page->uuid));
    // The first "Out" in the page's block order answers.
    auto* first = (Logics_BooleanOutput*)Logic_GetBlock(page, 2)->instance;
    EXPECT_EQ(rig.Slot(4), &first->value);
    rig.Pass();
    EXPECT_EQ(first->value, 1); // In follows block 3 through the page's input
    EXPECT_EQ(rig.Bit(1, "Out"), 1);
    EXPECT_EQ(rig.Bit(4, "Output"), 0);

    enable = 0;
    rig.Pass();
    EXPECT_EQ(rig.PageBlock()->page, nullptr);
    EXPECT_EQ(rig.Bit(1, "PageEnabled"), 0);
    EXPECT_EQ(rig.Slot(4), nullptr); // unconnected: it reads nothing of the freed page
    rig.Pass();
    EXPECT_EQ(rig.Bit(4, "Output"), 0);

    enable = 1;
    rig.Pass();
    ASSERT_NE(rig.PageBlock()->page, nullptr);
    first = (Logics_BooleanOutput*)Logic_GetBlock(rig.PageBlock()->page, 2)->instance;
    EXPECT_EQ(rig.Slot(4), &first->value);
}

TEST(InlinePage, DisabledByItsConstantThePageIsNeverBuilt) {
    PageRig rig;
    ASSERT_EQ(rig.LoadDocument(Doc(APP, "A", {Page(1, R"({"Name": "P", "Enabled": false})", EchoPage())})), 0);
    for (int i = 0; i < 5; i++) rig.Pass(i + 1);
    EXPECT_EQ(rig.PageBlock()->page, nullptr);
    EXPECT_EQ(rig.Bit(1, "PageEnabled"), 0);
    EXPECT_EQ(rig.Bit(1, "PageError"), 0);
    void* out = nullptr;
    EXPECT_FALSE(LogicBlock_GetOutput(rig.At(1), "BOOL", "Out", &out));
    void** slot = nullptr;
    EXPECT_FALSE(LogicBlock_GetInput(rig.At(1), "DEC", "In", &slot));
    EXPECT_TRUE(rig.log.contains("{DBG}{InlinePage} Logics_InlinePage_GetInputPtr: App is NULL"));
}

// A refused page: PageError stays true, the error line is written once, and
// the next try waits for the next tick.
TEST(InlinePage, AFailedBuildIsRetriedOncePerTickAndLoggedOnceUntilItsResultChanges) {
    struct Row {
        const char* name;
        std::string pageData;
        const char* line;
    } rows[] = {
        {"version 2", Doc(nullptr, nullptr, {}, 2), "not built (Logic_Read: -2)"},
        {"not an object", "[1, 2]", "not built (Logic_Read: -1)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PageRig rig;
        ASSERT_EQ(rig.LoadDocument(Doc(APP, "A", {Page(1, R"({"Name": "P"})", row.pageData)})), 0);
        for (int tick = 1; tick <= 3; tick++) {
            rig.Pass(tick);
            for (int i = 0; i < 10; i++) rig.Pass();
        }
        EXPECT_EQ(rig.PageBlock()->page, nullptr);
        EXPECT_EQ(rig.Bit(1, "PageError"), 1);
        EXPECT_EQ(rig.Count(row.line), 1u) << rig.log.text;
        EXPECT_FALSE(rig.log.contains("Failed to read Logics application!"));

        // Made buildable: nothing before the next tick, then the page.
        json_t* good = jansson_loads(EchoPage().c_str(), 0, nullptr);
        jansson_object_set_new(rig.At(1)->object, "pageData", good);
        rig.Pass();
        EXPECT_EQ(rig.PageBlock()->page, nullptr);
        rig.Pass(4);
        EXPECT_NE(rig.PageBlock()->page, nullptr);
        EXPECT_EQ(rig.Bit(1, "PageError"), 0);

        // Refused again after a success: written again.
        uint8_t& enable = rig.Bool("PageEnable");
        enable = 0;
        rig.Pass();
        jansson_object_set_new(rig.At(1)->object, "pageData", jansson_loads(row.pageData.c_str(), 0, nullptr));
        enable = 1;
        rig.Pass(5);
        EXPECT_EQ(rig.Bit(1, "PageError"), 1);
        EXPECT_EQ(rig.Count(row.line), 2u);
    }
}

TEST(InlinePage, NestedPagesJoinTheirNamesAndRunWithTheParentsTick) {
    PageRig rig;
    std::string inner = Doc(nullptr, nullptr, {Block(1, 2, R"("constant": {"Name": "Deep"})", 3)});
    std::string outer = Doc(nullptr, nullptr, {Page(1, R"({"Name": "Q"})", inner)});
    ASSERT_EQ(rig.LoadDocument(Doc(APP, "A", {Page(1, R"({"Name": "P"})", outer)})), 0);
    rig.Pass(1);
    Logic* p = rig.PageBlock()->page;
    ASSERT_NE(p, nullptr);
    Logic* q = ((Logics_InlinePage*)Logic_GetBlock(p, 1)->instance)->page;
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(Logic_GetFullName(q), "A/P/Q");
    EXPECT_EQ(q->parent, p);
    EXPECT_EQ(q->interval, rig.logic->interval);
    EXPECT_EQ(q->tickCounter, 0); // a page counts no ticks of its own
}

// The page's Memory keeps its storage file: rebuilt without its feed, it
// comes back with the value the first page stored.
TEST(InlinePage, PageBlocksFindTheirStorageAgainOnRebuild) {
    PageRig rig;
    std::string page = Doc(nullptr, nullptr,
                           {Block(1, 4, R"("constant": {"Name": "X"})", 4), Block(2, 2, R"("constant": {"Name": "Hold"})", 4),
                            Block(3, 505, Inputs({Wire("DEC", "Value", "Output", 1), Wire("BOOL", "Store", "Output", 2)}), 4),
                            Block(4, 5, R"("constant": {"Name": "M"}, )" + Inputs({Wire("DEC", "Input", "Value", 3)}), 4)});
    ASSERT_EQ(rig.LoadDocument(Doc(APP, "A",
                                   {Page(1, R"({"Name": "P"})", page,
                                         Inputs({Wire("DEC", "X", "Decimal", 2), Wire("BOOL", "Hold", "Boolean", 3)})),
                                    Block(2, 708, R"("constant": {"Value": "7.5"})"),
                                    Block(3, 708, R"("constant": {"Value": "true"})")})),
              0);
    uint8_t& enable = rig.Bool("PageEnable");
    enable = 1;
    for (int i = 0; i < 4; i++) rig.Pass(i == 0 ? 1 : -1);
    auto m = [&] {
        void* out = nullptr;
        EXPECT_TRUE(LogicBlock_GetOutput(rig.At(1), "DEC", "M", &out));
        return out ? *(double*)out : -1.0;
    };
    EXPECT_EQ(m(), 7.5);
    EXPECT_NE(rig.StorageText(lrig::BlockUuid(4, 3).c_str()).find("7.5"), std::string::npos);

    enable = 0;
    rig.Pass();
    jansson_array_clear(rig.At(1)->input); // the page comes back without its feed
    enable = 1;
    rig.Pass();
    rig.Pass();
    EXPECT_EQ(m(), 7.5);
    auto* x = (double*)nullptr;
    void* out = nullptr;
    ASSERT_TRUE(LogicBlock_GetOutput(Logic_GetBlock(rig.PageBlock()->page, 1), "DEC", "Output", &out));
    x = (double*)out;
    EXPECT_EQ(*x, 0.0);
}

// Toggled on every pass, with readers before and after it: every read goes
// to the live page or to nothing (the sanitizer build checks the rest).
TEST(InlinePage, TogglingEveryPassNeverLeavesTheParentReadingAFreedPage) {
    PageRig rig;
    ASSERT_EQ(rig.LoadDocument(Doc(APP, "A",
                                   {Block(5, 204, Inputs({Wire("BOOL", "Input", "Out", 1)})),
                                    Page(1, R"({"Name": "P"})", EchoPage(),
                                         Inputs({Wire("BOOL", "PageEnable", "Output", 2), Wire("BOOL", "In", "Output", 2)})),
                                    Block(2, 204, Inputs({Wire("BOOL", "Input", "Output", 2)})),
                                    Block(4, 204, Inputs({Wire("BOOL", "Input", "Out", 1)}))})),
              0);
    int builds = 0;
    Logic* last = nullptr;
    for (int i = 0; i < 200; i++) {
        rig.Pass(i % 50 == 0 ? i / 50 + 1 : -1);
        Logic* page = rig.PageBlock()->page;
        if (page && page != last) builds++;
        last = page;
        void* expected = page ? &((Logics_BooleanOutput*)Logic_GetBlock(page, 2)->instance)->value : nullptr;
        ASSERT_EQ(rig.Slot(4), expected) << i;
        ASSERT_EQ(rig.Slot(5), expected) << i;
    }
    EXPECT_GE(builds, 90);
}
