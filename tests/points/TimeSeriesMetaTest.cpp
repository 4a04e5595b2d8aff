/*
 * Runs the sidecar functions of a time series against real files in the rig's folder and checks
 * return codes, out-values and the exact JSON text on disk. A sidecar sits at TS/<uuid>.json
 * beside the series' .ts file, and the tests reach it by two ways: through the TimeSeriesMeta
 * calls, and by writing or reading the file directly to set up or verify states. Read wraps the
 * getter so that strings are copied and freed in one place. One test swaps the global rename hook
 * and has to put it back before it ends.
 */
#include "TimeSeriesTestRig.h"

#include "Libs/Folder.h"
#include "Libs/jansson.h"
#include "core/WAllocator.h"
#include "points/TimeSeriesMeta.h"

#include <cerrno>
#include <map>
#include <string>

using namespace tsrig;

namespace {

class TimeSeriesMetaTest : public TimeSeriesRig {
  protected:
    TimeSeriesMetaTest() : TimeSeriesRig("TimeSeriesMeta") {}
    // The path is relative, so the working directory has to be the rig's dir; the enumeration test
    // removes this same folder as dir + "/TS".
    static std::string Sidecar(const char* id = kUuid) { return std::string("TS/") + id + ".json"; }
    // A series file so that enumeration lists the sidecar.
    static void TouchSeries(const char* id) {
        Folder_Create("TS");
        FileTest_Write(std::string("TS/") + id + ".ts", "");
    }
    // The flags keep a null result apart from an empty string, since both end up as "" in the
    // copied text.
    struct Got {
        int rc;
        std::string name, description;
        bool hasName, hasDescription;
    };
    static Got Read(const char* id = kUuid) {
        char* name = nullptr;
        char* description = nullptr;
        // A braced initializer is evaluated left to right, so the getter fills both pointers
        // before the later members read them.
        Got g{TimeSeriesMeta_Get(id, &name, &description), name ? name : "", description ? description : "",
              name != nullptr, description != nullptr};
        WAllocator_Free(name);
        WAllocator_Free(description);
        return g;
    }
};

// Counts "." and ".." too, so a folder with one file gives 3; a folder that can't be opened gives
// -1.
int Entries(const char* folder) {
    int n = 0;
    FolderListing listing;
    if (Folder_Open(&listing, folder) != 0) return -1;
    for (; Folder_HasNext(&listing); Folder_Next(&listing))
        n++;
    Folder_Close(&listing);
    return n;
}

// Fails the way a real rename does, with errno set and -1 returned, and leaves the disk untouched.
int FailingRename(const char*, const char*) {
    errno = EIO;
    return -1;
}

} // namespace

TEST_F(TimeSeriesMetaTest, SidecarTextHasFourTabsPerLevel) {
    ASSERT_EQ(TimeSeriesMeta_Set(kUuid, "Boiler", "Flow temperature"), 0);
    // The second setter has to merge into the file the first one wrote: name and description are
    // still expected below.
    ASSERT_EQ(TimeSeriesMeta_SetInsights(kUuid, 1.5, -2), 0);
    EXPECT_EQ(FileTest_Read(Sidecar()), "{\n\t\t\t\t\"name\": \"Boiler\",\n\t\t\t\t\"description\": \"Flow temperature\",\n"
                                        "\t\t\t\t\"insights\": {\n\t\t\t\t\t\t\t\t\"x\": 1.5,\n"
                                        "\t\t\t\t\t\t\t\t\"y\": -2.0\n\t\t\t\t}\n}");
    Got g = Read();
    EXPECT_EQ(g.rc, 0);
    EXPECT_EQ(g.name, "Boiler");
    EXPECT_EQ(g.description, "Flow temperature");
    // Starting at 9 proves that the values come from the call and not from the initializers.
    double x = 9, y = 9;
    EXPECT_EQ(TimeSeriesMeta_GetInsights(kUuid, &x, &y), 0);
    EXPECT_EQ(x, 1.5);
    EXPECT_EQ(y, -2);
    // No temporary file is left in the folder.
    EXPECT_EQ(Entries("TS"), 3); // ".", ".." and the sidecar
}

