// A controller killed with SIGKILL at random points of an update and started
// again against the same board stand-in and download server: the board runs
// its old image (killed before the erase) or waits in its bootloader until a
// later start finishes; it boots nothing but the verified image, and the
// firmware file's path never holds a torn file.
//
// The controller is a child process running the hardware service on the
// stand-in's pseudo-terminal in real time; the stand-in and nginx live in the
// test process. ORMU_FIRMWARE_KILL_ROUNDS sets the number of kills.
#include "FirmwareRig.h"
#include "ProcessTestHelpers.h"

#include "core/Services.h"
#include "core/portability.h"
#include "hardware/HardwareService.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <random>

using namespace frig;

namespace {

// The controller: the hardware service under the registry, its board link on
// the stand-in's terminal, until it is killed.
[[noreturn]] void Controller(const std::string& boardPort, const FirmwareServer& server) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
    }
    g_OrmuCore.config = jansson_object();
    jansson_object_set_new(g_OrmuCore.config, "hardware",
                           jansson_pack("{s:s, s:s}", "board_port", boardPort.c_str(), "panel_port", "/nonexistent"));
    jansson_object_set_new(g_OrmuCore.config, "firmware", jansson_pack("{s:s}", "server", server.Host().c_str()));
    jansson_object_set_new(g_OrmuCore.config, "tls", jansson_pack("{s:s}", "ca_bundle", server.certs.caCert.c_str()));
    StateMachineWorker_Initialize();
    Scheduler_Initialize();
    Services_InitializeGlobal();
    if (HardwareService_Initialize() != 0) _exit(3);
    for (;;) {
        uint64_t now = SystemMonotonicMS();
        StateMachineWorker_Work(&now);
        usleep(100);
    }
}

struct KillRig {
    BoardSim sim;
    BoardSimPty pty;
    pid_t child = -1;

    KillRig() {
        BoardSim_Initialize(&sim);
        sim.reportPeriodMs = 0;
        brig::StandardBoard(&sim, brig::WALL0);
        BoardSim_EnableBootloader(&sim, 2, 1);
        sim.boot.firmwareBeatMs = 300;
        sim.boot.bootBeatMs = 200;
    }
    ~KillRig() {
        Kill();
        BoardSimPty_Close(&pty);
    }
    void Spawn(const FirmwareServer& server) {
        child = fork();
        if (child == 0) Controller(pty.path, server);
    }
    void Kill() {
        if (child <= 0) return;
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        child = -1;
    }
    // The stand-in runs (real time) until `done` holds or `ms` have passed.
    template <typename F> bool RunUntil(F done, uint64_t ms) {
        for (uint64_t end = ProcTest_NowMS() + ms; ProcTest_NowMS() < end;) {
            BoardSimPty_Pump(&pty, &sim, ProcTest_NowMS());
            if (done()) return true;
            pollfd p{pty.master, POLLIN, 0};
            poll(&p, 1, 1);
        }
        return done();
    }
    // What the killed controller wrote before it died is still in the
    // terminal: the stand-in reads it now, so a command sent in one round
    // (a reboot right after the verify) counts in that round.
    void Drain() {
        for (int i = 0; i < 1000; i++) {
            pollfd p{pty.master, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
            BoardSimPty_Pump(&pty, &sim, ProcTest_NowMS());
        }
    }
    bool Booted(uint32_t version) const { return sim.boot.mode == 2 && sim.boot.fwVersion == version; }
    // Back on the old image, as a board that never saw the update.
    void RunOldImage() {
        sim.boot.mode = 2;
        sim.boot.fwVersion = 1;
        sim.boot.programming = false;
        sim.boot.verified = false;
    }
};

class FirmwareKillTest : public FirmwareServerTest {};

} // namespace

