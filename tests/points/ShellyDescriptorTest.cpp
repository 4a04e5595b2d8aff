// The Shelly catalog: its built-in counts and layouts, matching an identity
// to a descriptor, set templates with percent-encoded values, and reading
// typed values out of polled replies.
#include "TestSupport.h"

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Libs/jansson.h"
#include "core/ComValue.h"
#include "points/Shelly.h"
#include "points/ShellyDescriptor.h"

namespace {

// Checks the path from a device's identity to its readings and commands: a parsed identity is
// scored against the catalog, the best descriptor lists points, and a point's "out" template
// becomes a URL while its "in" path picks a value from a polled reply. The loaded catalog lives in
// globals such as g_devices, shared by all tests here, so a test that loads one also disposes of
// it. Tests on the ShellyCatalog fixture use the built-in catalog; the plain ones load small texts
// or need none. The helpers turn JSON and values into text, so that a failed comparison is
// readable.
ComValue V(const char* text) {
    ComValue v;
    EXPECT_GT(ComValue_Parse(text, &v), 0) << text;
    return v;
}

std::string Compact(const json_t* value) {
    // The members are not sorted, so a comparison with this text also fixes their order, "out"
    // before "in". A failed dump is null and becomes "", and the text has to be freed by the
    // caller.
    char* text = jansson_dumps(value, JSON_COMPACT);
    std::string s = text ? text : "";
    jansson_free_text(text);
    return s;
}

std::string PointNames(const json_t* descriptor) {
    std::string names;
    size_t i;
    json_t* entry;
    // The names are joined in array order, so one string comparison checks the number of points,
    // their names and their order: "relay0, power0" differs from "power0, relay0".
    jansson_array_foreach(jansson_object_get(descriptor, "points"), i, entry) {
        if (!names.empty()) names += ", ";
        names += js_getString(entry, "name");
    }
    return names;
}

// Builds an identity by hand, without a reply to parse. Generation 1 devices are known by type and
// later ones by model, so callers leave the other one empty. snprintf cuts a text that is too long
// for its field and still terminates it.
ShellyIdentity Identity(int gen, const char* type, const char* model, const char* profile = "", const char* app = "") {
    ShellyIdentity id;
    id.gen = gen;
    snprintf(id.type, sizeof id.type, "%s", type);
    snprintf(id.model, sizeof id.model, "%s", model);
    snprintf(id.profile, sizeof id.profile, "%s", profile);
    snprintf(id.app, sizeof id.app, "%s", app);
    return id;
}

class ShellyCatalog : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on
    // g_devices being loaded.
    void SetUp() override { ASSERT_EQ(ShellyDescriptor_Load(), 0); }
    void TearDown() override { ShellyDescriptor_Dispose(); }
    // Finds a descriptor by its exact name. The pointer is borrowed from the catalog and is good
    // only until ShellyDescriptor_Dispose or the next load. Null means that there is no such name.
    const json_t* Named(const char* name) {
        size_t i;
        json_t* d;
        jansson_array_foreach(g_devices, i, d) if (strcmp(js_getString(d, "name"), name) == 0) return d;
        return nullptr;
    }
    // Finds one point of a descriptor. An unknown descriptor also ends in null, because jansson's
    // getters take null: the lookup gives null, its "points" give null, and the loop runs zero
    // times.
    const json_t* Entry(const char* descriptor, const char* point) {
        size_t i;
        json_t* e;
        jansson_array_foreach(jansson_object_get(Named(descriptor), "points"), i, e)
            if (strcmp(js_getString(e, "name"), point) == 0) return e;
        return nullptr;
    }
};

TEST_F(ShellyCatalog, BuiltInCounts) {
    ASSERT_TRUE(jansson_is_array(g_devices));
    EXPECT_EQ(jansson_integer_value(jansson_object_get(g_catalog, "version")), 1);
    EXPECT_EQ(jansson_array_size(g_devices), 147u);
    int points = 0, inOnly = 0, outOnly = 0, both = 0, byType = 0, byModel = 0, byProfile = 0;
    std::set<std::string> images, types;
    size_t i, j;
    json_t *d, *e;
    jansson_array_foreach(g_devices, i, d) {
        images.insert(js_getString(d, "image"));
        json_t* match = jansson_object_get(d, "match");
        // Each descriptor is counted once, under the most specific key it has. A cover descriptor
        // has both a model and a profile and counts as a profile only. The three counts add up to
        // the total, 35 + 97 + 15 = 147, so every descriptor has at least one of these keys.
        if (jansson_object_get(match, "profile")) byProfile++;
        else if (jansson_object_get(match, "model")) byModel++;
        else if (jansson_object_get(match, "type")) byType++;
        jansson_array_foreach(jansson_object_get(d, "points"), j, e) {
            points++;
            // A point can be read ("in"), set ("out") or both. The pointers turn into bools here,
            // and the sums below add 0 or 1 for each point.
            bool in = jansson_object_get(e, "in"), out = jansson_object_get(e, "out");
            inOnly += in && !out;
            outOnly += out && !in;
            both += in && out;
            for (const char* side : {"in", "out"})
                if (json_t* s = jansson_object_get(e, side))
                    types.insert(std::to_string(jansson_integer_value(jansson_object_get(s, "type"))));
        }
    }
    // The three kinds add up to the total, 355 + 22 + 194 = 571, so no point lacks both sides.
    // When a device is added to the catalog, these numbers have to move together.
    EXPECT_EQ(points, 571);
    EXPECT_EQ(inOnly, 355);
    EXPECT_EQ(outOnly, 22);
    EXPECT_EQ(both, 194);
    // Fewer images than descriptors: several devices share one picture.
    EXPECT_EQ(images.size(), 108u);
    EXPECT_EQ(byType, 35);
    EXPECT_EQ(byModel, 97);
    EXPECT_EQ(byProfile, 15);
    // Only four value types occur in the catalog: UI8 (1), BOOL (9), FLOAT (10) and STRING (12).
    // The set holds the numbers as text, and its own sort order does not matter for the
    // comparison.
    EXPECT_EQ(types, (std::set<std::string>{"1", "9", "10", "12"}));
}

