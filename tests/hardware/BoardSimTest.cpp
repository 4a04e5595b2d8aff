// The board stand-in itself and the whole board link on a pseudo-terminal:
// frames checked against bytes written out by hand from the frame and header
// layouts (checks computed bit by bit here), the controller's first request
// over the terminal, and the link's reopen after the board falls silent.
#include "BoardRig.h"

#include <cstring>

using namespace brig;

namespace {

// CRC-16/X-25, bit by bit: the frame checks without the system's table.
uint16_t X25(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    uint16_t crc = 0xFFFF;
    for (size_t i = from; i < to; i++) {
        crc ^= bytes[i];
        for (int b = 0; b < 8; b++) crc = (crc & 1) ? (uint16_t)((crc >> 1) ^ 0x8408) : (uint16_t)(crc >> 1);
    }
    return (uint16_t)~crc;
}

std::vector<uint8_t> Frame(const std::vector<uint8_t>& body) {
    std::vector<uint8_t> f = {0xFF, (uint8_t)(body.size() >> 8), (uint8_t)body.size()};
    uint16_t h = X25(f, 0, 3);
    f.push_back((uint8_t)(h >> 8));
    f.push_back((uint8_t)h);
    f.insert(f.end(), body.begin(), body.end());
    uint16_t c = X25(body, 0, body.size());
    f.push_back((uint8_t)(c >> 8));
    f.push_back((uint8_t)c);
    return f;
}

std::vector<uint8_t> TakeAll(BoardSim* sim, uint64_t now) {
    uint8_t area[2048];
    size_t n = BoardSim_Take(sim, area, sizeof area, now);
    return std::vector<uint8_t>(area, area + n);
}

const uint8_t kBoardId[16] = {0xb0, 0xa1, 0xd5, 0x11, 0x22, 0x33, 0x44, 0x55,
                              0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd};

} // namespace

// A value the board reports: UnAck, sequence and source in the header, then
// index 2 and BOOL 1 (00 02 09 01).
TEST(BoardSim, ValueFrameByHand) {
    SchedTestClock clock(T0, WALL0);
    BoardSim sim;
    BoardSim_Initialize(&sim);
    memcpy(sim.boardId.content, kBoardId, 16);
    BoardSim_AddChannel(&sim, Channel("DigitalInput", 0, "MRSW", "a", 1));
    BoardSim_AddChannel(&sim, Channel("DigitalInput", 1, "MRSW", "b", 1));
    BoardSim_AddChannel(&sim, Channel("DigitalInput", 2, "MRSW", "c", 1));
    BoardSim_Work(&sim, T0); // booted: it says so with a heartbeat
    EXPECT_EQ(TakeAll(&sim, T0).size(), 5u);
    ComValue on = V("BOOL(true)");
    ASSERT_EQ(BoardSim_SetInput(&sim, 2, &on), 0);
    std::vector<uint8_t> body = {
        0x01,       // version
        0x0A,       // flags A: sequence, source
        0x00,       // flags B
        0x01,       // hops + 1
        0x05,       // UnAck
        0x01,       // wCom
        0x00,       // content
        0x04, 0, 0, 0, 0, 0, 0, 0, 0, // sequence UI64 0
        0x0E,                         // source: UUID
    };
    body.insert(body.end(), kBoardId, kBoardId + 16);
    body.insert(body.end(), {0x00, 0x02, 0x09, 0x01});
    EXPECT_EQ(TakeAll(&sim, T0), Frame(body));
    // A second of quiet: a heartbeat, five bytes.
    BoardSim_Work(&sim, T0 + 999);
    EXPECT_TRUE(TakeAll(&sim, T0 + 999).empty());
    BoardSim_Work(&sim, T0 + 1000);
    std::vector<uint8_t> beat = {0xAA, 0, 0};
    uint16_t h = X25(beat, 0, 3);
    beat.push_back((uint8_t)(h >> 8));
    beat.push_back((uint8_t)h);
    EXPECT_EQ(TakeAll(&sim, T0 + 1000), beat);
}

// Paced, the board hands out 11.52 bytes per millisecond, never more.
TEST(BoardSim, PacingAt115200Baud) {
    SchedTestClock clock(T0, WALL0);
    BoardSim sim;
    BoardSim_Initialize(&sim);
    sim.pace = true;
    BoardSim_AddChannel(&sim, Channel("AnalogInput", 0, "MRSW", "a", 1));
    EXPECT_TRUE(TakeAll(&sim, T0).empty()); // the line stands idle at T0
    ComValue v = V("FLOAT(1.0)");
    for (int i = 0; i < 200; i++) BoardSim_SetInput(&sim, 0, &v);
    size_t queued = sim.out.size();
    size_t taken = 0;
    for (uint64_t t = T0 + 1; t <= T0 + 100; t++) taken += TakeAll(&sim, t).size();
    EXPECT_NEAR((double)taken, 1152.0, 2.0);
    EXPECT_EQ(sim.out.size(), queued - taken);
}