TEST_F(TimeSeriesMetaTest, SetRemovesEmptyMembersAndKeepsInsights) {
    ASSERT_EQ(TimeSeriesMeta_Set(kUuid, "n", "d"), 0);
    ASSERT_EQ(TimeSeriesMeta_SetInsights(kUuid, 3, 4), 0);
    // An empty string removes the member, so the getter then gives null for it, not "".
    ASSERT_EQ(TimeSeriesMeta_Set(kUuid, "n", ""), 0);
    Got g = Read();
    EXPECT_EQ(g.rc, 0);
    EXPECT_TRUE(g.hasName);
    EXPECT_FALSE(g.hasDescription);
    double x = 0, y = 0;
    EXPECT_EQ(TimeSeriesMeta_GetInsights(kUuid, &x, &y), 0);
    EXPECT_EQ(x, 3);
    // Null removes members as well. The file survives this because insights is still in it, which
    // is why the clear below returns 0 and not 1.
    ASSERT_EQ(TimeSeriesMeta_Set(kUuid, nullptr, nullptr), 0);
    EXPECT_EQ(FileTest_Read(Sidecar()).find("name"), std::string::npos);

    // Clearing the last member removes the file; clearing again has nothing to do.
    EXPECT_EQ(TimeSeriesMeta_ClearInsights(kUuid), 0);
    EXPECT_FALSE(FileTest_Exists(Sidecar()));
    EXPECT_EQ(TimeSeriesMeta_ClearInsights(kUuid), 1);
    // With another member left the file is rewritten without insights.
    ASSERT_EQ(TimeSeriesMeta_Set(kUuid, "n", nullptr), 0);
    ASSERT_EQ(TimeSeriesMeta_SetInsights(kUuid, 1, 1), 0);
    EXPECT_EQ(TimeSeriesMeta_ClearInsights(kUuid), 0);
    EXPECT_EQ(FileTest_Read(Sidecar()), "{\n\t\t\t\t\"name\": \"n\"\n}");
    EXPECT_EQ(TimeSeriesMeta_ClearInsights(kUuid), 1);
}