// Every descriptor has the points of its layout row, in the row's order, and
// every descriptor named in a row exists.
TEST_F(ShellyCatalog, EachLayoutRowsPointOrder) {
    // One layout and the descriptors that have it; points is written the way PointNames joins
    // them.
    struct Row {
        const char* points;
        std::vector<const char*> names;
    };
    const Row kRows[] = {
    {"relay0",
     {"Shelly 1", "Shelly 1L"}},
    {"relay0, power0",
     {"Shelly 1PM", "Shelly Plug S", "Shelly Plug", "Shelly Plug US"}},
    {"relay0, relay1, power",
     {"Shelly 2"}},
    {"relay0, power0, relay1, power1",
     {"Shelly 2.5"}},
    {"relay0, power0, relay1, power1, relay2, power2, relay3, power3",
     {"Shelly 4Pro"}},
    {"relay0, relay1, input0, input1",
     {"Shelly Uni"}},
    {"light0, brightness0",
     {"Shelly Dimmer", "Shelly Dimmer 2", "Shelly GU10 Dimmer", "Shelly Vintage", "Shelly Duo", "Shelly Plus Wall Dimmer", "Shelly Plus 0-10V Dimmer", "Shelly Plus 10V", "Shelly DALI Dimmer Gen3", "Shelly Duo Bulb Gen3"}},
    {"color0, gain0, red0, green0, blue0, white0",
     {"Shelly RGBW2", "Shelly Color Bulb", "Shelly Bulb"}},
    {"power0, voltage0, total0, power1, voltage1, total1",
     {"Shelly EM"}},
    {"power0, voltage0, total0, power1, voltage1, total1, power2, voltage2, total2",
     {"Shelly 3EM"}},
    {"input0, input1, input2",
     {"Shelly i3"}},
    {"input0, battery",
     {"Shelly Button1"}},
    {"temperature, humidity, battery",
     {"Shelly H&T", "Shelly Plus H&T", "Shelly H&T Gen3", "Shelly AZ H&T"}},
    {"flood, temperature, battery",
     {"Shelly Flood", "Shelly Flood Gen4", "Shelly Flood S Gen4"}},
    {"state, lux, battery",
     {"Shelly Door/Window"}},
    {"state, lux, temperature, battery",
     {"Shelly Door/Window 2"}},
    {"motion, lux, battery",
     {"Shelly Motion", "Shelly Motion 2"}},
    {"alarm, ppm",
     {"Shelly Gas"}},
    {"alarm, temperature, battery",
     {"Shelly Smoke"}},
    {"motion, temperature, humidity, lux, battery",
     {"Shelly Sense"}},
    {"target_t, temperature, battery",
     {"Shelly TRV"}},
    {"switch0, input0",
     {"Shelly Plus 1", "Shelly Pro 1", "Shelly 1 Gen3", "Shelly 1L Gen3", "Shelly 1 Gen4", "Shelly 1L Gen4"}},
    {"switch0",
     {"Shelly Plus 1 Mini", "Shelly 1 Mini Gen3", "Shelly 1 Mini Gen4"}},
    {"switch0, power0, voltage0, current0, temperature0, input0",
     {"Shelly Plus 1PM", "Shelly Pro 1PM", "Shelly 1PM Gen3", "Shelly 1PM Gen4"}},
    {"switch0, power0, voltage0, current0, temperature0",
     {"Shelly Plus 1PM Mini", "Shelly Plus Plug S", "Shelly Plus Plug IT", "Shelly Plus Plug UK", "Shelly Plus Plug US", "Shelly 1PM Mini Gen3", "Shelly Plug S Gen3", "Shelly AZ Plug", "Shelly Outdoor Plug S Gen3", "Shelly Plug M Gen3", "Shelly Plug PM Gen3", "Shelly 1PM Mini Gen4", "Shelly Plug US Gen4"}},
    {"switch0, power0, switch1, power1",
     {"Shelly Plus 2PM", "Shelly Pro 2PM", "Shelly 2PM Gen3", "Shelly 2PM Gen4"}},
    {"cover0_cmd, cover0_pos, cover0_state, cover0_power",
     {"Shelly Plus 2PM (Cover)", "Shelly Pro 2 (Cover)", "Shelly Pro 2PM (Cover)", "Shelly 2L Gen3 (Cover)", "Shelly 2PM Gen3 (Cover)", "Shelly Shutter", "Shelly 2L Gen4 (Cover)", "Shelly 2PM Gen4 (Cover)"}},
    {"pm0_power, pm0_voltage, pm0_current",
     {"Shelly Plus PM Mini", "Shelly PM Mini Gen3"}},
    {"input0, input1, input2, input3",
     {"Shelly Plus I4", "Shelly I4 Gen3", "Shelly I4 Gen4"}},
    {"alarm, battery",
     {"Shelly Plus Smoke"}},
    {"switch0, switch1, input0, input1",
     {"Shelly Plus Uni"}},
    {"rgbw0, rgbw0_brightness, rgbw0_rgb",
     {"Shelly Plus RGBW PM", "Shelly Pro RGBWW PM", "Shelly Multicolor Bulb Gen3"}},
    {"switch0, switch1",
     {"Shelly Pro 2", "Shelly 2L Gen3", "Shelly 2L Gen4"}},
    {"switch0, switch1, switch2",
     {"Shelly Pro 3"}},
    {"switch0, power0, switch1, power1, switch2, power2, switch3, power3, input0, input1, input2, input3",
     {"Shelly Pro 4PM"}},
    {"light0, brightness0, power0",
     {"Shelly Pro Dimmer 1PM", "Shelly Pro Dimmer 0/1-10V PM", "Shelly Dimmer Gen3", "Shelly Dimmer 0/1-10V PM Gen3", "Shelly Dimmer Gen4"}},
    {"light0, brightness0, power0, light1, brightness1, power1",
     {"Shelly Pro Dimmer 2PM"}},
    {"cover0_cmd, cover0_pos, cover0_state, cover0_power, cover1_cmd, cover1_pos, cover1_state, cover1_power",
     {"Shelly Pro Dual Cover PM"}},
    {"em0_power, em0_voltage, em0_current, em1_power, em1_voltage, em1_current",
     {"Shelly Pro EM"}},
    {"power_a, power_b, power_c, power_total, voltage_a",
     {"Shelly Pro 3EM", "Shelly 3EM-63 Gen3"}},
    {"temperature, humidity",
     {"Shelly Wall Display"}},
    {"em0_power, em0_voltage, em0_current",
     {"Shelly EM Gen3", "Shelly EM Mini Gen4"}},
    {"switch0, power0, switch1, power1, switch2, power2, switch3, power3",
     {"Shelly Power Strip 4 Gen4"}},

    };
    std::map<std::string, std::string> layoutOf;
    for (const Row& row : kRows)
        for (const char* name : row.names) {
            // emplace leaves an existing entry alone and returns false, so a name listed in two
            // rows is reported instead of the later row silently winning.
            EXPECT_TRUE(layoutOf.emplace(name, row.points).second) << name << " in two rows";
            EXPECT_NE(Named(name), nullptr) << name;
        }
    size_t i;
    json_t* d;
    // The loop above finds row names that the catalog lacks; this one finds descriptors that no
    // row names. Together they make the table and the catalog cover each other exactly.
    jansson_array_foreach(g_devices, i, d) {
        const char* name = js_getString(d, "name");
        // Checked before the lookup below, because operator[] would insert an empty layout for an
        // unknown name.
        ASSERT_TRUE(layoutOf.count(name)) << name << " is in no row";
        EXPECT_EQ(PointNames(d), layoutOf[name]) << name;
    }
}

