// The logic block rig (see LogicBlockRig.h).
#include "LogicBlockRig.h"

#include "FileTestHelpers.h"

#include "Libs/jansson.h"
#include "core/StateMachineWorker.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>

LogicBlockRig::LogicBlockRig(bool ownScheduler) : ownScheduler(ownScheduler) {
    if (ownScheduler) {
        EXPECT_EQ(StateMachineWorker_Initialize(), 0);
    }
    dir = Test_MakeTempDir("logicblock");
    EXPECT_FALSE(dir.empty());
    std::string storage = dir + "/storage";
    EXPECT_EQ(mkdir(storage.c_str(), 0700), 0);
    LinkedList_Initialize(&manager.applications);
    EXPECT_EQ(wString_Initialize(&manager.storage, 64), 0);
    wString_Set(&manager.storage, storage.c_str());
}

LogicBlockRig::~LogicBlockRig() {
    // The application goes first because its block's input slots point into the fakes. The folder
    // goes last, once nothing of the rig uses it.
    Unload();
    fakes.clear();
    wString_Dispose(&manager.storage);
    if (ownScheduler) StateMachineWorker_Dispose();
    Test_RemoveTree(dir);
}

void LogicBlockRig::Unload() {
    // Also reached with logic null, on a first load and after an explicit Unload. The fakes are
    // kept on purpose, so that the next load can wire them again.
    Logic_Dispose(logic);
    logic = nullptr;
    block = nullptr;
}

int LogicBlockRig::Load(const std::string& blockObject) {
    json_t* object = jansson_loads(blockObject.c_str(), 0, nullptr);
    if (!jansson_is_object(object)) {
        ADD_FAILURE() << "not a JSON object: " << blockObject;
        jansson_free(object);
        return -9;
    }
    if (!jansson_object_get(object, "id")) jansson_object_set_new(object, "id", jansson_integer(1));
    if (!jansson_object_get(object, "uuid")) jansson_object_set_new(object, "uuid", jansson_string(RIG_BLOCK_UUID));
    // "O" takes a reference of its own, so ours is still dropped below; with "o" that decref would
    // be one too many.
    json_t* doc = jansson_pack("{s:i, s:s, s:s, s:[O]}", "version", 3, "id", RIG_LOGIC_ID, "name", "Rig", "block",
                               object);
    jansson_decref(object);
    char* dumped = jansson_dumps(doc, JSON_COMPACT);
    jansson_decref(doc);
    std::string document = dumped ? dumped : "";
    jansson_free_text(dumped);
    // Passing text rather than the tree lets LoadDocument keep it for Restart, with the default id
    // and uuid already filled in.
    int rc = LoadDocument(document);
    if (rc != 0) return rc;
    // The application can load while its block is refused, which shows only as an empty block
    // list.
    return block ? 0 : -2;
}

int LogicBlockRig::LoadDocument(const std::string& document) {
    // Done before parsing, so the previous application is gone even when the new text turns out to
    // be bad.
    Unload();
    text = document;
    json_t* doc = jansson_loads(document.c_str(), 0, nullptr);
    if (!doc) {
        ADD_FAILURE() << "not JSON: " << document;
        return -9;
    }
    int rc = Logic_Initialize(&manager, device, doc, nullptr, nullptr, &logic);
    jansson_decref(doc);
    if (rc != 0) {
        logic = nullptr;
        return rc;
    }
    block = (LogicBlock*)LinkedList_GetFirst(&logic->blocks);
    WireAll();
    return 0;
}

int LogicBlockRig::Restart() {
    // A copy, because LoadDocument assigns to text while still reading its argument.
    std::string again = text;
    int rc = LoadDocument(again);
    return rc == 0 && !block ? -2 : rc;
}

// Fakes are keyed by input name alone, so asking for one name as two kinds fails the test. Each
// fake is a separate heap object, which keeps its address, and so the caller's reference, good
// until Unwire or the rig's end.
LogicBlockRig::Fake& LogicBlockRig::Wire(const char* kind, const char* input) {
    auto& fake = fakes[input];
    if (!fake) {
        fake = std::make_unique<Fake>();
        fake->kind = kind;
        EXPECT_EQ(wString_Initialize(&fake->s, 16), 0);
    }
    EXPECT_EQ(fake->kind, kind) << "input " << input << " was wired as " << fake->kind;
    void** slot = nullptr;
    if (!LogicBlock_GetInput(block, kind, input, &slot) || !slot) {
        ADD_FAILURE() << "the block has no " << kind << " input \"" << input << "\"";
        // The caller still gets a real fake to write to. It stays in the map, so later loads try
        // to wire it again.
        return *fake;
    }
    if (fake->kind == LOGIC_KIND_BOOL)
        *slot = &fake->b;
    else if (fake->kind == LOGIC_KIND_DEC)
        *slot = &fake->d;
    else
        *slot = &fake->s;
    return *fake;
}

