// LogicBlockRig: one logic block under test, loaded from JSON text into an
// application of its own, with fake outputs wired to its inputs, worked at
// the (tick, now) the test chooses, its outputs read by name, and restarted
// over the same storage folder.
//
//   LogicBlockRig rig;                                   // scratch folder, scheduler set up
//   ASSERT_EQ(rig.Load(R"({"type": 301, "constant": {"MinTime": 0}})"), 0);
//   rig.Bool("Input") = 1;                                // wires a fake BOOL output to "Input"
//   rig.Work(1, 10.0);                                    // one pass: tick 1 at 10.0 s
//   EXPECT_EQ(rig.OutBool("Output"), 1);
//   ASSERT_EQ(rig.Restart(), 0);                          // same text, same storage, fakes rewired
//
// - Load: the block object's "id" (default 1) and "uuid" (default RIG_BLOCK_UUID)
//   are added when absent; the application is {"version": 3, "id": RIG_LOGIC_ID,
//   "name": "Rig", "block": [object]} and its task is never stepped (the rig works
//   the application itself). 0 when the block loaded; -2 when it was refused
//   (the "Failed to load" line is in `log`); -9 when the text is not JSON.
//   LoadDocument takes a whole application text (Logic_Initialize's result).
// - Fakes: Bool / Dec / Str make (once per input name) a fake output of that kind
//   and wire it to the block's input of that name; a refused (kind, name) fails
//   the test. The returned reference is the value the block reads; it stays
//   valid and wired across Restart. Unwire empties the input's slot.
// - Work runs one pass of the application (storage flush, divider, Work).
// - OutBool / OutDec / OutStr read an output by name; a missing one fails the test.
// - Restart disposes the application (unflushed storage is lost, as when the
//   process stops) and loads the same text again over the same folder.
// - StorageText: the block's storage file "<dir>/storage/<uuid>.json", "" when none.
// - ExpectPortsExactly: each (kind, name) given is offered by the loaded block,
//   while the same name with a lower-case first letter and the pair with the
//   other of BOOL / DEC are refused.
//
// With ownScheduler (default) the rig sets up and disposes the scheduler;
// pass false inside a fixture that has its own. `device` (default null) is
// handed to the application before Load.
#pragma once
#include "TestSupport.h"

#include "Libs/wString.h"
#include "logics/Logic.h"
#include "logics/LogicBlock.h"
#include "logics/Logics.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

constexpr char RIG_LOGIC_ID[] = "1a2b3c4d-0000-4000-8000-00000000a001";
constexpr char RIG_BLOCK_UUID[] = "1a2b3c4d-0000-4000-8000-00000000b001";

struct LogicBlockRig {
    explicit LogicBlockRig(bool ownScheduler = true);
    ~LogicBlockRig();
    LogicBlockRig(const LogicBlockRig&) = delete;
    LogicBlockRig& operator=(const LogicBlockRig&) = delete;

    int Load(const std::string& blockObject);
    int LoadDocument(const std::string& document);
    int Restart();
    void Unload(); // disposes the application

    uint8_t& Bool(const char* input);
    double& Dec(const char* input);
    void Str(const char* input, const char* text);
    void Unwire(const char* input);

    void Work(int32_t tick, double now);

    uint8_t OutBool(const char* output);
    double OutDec(const char* output);
    std::string OutStr(const char* output);

    struct Port {
        const char* kind;
        const char* name;
    };
    void ExpectPortsExactly(const std::vector<Port>& inputs, const std::vector<Port>& outputs);

    std::string StoragePath(const char* uuidText = RIG_BLOCK_UUID) const;
    std::string StorageText(const char* uuidText = RIG_BLOCK_UUID) const;

    Logics manager;           // only its storage folder is used
    Logic* logic = nullptr;   // the application, null when not loaded
    LogicBlock* block = nullptr; // its first block, null when none loaded
    VirtualDevice* device = nullptr;
    std::string dir;          // scratch folder; the storage folder is dir + "/storage"
    Test_LogCapture log;      // everything logged since the rig was made

  private:
    struct Fake {
        std::string kind;
        uint8_t b = 0;
        double d = 0;
        wString s{};
        ~Fake() { wString_Dispose(&s); }
    };
    Fake& Wire(const char* kind, const char* input);
    void WireAll();
    void* Output(const char* kind, const char* output);
    std::map<std::string, std::unique_ptr<Fake>> fakes;
    std::string text; // what Load was given (a whole document)
    bool ownScheduler;
};