// The templates where the same point name reads differently by layout or device.
TEST_F(ShellyCatalog, TemplatesThatDependOnTheLayout) {
    // entry is the complete compact text of the point, so a change to its type, URL, path or
    // polling interval shows up here.
    struct Row {
        const char* descriptor;
        const char* point;
        const char* entry;
    };
    // The same name can lead to different places. power1 is the path meters/1/power in /status on
    // the Shelly 2.5, but apower in the reply for light 1 on the Pro Dimmer 2PM. alarm is a text
    // on the Shelly Gas and a BOOL on the two smoke detectors.
    const Row kRows[] = {
        {"Shelly Plus 1PM", "switch0",
         R"({"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},)"
         R"("in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}})"},
        {"Shelly Plus 1PM", "temperature0",
         R"({"name":"temperature0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"temperature/tC","interval":10000}})"},
        {"Shelly 2", "power", R"({"name":"power","in":{"type":10,"poll":"/status","path":"meters/0/power","interval":3000}})"},
        {"Shelly 2.5", "power1", R"({"name":"power1","in":{"type":10,"poll":"/status","path":"meters/1/power","interval":3000}})"},
        {"Shelly 3EM", "power2", R"({"name":"power2","in":{"type":10,"poll":"/status","path":"emeters/2/power","interval":3000}})"},
        {"Shelly 3EM", "total2", R"({"name":"total2","in":{"type":10,"poll":"/status","path":"emeters/2/total","interval":10000}})"},
        {"Shelly Pro Dimmer 2PM", "power1",
         R"({"name":"power1","in":{"type":10,"poll":"/rpc/Light.GetStatus?id=1","path":"apower","interval":3000}})"},
        {"Shelly Pro 4PM", "power3",
         R"({"name":"power3","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=3","path":"apower","interval":3000}})"},
        {"Shelly Gas", "alarm",
         R"({"name":"alarm","in":{"type":12,"poll":"/status","path":"gas_sensor/alarm_state","interval":5000}})"},
        {"Shelly Smoke", "alarm", R"({"name":"alarm","in":{"type":9,"poll":"/status","path":"smoke","interval":5000}})"},
        {"Shelly Plus Smoke", "alarm",
         R"({"name":"alarm","in":{"type":9,"poll":"/rpc/Smoke.GetStatus?id=0","path":"alarm","interval":5000}})"},
        {"Shelly H&T", "temperature", R"({"name":"temperature","in":{"type":10,"poll":"/status","path":"tmp/value","interval":30000}})"},
        {"Shelly Plus H&T", "battery",
         R"({"name":"battery","in":{"type":1,"poll":"/rpc/DevicePower.GetStatus?id=0","path":"battery/percent","interval":60000}})"},
        {"Shelly TRV", "target_t",
         R"({"name":"target_t","out":{"type":10,"set":"/thermostats/0?target_t={value}"},)"
         R"("in":{"type":10,"poll":"/status","path":"thermostats/0/target_t/value","interval":10000}})"},
        {"Shelly RGBW2", "white0",
         R"({"name":"white0","out":{"type":1,"set":"/color/0?turn=on&white={value}"},)"
         R"("in":{"type":1,"poll":"/status","path":"lights/0/white","interval":3000}})"},
        {"Shelly Pro Dual Cover PM", "cover1_cmd", R"({"name":"cover1_cmd","out":{"type":12,"set":"/rpc/Cover.{value}?id=1"}})"},
        {"Shelly Pro Dual Cover PM", "cover1_pos",
         R"({"name":"cover1_pos","out":{"type":1,"set":"/rpc/Cover.GoToPosition?id=1&pos={value}"},)"
         R"("in":{"type":1,"poll":"/rpc/Cover.GetStatus?id=1","path":"current_pos","interval":2000}})"},
        {"Shelly Plus RGBW PM", "rgbw0_rgb", R"({"name":"rgbw0_rgb","out":{"type":12,"set":"/rpc/RGBW.Set?id=0&rgb={value}"}})"},
        {"Shelly Pro 3EM", "voltage_a",
         R"({"name":"voltage_a","in":{"type":10,"poll":"/rpc/EM.GetStatus?id=0","path":"a_voltage","interval":5000}})"},
        {"Shelly Flood Gen4", "flood",
         R"({"name":"flood","in":{"type":9,"poll":"/rpc/Flood.GetStatus?id=0","path":"alarm","interval":5000}})"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string(row.descriptor) + " " + row.point);
        const json_t* entry = Entry(row.descriptor, row.point);
        // Stops at the first missing point; the trace above names its descriptor and point.
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(Compact(entry), row.entry);
    }
}