void LogicBlockRig::WireAll() {
    // Each name is already in the map, so Wire adds no entry while the loop runs.
    for (auto& [name, fake] : fakes)
        if (block) Wire(fake->kind.c_str(), name.c_str());
}

uint8_t& LogicBlockRig::Bool(const char* input) {
    return Wire(LOGIC_KIND_BOOL, input).b;
}

double& LogicBlockRig::Dec(const char* input) {
    return Wire(LOGIC_KIND_DEC, input).d;
}

void LogicBlockRig::Str(const char* input, const char* value) {
    Fake& fake = Wire(LOGIC_KIND_STRING, input);
    wString_Set(&fake.s, value);
}

void LogicBlockRig::Unwire(const char* input) {
    auto it = fakes.find(input);
    if (it == fakes.end()) return;
    void** slot = nullptr;
    // The slot is cleared before the fake is freed, or the block would keep a dangling pointer.
    if (LogicBlock_GetInput(block, it->second->kind.c_str(), input, &slot) && slot) *slot = nullptr;
    fakes.erase(it);
}

void LogicBlockRig::Work(int32_t tick, double now) {
    EXPECT_NE(logic, nullptr) << "nothing loaded";
    Logic_Work(logic, tick, now);
}

void* LogicBlockRig::Output(const char* kind, const char* output) {
    void* at = nullptr;
    if (!LogicBlock_GetOutput(block, kind, output, &at) || !at) {
        ADD_FAILURE() << "the block has no " << kind << " output \"" << output << "\"";
        return nullptr;
    }
    return at;
}

uint8_t LogicBlockRig::OutBool(const char* output) {
    void* at = Output(LOGIC_KIND_BOOL, output);
    // 0xEE is neither 0 nor 1, so a missing output cannot pass for a real BOOL value.
    return at ? *(uint8_t*)at : 0xEE;
}

double LogicBlockRig::OutDec(const char* output) {
    void* at = Output(LOGIC_KIND_DEC, output);
    return at ? *(double*)at : -999999.0;
}

std::string LogicBlockRig::OutStr(const char* output) {
    wString* at = (wString*)Output(LOGIC_KIND_STRING, output);
    return at && at->buffer ? std::string(at->buffer, at->length) : std::string("<none>");
}

void LogicBlockRig::ExpectPortsExactly(const std::vector<Port>& inputs, const std::vector<Port>& outputs) {
    ASSERT_NE(block, nullptr) << "nothing loaded";
    for (bool input : {true, false}) {
        for (const Port& p : input ? inputs : outputs) {
            std::string lower = p.name;
            // "Input" becomes "input". Names must start with a capital, or this would equal the
            // offered name and the refusal check would fail.
            lower[0] = (char)tolower(lower[0]);
            // BOOL ports are retried as DEC, and every other kind as BOOL.
            const char* other = strcmp(p.kind, LOGIC_KIND_BOOL) ? LOGIC_KIND_BOOL : LOGIC_KIND_DEC;
            // Only looks the port up; the slot is not written, so existing wiring stays.
            auto offered = [&](const char* kind, const char* name) {
                void* out = nullptr;
                void** slot = nullptr;
                return input ? LogicBlock_GetInput(block, kind, name, &slot) : LogicBlock_GetOutput(block, kind, name, &out);
            };
            const char* what = input ? "input " : "output ";
            EXPECT_TRUE(offered(p.kind, p.name)) << what << p.kind << " " << p.name;
            EXPECT_FALSE(offered(p.kind, lower.c_str())) << what << p.kind << " " << lower;
            EXPECT_FALSE(offered(other, p.name)) << what << other << " " << p.name;
        }
    }
}

std::string LogicBlockRig::StoragePath(const char* uuidText) const {
    return dir + "/storage/" + uuidText + ".json";
}

std::string LogicBlockRig::StorageText(const char* uuidText) const {
    std::string path = StoragePath(uuidText);
    // A missing file and an empty one both give "".
    return FileTest_Exists(path) ? FileTest_Read(path) : std::string();
}
