#include <gtest/gtest.h>

#include "core/Args.h"

namespace {

struct ArgsTest : ::testing::Test {
    void TearDown() override { Args_Dispose(); }
};

TEST_F(ArgsTest, SplitsNamesAndValuesInOrder) {
    char a0[] = "./OrmuController", a1[] = "daemon=1", a2[] = "mode:yes", a3[] = "a:b=c", a4[] = "plain",
         a5[] = "empty=", a6[] = "daemon=2";
    char* argv[] = {a0, a1, a2, a3, a4, a5, a6, nullptr};
    ASSERT_EQ(Args_Init(7, argv), 0);

    struct Row {
        const char* name;
        bool exists;
        const char* value;
        bool hasValue;
    } rows[] = {
        {"app_path", true, "./OrmuController", true},
        {"./OrmuController", true, "", false}, // argument 0 is an entry of its own too
        {"daemon", true, "1", true},           // the first of two entries wins
        {"mode", true, "yes", true},
        {"a:b", true, "c", true}, // "=" splits before ":"
        {"plain", true, "", false},
        {"empty", true, "", true},
        {"Daemon", false, "", false}, // names compare case-sensitively
        {"missing", false, "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Args_Exist(row.name), row.exists ? 1 : 0);
        EXPECT_STREQ(Args_Read(row.name), row.value);
        Args_Entry* entry = Args_Get(row.name);
        ASSERT_EQ(entry != nullptr, row.exists);
        if (entry) {
            EXPECT_EQ(entry->value != nullptr, row.hasValue);
        }
    }
    EXPECT_EQ(g_Args.list.count, 8);
    EXPECT_STREQ(argv[1], "daemon=1"); // the vector itself is left unchanged
}

TEST_F(ArgsTest, NoArgumentsGiveTheDefaultProgram) {
    ASSERT_EQ(Args_Init(0, nullptr), 0);
    EXPECT_STREQ(Args_Read("app_path"), "./OrmuController");
    EXPECT_EQ(g_Args.list.count, 1);
    Args_Dispose();

    char* argv[] = {nullptr};
    ASSERT_EQ(Args_Init(1, argv), 0);
    EXPECT_STREQ(Args_Read("app_path"), "./OrmuController");
}

TEST_F(ArgsTest, AddCopiesBothTexts) {
    ASSERT_EQ(Args_Init(0, nullptr), 0);
    char name[] = "key", value[] = "v1";
    ASSERT_EQ(Args_Add(name, value), 0);
    name[0] = 'X';
    value[1] = '9';
    EXPECT_STREQ(Args_Read("key"), "v1");
    EXPECT_EQ(Args_Add(nullptr, "x"), -1);
    ASSERT_EQ(Args_Add("flag", nullptr), 0);
    EXPECT_EQ(Args_Get("flag")->value, nullptr);
}

} // namespace