TEST_F(ShellyCatalog, MatchingAnIdentity) {
    struct Row {
        const char* what;
        ShellyIdentity identity;
        const char* name;   // null: no descriptor
        const char* points; // its point names
    };
    // The highest score wins, and a key that disagrees excludes a descriptor. With the profile
    // "switch" or none, the cover descriptor drops out and the plain model remains. If nothing in
    // the catalog fits, a generic descriptor is returned: relay0 for generation 1, switch0 for the
    // later ones. The first row is used again below by its index, so it has to stay first.
    const Row kRows[] = {
        {"gen 1 by type", Identity(1, "SHSW-25", ""), "Shelly 2.5", "relay0, power0, relay1, power1"},
        {"cover profile wins over the plain model", Identity(2, "", "SNSW-002P16EU", "cover"), "Shelly Plus 2PM (Cover)",
         "cover0_cmd, cover0_pos, cover0_state, cover0_power"},
        {"switch profile excludes the cover descriptor", Identity(2, "", "SNSW-002P16EU", "switch"), "Shelly Plus 2PM",
         "switch0, power0, switch1, power1"},
        {"no profile", Identity(2, "", "SNSW-002P16EU"), "Shelly Plus 2PM", "switch0, power0, switch1, power1"},
        {"a model of another generation", Identity(3, "", "SNSW-001P16EU"), "Shelly (generic)", "switch0"},
        {"unknown gen 3", Identity(3, "", "S3XX-999"), "Shelly (generic)", "switch0"},
        {"unknown gen 1", Identity(1, "SHXX-9", ""), "Shelly (generic)", "relay0"},
        {"an application name under model", Identity(2, "", "Plus1PM"), "Shelly (generic)", "switch0"},
        {"same model, two codes", Identity(2, "", "SPSH-002PE16EU"), "Shelly Pro Dual Cover PM",
         "cover0_cmd, cover0_pos, cover0_state, cover0_power, cover1_cmd, cover1_pos, cover1_state, cover1_power"},
        {"the type must match exactly", Identity(1, "shsw-25", ""), "Shelly (generic)", "relay0"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        const json_t* d = ShellyDescriptor_Match(&row.identity);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(js_getString(d, "name"), row.name);
        EXPECT_EQ(PointNames(d), row.points);
    }
    // Generation (1) and type (4) agree: 1 + 4 = 5.
    EXPECT_EQ(ShellyDescriptor_ScoreMatch(jansson_object_get(Named("Shelly 2.5"), "match"), &kRows[0].identity), 5);
    ShellyIdentity cover = Identity(2, "", "SNSW-002P16EU", "cover");
    // Generation 1, model 8 and profile 2 make 11. The plain descriptor asks for no profile, so it
    // still fits the same device, but with 1 + 8 = 9, and the cover descriptor wins whatever their
    // order in the catalog.
    EXPECT_EQ(ShellyDescriptor_ScoreMatch(jansson_object_get(Named("Shelly Plus 2PM (Cover)"), "match"), &cover), 11);
    EXPECT_EQ(ShellyDescriptor_ScoreMatch(jansson_object_get(Named("Shelly Plus 2PM"), "match"), &cover), 9);
    // Without a catalog there is not even a generic descriptor to fall back on. TearDown disposes
    // once more, so a second dispose has to be harmless.
    ShellyDescriptor_Dispose();
    EXPECT_EQ(ShellyDescriptor_Match(&cover), nullptr);
}

TEST(ShellyDescriptor, ScoresAndTheFirstOfEqualScores) {
    // Every text field has a letter of its own, so a key compared with the wrong field would not
    // match.
    ShellyIdentity id = Identity(2, "T", "M", "P", "A");
    struct Row {
        const char* match;
        int score;
    };
    // The weights are generation 1, profile 2, app 3, type 4 and model 8; all five together give
    // 18. A single disagreement gives -1 for the whole match, as does a value of the wrong JSON
    // kind: "2" is not the number 2. An empty object asks for nothing and scores 0, which is still
    // a match.
    const Row kRows[] = {
        {R"({})", 0},           {R"({"gen":2})", 1},           {R"({"gen":3})", -1},
        {R"({"type":"T"})", 4}, {R"({"app":"A"})", 3},         {R"({"app":"B"})", -1},
        {R"({"model":"M"})", 8}, {R"({"profile":"P"})", 2},    {R"({"gen":2,"type":"T","app":"A","model":"M","profile":"P"})", 18},
        {R"({"gen":"2"})", -1}, {R"({"model":7})", -1},        {R"([])", -1},
    };
    for (const Row& row : kRows) {
        json_t* m = jansson_loads(row.match, 0, nullptr);
        EXPECT_EQ(ShellyDescriptor_ScoreMatch(m, &id), row.score) << row.match;
        jansson_decref(m);
    }
    EXPECT_EQ(ShellyDescriptor_ScoreMatch(nullptr, &id), -1);
    // First of two equal scores; a descriptor without "match" is excluded; an
    // empty match (0) beats the generic descriptor.
    ASSERT_EQ(ShellyDescriptor_LoadString(R"({"devices":[{"name":"none"},{"name":"first","match":{"gen":2}},)"
                                          R"({"name":"second","match":{"gen":2}},{"name":"any","match":{}}]})"),
              0);
    // The scores are -1, 1, 1 and 0 in catalog order. A later descriptor has to score higher to
    // replace an earlier one, so "second" does not displace "first".
    EXPECT_STREQ(js_getString(ShellyDescriptor_Match(&id), "name"), "first");
    ShellyIdentity gen5 = Identity(5, "", "");
    // Generation 5 excludes both descriptors that ask for generation 2, which leaves "any" with
    // its 0.
    EXPECT_STREQ(js_getString(ShellyDescriptor_Match(&gen5), "name"), "any");
    ShellyDescriptor_Dispose();
}

TEST(ShellyDescriptor, CatalogsThatDoNotLoad) {
    Test_LogCapture log;
    // The codes tell the two failures apart: -1 when there is no JSON to read, for a broken text
    // or for null, and -2 when the JSON is fine but "devices" is not an array.
    EXPECT_EQ(ShellyDescriptor_LoadString("{\"devices\": ["), -1);
    EXPECT_TRUE(log.contains("Failed to parse catalog"));
    EXPECT_EQ(ShellyDescriptor_LoadString(nullptr), -1);
    EXPECT_EQ(ShellyDescriptor_LoadString(R"({"devices":{}})"), -2);
    EXPECT_TRUE(log.contains("Catalog has no 'devices' array"));
    // A refused catalog leaves nothing behind, although the last text did parse. The generic
    // descriptors are gone as well, so matching gives null and not "Shelly (generic)".
    EXPECT_EQ(g_catalog, nullptr);
    EXPECT_EQ(g_genericGen1, nullptr);
    ShellyIdentity id = Identity(1, "SHSW-1", "");
    EXPECT_EQ(ShellyDescriptor_Match(&id), nullptr);
    // A good load after a bad one, and loading again replaces.
    ASSERT_EQ(ShellyDescriptor_LoadString(R"({"devices":[]})"), 0);
    // An empty device array is a valid catalog: it brings the generic descriptors back, and any
    // identity then falls through to one of them.
    EXPECT_STREQ(js_getString(ShellyDescriptor_Match(&id), "name"), "Shelly (generic)");
    // Loaded without a dispose in between. The same identity now finds its real descriptor, which
    // shows that the new catalog took the place of the empty one.
    ASSERT_EQ(ShellyDescriptor_Load(), 0);
    EXPECT_STREQ(js_getString(ShellyDescriptor_Match(&id), "name"), "Shelly 1");
    ShellyDescriptor_Dispose();
    EXPECT_EQ(g_devices, nullptr);
}

TEST(ShellyDescriptor, SetTemplates) {
    struct Row {
        const char* templ;
        const char* value;
        const char* url; // null: refused
    };
    // {left:right} takes the left text for true and the right one for false, whatever the two
    // words are; {value} inserts the value itself, percent-encoded. In "/{a:}" the right side is
    // empty, so false leaves just "/". The overlong token in the last row also expands to nothing,
    // though false would pick "x" from a short one.
    const Row kRows[] = {
        {"/relay/0?turn={on:off}", "BOOL(true)", "/relay/0?turn=on"},
        {"/relay/0?turn={on:off}", "BOOL(false)", "/relay/0?turn=off"},
        {"/rpc/Switch.Set?id=0&on={true:false}", "BOOL(true)", "/rpc/Switch.Set?id=0&on=true"},
        {"/rpc/Cover.{value}?id=0", "STRING(Open)", "/rpc/Cover.Open?id=0"},
        {"/rpc/Light.Set?id=0&brightness={value}", "UI8(42)", "/rpc/Light.Set?id=0&brightness=42"},
        {"/thermostats/0?target_t={value}", "FLOAT(21.5)", "/thermostats/0?target_t=21.5"},
        {"/t?v={value}", "I32(-7)", "/t?v=-7"},
        {"/t?v={value}", "BOOL(true)", "/t?v=true"},
        {"/t?v={value}", "DOUBLE(1e+20)", "/t?v=1e%2B20"},
        // A value never adds a segment, a parameter or a fragment; unreserved characters stay.
        {"/rpc/RGBW.Set?id=0&rgb={value}", "STRING(255,0,0)", "/rpc/RGBW.Set?id=0&rgb=255%2C0%2C0"},
        {"/rpc/Cover.{value}?id=0", "STRING(Open?id=1&x=/../#)", "/rpc/Cover.Open%3Fid%3D1%26x%3D%2F..%2F%23?id=0"},
        {"/t?v={value}", "STRING(a-b.c_d~e f)", "/t?v=a-b.c_d~e%20f"},
        {"/t?v={value}", "STRING(ä)", "/t?v=%C3%A4"},
        // Tokens: unknown ones expand to nothing, a lone "{" stays.
        {"/a{b}c", "UI8(1)", "/ac"},
        {"/a{c", "UI8(1)", "/a{c"},
        {"/{value", "UI8(1)", "/{value"},
        {"/{}x", "UI8(1)", "/x"},
        {"/{a:}", "BOOL(false)", "/"},
        {"/{0123456789012345678901234567890123456789012345678901234567890123:x}", "BOOL(false)", "/"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string(row.templ) + " " + row.value);
        ComValue v = V(row.value);
        char out[256];
        int rc = ShellyDescriptor_FormatURL(out, sizeof out, row.templ, &v);
        // ASSERT, because the URL in out is only worth comparing when the result is the expected
        // one.
        ASSERT_EQ(rc, row.url ? 0 : -1);
        if (row.url) {
            EXPECT_STREQ(out, row.url);
        }
    }
    // Nothing is cut: a URL that does not fit its buffer is refused.
    ComValue open = V("STRING(Open)");
    // The URL has 20 characters and its terminator needs one byte more, so 21 is the smallest
    // buffer that works. With 20 bytes the call is refused and the buffer holds an empty string,
    // not the first part of a URL that a device might accept.
    char small[21];
    EXPECT_EQ(ShellyDescriptor_FormatURL(small, sizeof small, "/rpc/Cover.{value}?id=0", &open), 0);
    EXPECT_STREQ(small, "/rpc/Cover.Open?id=0");
    char tiny[20];
    EXPECT_EQ(ShellyDescriptor_FormatURL(tiny, sizeof tiny, "/rpc/Cover.{value}?id=0", &open), -1);
    EXPECT_STREQ(tiny, "");
    ComValue wide;
    // Each comma grows to the three characters %2C. With the 5 of "/t?v=" the URL has 5 + 3 * 128
    // = 389 characters, too many for 256 bytes and few enough for 512. The size to check is that
    // of the encoded text, not of the value.
    ASSERT_EQ(ComValue_SetString(&wide, std::string(128, ',').c_str(), 0), 0);
    char url[256];
    EXPECT_EQ(ShellyDescriptor_FormatURL(url, sizeof url, "/t?v={value}", &wide), -1); // 384 escaped characters
    char big[512];
    EXPECT_EQ(ShellyDescriptor_FormatURL(big, sizeof big, "/t?v={value}", &wide), 0);
    EXPECT_EQ(strlen(big), 5u + 3 * 128);
    // A missing buffer or template has a code of its own, -2, apart from the -1 for a URL that
    // does not fit.
    EXPECT_EQ(ShellyDescriptor_FormatURL(nullptr, 4, "/x", &open), -2);
    EXPECT_EQ(ShellyDescriptor_FormatURL(url, sizeof url, nullptr, &open), -2);

    char raw[32];
    ComValue f = V("FLOAT(2.5)");
    // Gives the bare text of a value, without the type name around it: FLOAT(2.5) becomes 2.5.
    EXPECT_EQ(ShellyDescriptor_RawValue(&f, raw, sizeof raw), 0);
    EXPECT_STREQ(raw, "2.5");
    ComValue u = V("UI64(18446744073709551615)");
    EXPECT_EQ(ShellyDescriptor_RawValue(&u, raw, sizeof raw), 0);
    EXPECT_STREQ(raw, "-1"); // "%lld" of its integer conversion
    // "2.5" needs 4 bytes with its terminator, so 3 are refused, the same rule as for the URL.
    EXPECT_EQ(ShellyDescriptor_RawValue(&f, raw, 3), -1);
}

TEST(ShellyDescriptor, CoverCommandsAreOpenCloseOrStop) {
    const char* templ = "/rpc/Cover.{value}?id=0";
    // Here the value becomes part of the method name, as in Cover.Open, so only these three words
    // pass.
    for (const char* ok : {"STRING(Open)", "STRING(Close)", "STRING(Stop)"}) {
        ComValue v = V(ok);
        EXPECT_TRUE(ShellyDescriptor_ValueAllowed(templ, &v)) << ok;
    }
    // The comparison is exact and looks at the type too: another case, a longer text, an empty
    // text and a number are all refused. Encoding alone would not be enough, as "Reboot" has
    // nothing to encode and would still name another method.
    for (const char* bad : {"STRING(open)", "STRING(Reboot)", "STRING(Open?id=1)", "STRING()", "UI8(1)"}) {
        ComValue v = V(bad);
        EXPECT_FALSE(ShellyDescriptor_ValueAllowed(templ, &v)) << bad;
    }
    ComValue any = V("STRING(Reboot)");
    // The list of words belongs to the Cover template. The same "Reboot" is accepted where the
    // value is just a parameter.
    EXPECT_TRUE(ShellyDescriptor_ValueAllowed("/rpc/RGBW.Set?id=0&rgb={value}", &any));
}

TEST(ShellyDescriptor, ValuesFromPolledReplies) {
    // type is the number used in the catalog, as listed in the names table near the end of this
    // test. value is null when the call has to fail.
    struct Row {
        const char* reply;
        const char* path;
        uint32_t type;
        int rc;
        const char* value;
    };
    // One character more than the 128 that a STRING value takes above. Both strings are declared
    // before the table because a row keeps the pointer from longReply.c_str().
    const std::string longText(129, 'x');
    const std::string longReply = "{\"s\":\"" + longText + "\"}";
    // A path is walked one segment at a time: a segment is an index in an array and a key in an
    // object, so "relays/0/ison" works for both shapes. A step that leads nowhere gives -2.
    // Numbers are then fitted to the type: 99.9 is cut to 99 as UI8, 300 is refused with -7, and
    // 1e30 stops at the largest I64. A member of an unsuitable kind is no error but gives an empty
    // value: "12" read as FLOAT is 0, and 5 read as STRING is "".
    const Row kRows[] = {
        {R"({"relays":[{"ison":true}]})", "relays/0/ison", 9, 0, "BOOL(True)"},
        {R"({"temperature":{"tC":41.5}})", "temperature/tC", 10, 0, "FLOAT(41.50)"},
        {R"({"temperature":{"tC":41.5}})", "temperature/tF", 10, -2, nullptr},
        {R"({"relays":[{"ison":true}]})", "relays/1/ison", 9, -2, nullptr},
        {R"({"relays":[{"ison":true}]})", "relays/x/ison", 9, -2, nullptr},
        {R"({"relays":{"0":{"ison":true}}})", "relays/0/ison", 9, 0, "BOOL(True)"},
        {R"({"a":1})", "a", 9, 0, "BOOL(True)"},
        {R"({"a":0})", "a", 9, 0, "BOOL(False)"},
        {R"({"a":0.5})", "a", 9, 0, "BOOL(True)"},
        {R"({"a":"on"})", "a", 9, 0, "BOOL(False)"},
        {R"({"a":true})", "a", 10, 0, "FLOAT(1.00)"},
        {R"({"a":"12"})", "a", 10, 0, "FLOAT(0.00)"},
        {R"({"a":1234567})", "a", 11, 0, "DOUBLE(1234567.0000)"},
        {R"({"a":99.9})", "a", 1, 0, "UI8(99)"},
        {R"({"a":300})", "a", 1, -7, nullptr},
        {R"({"a":-3})", "a", 8, 0, "I64(-3)"},
        {R"({"a":1e30})", "a", 8, 0, "I64(9223372036854775807)"},
        {R"({"a":"opening"})", "a", 12, 0, "STRING(opening)"},
        {R"({"a":"x)y"})", "a", 12, 0, "STRING(x)y)"},
        {R"({"a":5})", "a", 12, 0, "STRING()"},
        {longReply.c_str(), "s", 12, -3, nullptr},
        {R"({"a":{"b":[1,[2,3]]}})", "a/b/1/1", 4, 0, "UI64(3)"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string(row.reply) + " " + row.path);
        json_t* json = jansson_loads(row.reply, 0, nullptr);
        ASSERT_NE(json, nullptr);
        // A known value goes in, so the check below can tell that a failed call did not write to
        // it.
        ComValue v = V("UI8(77)");
        EXPECT_EQ(ShellyDescriptor_ExtractValue(json, row.path, row.type, &v), row.rc);
        if (row.value) {
            EXPECT_EQ(std::string(ComValue_ToString(&v)), row.value);
        } else {
            EXPECT_EQ(std::string(ComValue_ToString(&v)), "UI8(77)"); // untouched
        }
        jansson_decref(json);
    }
    // A meter's total keeps every digit a FLOAT holds.
    json_t* total = jansson_loads(R"({"t":1234567})", 0, nullptr);
    ComValue v;
    ASSERT_EQ(ShellyDescriptor_ExtractValue(total, "t", 10, &v), 0);
    // 1234567 is below 2^24 = 16777216, up to which a float holds every whole number, so the
    // comparison can be exact.
    EXPECT_EQ(ComValue_ToFloat(&v), 1234567.0f);
    EXPECT_EQ(ShellyDescriptor_ExtractValue(nullptr, "t", 10, &v), -1);
    EXPECT_EQ(ShellyDescriptor_ExtractValue(total, nullptr, 10, &v), -1);
    // A path too long to be handled gives the same -2 as one that is not found, while null
    // arguments give -1.
    EXPECT_EQ(ShellyDescriptor_ExtractValue(total, std::string(256, 'a').c_str(), 10, &v), -2);
    jansson_decref(total);

    // Indexed by type number. STRING stands at both ends, for 0 and for 12, and is also the answer
    // for a number outside the table, such as 99.
    const char* names[] = {"STRING", "UI8", "UI16", "UI32", "UI64", "I8", "I16", "I32", "I64", "BOOL", "FLOAT", "DOUBLE", "STRING"};
    for (uint32_t t = 0; t <= 12; t++)
        EXPECT_STREQ(ShellyDescriptor_TypeName(t), names[t]) << t;
    EXPECT_STREQ(ShellyDescriptor_TypeName(99), "STRING");
}