TEST_F(TimeSeriesMetaTest, MissingUnreadableAndOddFiles) {
    EXPECT_EQ(Read().rc, 1);
    // Non-zero starts show that a missing file resets both outputs to 0 besides returning 1.
    double x = 5, y = 5;
    EXPECT_EQ(TimeSeriesMeta_GetInsights(kUuid, &x, &y), 1);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(TimeSeriesMeta_Delete(kUuid), 1);

    Folder_Create("TS");
    // The two getters judge the same text differently: text that isn't a JSON object is -2 for the
    // strings but 1, "no insights", for the numbers. Members of the wrong type are passed over one
    // by one, so an x of "1" beside a y of 7 reads as 0 and 7.
    struct Row {
        const char* text;
        int get;      // TimeSeriesMeta_Get
        int insights; // TimeSeriesMeta_GetInsights
        double x, y;
    } rows[] = {
        {"{not json", -2, 1, 0, 0},
        {"[1, 2]", -2, 1, 0, 0},
        {"{\"name\": 5, \"insights\": {\"x\": 2}}", 0, 0, 2, 0},
        {"{\"insights\": {\"x\": \"1\", \"y\": 7}}", 0, 0, 0, 7},
        {"{\"insights\": [1, 2]}", 0, 1, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        FileTest_Write(Sidecar(), r.text);
        Test_LogCapture log;
        Got g = Read();
        EXPECT_EQ(g.rc, r.get);
        EXPECT_FALSE(g.hasName);
        if (r.get == -2) {
            EXPECT_TRUE(log.contains("TimeSeriesMeta_Get(" ));
        }
        // x and y carry over from the row before, so stale values would show: the fourth row
        // leaves y at 7 and the fifth expects 0.
        EXPECT_EQ(TimeSeriesMeta_GetInsights(kUuid, &x, &y), r.insights);
        EXPECT_EQ(x, r.x);
        EXPECT_EQ(y, r.y);
    }
    // A change starts over from an unusable file.
    FileTest_Write(Sidecar(), "{not json");
    ASSERT_EQ(TimeSeriesMeta_Set(kUuid, "fresh", nullptr), 0);
    EXPECT_EQ(Read().name, "fresh");
    EXPECT_EQ(TimeSeriesMeta_Delete(kUuid), 0);
    EXPECT_FALSE(FileTest_Exists(Sidecar()));
}

TEST_F(TimeSeriesMetaTest, OnlyCanonicalUuidsNameAFile) {
    std::string upper = kUuid;
    for (char& c : upper)
        c = (char)toupper((unsigned char)c);
    // The upper-case spelling has to land in the file with the lower-case name.
    ASSERT_EQ(TimeSeriesMeta_Set(upper.c_str(), "up", nullptr), 0);
    EXPECT_TRUE(FileTest_Exists(Sidecar()));
    EXPECT_EQ(Read(kUuid).name, "up");

    // The cast gives the list one element type; a bare nullptr beside string literals would not
    // deduce. The fourth text is one digit short, at 35 characters, and the last has an underscore
    // for the first hyphen.
    for (const char* bad : {(const char*)nullptr, "", "../x", "0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f", "0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9.json",
                            "0a1b2c3d_4e5f-4061-8283-a4b5c6d7e8f9"}) {
        SCOPED_TRACE(bad ? bad : "(null)");
        EXPECT_EQ(TimeSeriesMeta_Set(bad, "n", "d"), -1);
        EXPECT_EQ(TimeSeriesMeta_Get(bad, nullptr, nullptr), -1);
        EXPECT_EQ(TimeSeriesMeta_Delete(bad), -1);
        EXPECT_EQ(TimeSeriesMeta_SetInsights(bad, 1, 2), -1);
        EXPECT_EQ(TimeSeriesMeta_GetInsights(bad, nullptr, nullptr), -1);
        EXPECT_EQ(TimeSeriesMeta_ClearInsights(bad), -1);
    }
    // Still the two dot entries and the one sidecar, so no rejected id left a file behind.
    EXPECT_EQ(Entries("TS"), 3);
}

TEST_F(TimeSeriesMetaTest, FailedRenameKeepsTheOldFile) {
    ASSERT_EQ(TimeSeriesMeta_Set(kUuid, "old", nullptr), 0);
    const std::string before = FileTest_Read(Sidecar());
    g_File_Platform.rename = FailingRename;
    Test_LogCapture log;
    // EXPECT and not ASSERT, because a failed ASSERT would leave the test with the failing rename
    // still installed.
    EXPECT_EQ(TimeSeriesMeta_Set(kUuid, "new", nullptr), -5);
    EXPECT_TRUE(log.contains("rename failed"));
    g_File_Platform.rename = nullptr;
    // The new text goes to a temporary file first, so a failed rename leaves the old sidecar
    // whole, and the temporary file is removed.
    EXPECT_EQ(FileTest_Read(Sidecar()), before);
    EXPECT_FALSE(FileTest_Exists(Sidecar() + ".~tmp"));
}

TEST_F(TimeSeriesMetaTest, EnumerationListsDescribedSeriesOnly) {
    const char* a = "aaaaaaaa-0000-4000-8000-000000000001";
    const char* b = "bbbbbbbb-0000-4000-8000-000000000002";
    const char* orphan = "cccccccc-0000-4000-8000-000000000003";
    const char* noSidecar = "dddddddd-0000-4000-8000-000000000004";
    TouchSeries(a);
    TouchSeries(b);
    TouchSeries(noSidecar);
    ASSERT_EQ(TimeSeriesMeta_Set(a, "A", "first"), 0);
    ASSERT_EQ(TimeSeriesMeta_SetInsights(b, 1, 2), 0); // no name or description
    // This one has a sidecar but no .ts file, so it must not be listed.
    ASSERT_EQ(TimeSeriesMeta_Set(orphan, "orphan", nullptr), 0);
    FileTest_Write("TS/short.json", "{\"name\": \"x\"}");
    FileTest_Write(std::string("TS/") + a + "x.json", "{\"name\": \"x\"}"); // 42 characters
    // A folder with a sidecar's name; its series file exists, so being a folder is the one thing
    // that rules it out.
    ASSERT_EQ(Folder_Create((std::string("TS/eeeeeeee-0000-4000-8000-000000000005.json")).c_str()), 0);
    TouchSeries("eeeeeeee-0000-4000-8000-000000000005");
    FileTest_Write("TS/BBBBBBBB-0000-4000-8000-000000000009.json", "{\"name\": \"upper\"}");
    TouchSeries("bbbbbbbb-0000-4000-8000-000000000009");

    std::map<std::string, std::pair<std::string, std::string>> seen;
    // Captures nothing, so it can serve as a plain function pointer; the map comes in through
    // user. Null strings turn into "(none)", which tells them from empty ones.
    auto callback = [](const char* id, const char* name, const char* description, void* user) {
        (*static_cast<decltype(seen)*>(user))[id] = {name ? name : "(none)", description ? description : "(none)"};
        return 0;
    };
    ASSERT_EQ(TimeSeriesMeta_EnumerateAll(callback, &seen), 0);
    // Checked before the lookups, because operator[] would add a missing key.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[a], std::make_pair(std::string("A"), std::string("first")));
    EXPECT_EQ(seen[b], std::make_pair(std::string("(none)"), std::string("(none)")));

    EXPECT_EQ(TimeSeriesMeta_EnumerateAll(nullptr, nullptr), -1);
    Test_RemoveTree(dir + "/TS");
    EXPECT_EQ(TimeSeriesMeta_EnumerateAll(callback, &seen), -2);
}