TEST_F(FirmwareKillTest, KilledAnywhereTheBoardBootsOnlyTheVerifiedImageAndTheNextStartFinishes) {
    OfwFile file = Ofw_Firmware(2, 2000, 100);
    std::vector<uint8_t> bytes = Ofw_Build(file);
    server.Serve(bytes);
    const std::string served(bytes.begin(), bytes.end());
    KillRig rig;
    if (BoardSimPty_Open(&rig.pty) != 0) GTEST_SKIP() << "no pseudo-terminal can be opened here";
    int rounds = 200;
    if (const char* env = std::getenv("ORMU_FIRMWARE_KILL_ROUNDS")) rounds = atoi(env);

    // One whole update first: how long it takes sets the range of the kills.
    uint64_t t0 = ProcTest_NowMS();
    rig.Spawn(server);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Booted(2); }, 30000)) << BoardSim_DumpMessages(&rig.sim);
    uint64_t whole = ProcTest_NowMS() - t0;
    rig.Kill();
    ASSERT_EQ(rig.sim.boot.boots.size(), 1u);

    std::mt19937 random(4711);
    int beforeErase = 0, programming = 0, afterVerify = 0, finished = 0, recovered = 0;
    for (int round = 0; round < rounds; round++) {
        if (rig.Booted(2)) rig.RunOldImage();
        bool wasInBootloader = rig.sim.boot.mode == 1;
        if (random() % 2) unlink(FirmwarePath().c_str()); // half the rounds download again
        uint32_t verifiesBefore = rig.sim.boot.verifyMatches;
        size_t bootsBefore = rig.sim.boot.boots.size();
        uint32_t erases = rig.sim.boot.erases, lines = rig.sim.boot.linesStored, reboots = rig.sim.boot.reboots;
        rig.Spawn(server);
        // A third of the kills at a random time, a third at a random line, a
        // third at the verify or the reboot.
        uint32_t pick = (uint32_t)random();
        if (round % 3 == 0) {
            uint64_t at = ProcTest_NowMS() + pick % (whole + 100);
            rig.RunUntil([] { return false; }, at - ProcTest_NowMS());
        } else if (round % 3 == 1) {
            uint32_t line = pick % (uint32_t)file.lines.size();
            rig.RunUntil([&] { return rig.sim.boot.erases > erases && rig.sim.boot.linesStored - lines >= line; },
                         10000);
        } else if (pick % 2) {
            rig.RunUntil([&] { return rig.sim.boot.verifyMatches > verifiesBefore; }, 10000);
        } else {
            rig.RunUntil([&] { return rig.sim.boot.reboots > reboots; }, 10000);
        }
        rig.Kill();
        rig.Drain();

        // What the kill left.
        for (const BoardSimBoot& b : rig.sim.boot.boots) {
            ASSERT_EQ(b.version, 2u) << round;
            ASSERT_EQ(b.crc, file.verifyCrc) << round;
        }
        if (rig.sim.boot.boots.size() > bootsBefore) {
            ASSERT_GT(rig.sim.boot.verifyMatches, verifiesBefore) << round << ": booted without a verify";
            finished++;
            recovered += wasInBootloader;
        } else if (rig.sim.boot.mode == 1) {
            ASSERT_TRUE(rig.sim.boot.programming) << round;
            (rig.sim.boot.verified ? afterVerify : programming)++;
        } else {
            ASSERT_EQ(rig.sim.boot.fwVersion, 1u) << round << ": the old image runs";
            beforeErase++;
        }
        if (FileTest_Exists(FirmwarePath())) {
            std::string kept = FileTest_Read(FirmwarePath());
            ASSERT_TRUE(kept == served) << round << ": torn file of " << kept.size() << " bytes";
        }
    }
    // The next start finishes whatever the last kill interrupted.
    if (rig.Booted(2)) rig.RunOldImage();
    rig.Spawn(server);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Booted(2); }, 30000));
    rig.Kill();
    printf("[ kills    ] %d rounds over %llu ms: %d before the erase, %d while programming, %d after the verify, "
           "%d finished (%d of them from the bootloader)\n",
           rounds, (unsigned long long)whole, beforeErase, programming, afterVerify, finished, recovered);
    if (rounds >= 50) {
        EXPECT_GT(beforeErase, 0);
        EXPECT_GT(programming, 0);
        EXPECT_GT(recovered, 0);
    }
}