TEST(ShellyIdentity, RepliesOfEachGeneration) {
    struct Row {
        const char* what;
        const char* reply;
        int rc;
        int gen;
        const char *type, *app, *model, *profile, *mac;
        int auth;
    };
    // A reply without a numeric "gen" counts as generation 1. The MAC address is stored in upper
    // case. "auth" decides whenever it is a boolean, even when false, and "auth_en" is used only
    // without it. Long texts are cut to their fields: 31 characters for type, 23 for profile, 12
    // for mac. A reply that is not a JSON object returns -1 but still leaves a defined identity:
    // generation 1, empty texts and auth 0.
    const Row kRows[] = {
        {"gen 1", R"({"type":"SHSW-25","mac":"c45bbe6a1b2c","auth":true,"fw":"x"})", 0, 1, "SHSW-25", "", "", "", "C45BBE6A1B2C", 1},
        {"gen 2", R"({"id":"x","mac":"A8032AB1C2D4","model":"SNSW-002P16EU","gen":2,"app":"Plus2PM","auth_en":true,"profile":"cover"})",
         0, 2, "", "Plus2PM", "SNSW-002P16EU", "cover", "A8032AB1C2D4", 1},
        {"auth wins over auth_en", R"({"gen":3,"auth":false,"auth_en":true})", 0, 3, "", "", "", "", "", 0},
        {"fields cut to their sizes",
         R"({"type":"0123456789012345678901234567890123456789","mac":"0123456789abcdef","profile":"0123456789012345678901234567"})",
         0, 1, "0123456789012345678901234567890", "", "", "01234567890123456789012", "0123456789AB", 0},
        {"wrong kinds are missing", R"({"gen":"2","mac":5,"auth":"yes"})", 0, 1, "", "", "", "", "", 0},
        {"not JSON", "<html>", -1, 1, "", "", "", "", "", 0},
        {"not an object", "[1]", -1, 1, "", "", "", "", "", 0},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        ShellyIdentity id;
        // Fills the field with leftovers, all but its last byte, so the rows that expect an empty
        // mac prove that parsing clears it, also when it fails.
        memset(id.mac, 'Z', sizeof id.mac - 1);
        EXPECT_EQ(ShellyIdentity_Parse(row.reply, &id), row.rc);
        EXPECT_EQ(id.gen, row.gen);
        EXPECT_STREQ(id.type, row.type);
        EXPECT_STREQ(id.app, row.app);
        EXPECT_STREQ(id.model, row.model);
        EXPECT_STREQ(id.profile, row.profile);
        EXPECT_STREQ(id.mac, row.mac);
        EXPECT_EQ(id.auth, row.auth);
    }
    // Valid is exactly 12 hex digits in either case.
    for (const char* mac : {"A8032AB1C2D4", "a8032ab1c2d4"})
        EXPECT_TRUE(Shelly_MacValid(mac)) << mac;
    // In turn: empty, 11 digits, 13 digits, separators between the digits, and a letter that is no
    // hex digit. Separators are not skipped, so an address written with colons has to be stripped
    // before this check.
    for (const char* mac : {"", "A8032AB1C2D", "A8032AB1C2D45", "A8:03:2A:B1:C2", "G8032AB1C2D4"})
        EXPECT_FALSE(Shelly_MacValid(mac)) << mac;
}

} // namespace