TEST(BoardSim, ConfigurationFromJSON) {
    SchedTestClock clock(T0, WALL0);
    BoardSim sim;
    BoardSim_Initialize(&sim);
    json_t* config = J(R"J({"device":{"saveTime":5,"fwTarget":2,"fwRelease":"beta"},"peripherals":[
        {"type":"DigitalInput","id":3,"direction":"MRSW","name":"DI","settings":{"inverted":true},"value":"BOOL(true)"},
        {"type":"RGB","direction":"MWSR","name":"LED","enabled":false,"kind":"01","saveTime":9,"version":2}]})J");
    std::string error;
    ASSERT_EQ(BoardSim_Load(&sim, config, 77, &error), 0) << error;
    jansson_decref(config);
    EXPECT_EQ(BoardSim_DeviceRecord(&sim),
              (std::vector<uint8_t>{4, 0, 0, 0, 0, 0, 0, 0, 5, 0, 2, 0, 0, 0, 2, 'b', 'e', 't', 'a', 0, 0, 0, 0, 0,
                                    0, 0, 0, 0, 0, 0, 0, 0}));
    std::vector<uint8_t> di = {3, 0, 0, 0, 0, 0, 0, 0, 77, 2, 3, 1, 3, 'D', 'I', 0, 0, 0, 0, 0, 1, 1};
    di.resize(di.size() + 32, 0);
    EXPECT_EQ(BoardSim_ChannelRecord(&sim, 0), di);
    EXPECT_EQ(BoardSim_ChannelRecord(&sim, 1),
              (std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 9, 9, 0, 2, 1, 'L', 'E', 'D', 0, 1}));
    EXPECT_TRUE(sim.channels[0].hasInput);
    json_t* bad = J(R"({"peripherals":[{"type":"DigitalInput","kind":"zz"}]})");
    EXPECT_EQ(BoardSim_Load(&sim, bad, 0, &error), -1);
    EXPECT_NE(error.find("hex"), std::string::npos);
    jansson_decref(bad);
    std::string reply;
    EXPECT_TRUE(BoardSim_Command(&sim, "records", &reply));
    EXPECT_FALSE(BoardSim_Command(&sim, "fly", &reply));
}

// The whole link on a pseudo-terminal: the controller's first request as
// bytes on the line, then a full sync, then six silent seconds: the link
// gives up ("WCTO!"), reopens the same terminal, and goes on.
TEST_F(BoardTest, BoardLinkOnAPseudoTerminal) {
    BoardRig rig(true);
    if (!rig.TerminalReady()) GTEST_SKIP() << "no pseudo-terminal here";
    StandardBoard(&rig.sim, WALL0 + 5000);
    rig.sim.answerDevice = false;
    ASSERT_EQ(rig.Start(), 0);
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.Sent("Device").empty(); }, 3000));
    EXPECT_NEAR((double)(rig.Sent("Device")[0].at - T0), 1000, 60);
    EXPECT_EQ(rig.connects, 1);

    // The request as a frame: rebuilt from what the board parsed and checked
    // by hand; its last 34 bytes are the record and the body check.
    std::vector<uint8_t> record = rig.DeviceRecord();
    EXPECT_EQ(rig.Sent("Device")[0].payload, record);

    rig.sim.answerDevice = true;
    ASSERT_TRUE(rig.RunUntil([&] { return rig.AllSynced(); }, 15000));
    for (uint16_t i = 0; i < 4; i++) EXPECT_EQ(rig.Record(i), BoardSim_ChannelRecord(&rig.sim, i));

    Test_LogCapture log;
    int master = rig.pty.master;
    rig.sim.silentUntil = rig.now + 6500;
    rig.Run(7000);
    EXPECT_TRUE(log.contains("WCTO!"));
    EXPECT_GE(rig.disconnects, 1);
    EXPECT_GE(rig.connects, 2);
    EXPECT_EQ(rig.pty.master, master);
    ComValue on = V("BOOL(true)");
    BoardSim_SetInput(&rig.sim, 0, &on);
    ASSERT_TRUE(rig.RunUntil([&] { return S(rig.P(0)->remote) == "BOOL(True)"; }, 2000));
    ComValue out = V("FLOAT(4.5)");
    Peripheral_SetValue(rig.P(3), &out);
    ASSERT_TRUE(rig.RunUntil([&] { return S(rig.sim.channels[3].output) == "FLOAT(4.50)"; }, 2000));
}

// tools/boardsim: the terminal's path first, then the answers to its commands.
TEST_F(BoardTest, BoardSimTool) {
    FileTest_Write("board.json", R"({"device":{"saveTime":5},"peripherals":[{"type":"DigitalOutput","name":"DO"}]})");
    std::string cmd = "printf 'records\\nset 0 BOOL(true)\\ninputs\\nbogus\\nquit\\nrecords\\n' | " +
                      std::string(ORMU_BINARY_DIR) + "/boardsim board.json";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(out.rfind("/dev/", 0), 0u) << out;
    EXPECT_NE(out.find("device 04000000000000000500010000000073746162"), std::string::npos) << out;
    EXPECT_NE(out.find("0 DO BOOL(True)"), std::string::npos) << out;
    EXPECT_NE(out.find("unknown command 'bogus'"), std::string::npos) << out;
    EXPECT_EQ(out.find("device", out.find("device") + 1), std::string::npos) << "nothing after quit";
    std::string usage = std::string(ORMU_BINARY_DIR) + "/boardsim > /dev/null 2>&1";
    EXPECT_NE(system(usage.c_str()), 0);
    std::string missing = std::string(ORMU_BINARY_DIR) + "/boardsim nowhere.json < /dev/null > /dev/null 2>&1";
    EXPECT_NE(system(missing.c_str()), 0);
}
