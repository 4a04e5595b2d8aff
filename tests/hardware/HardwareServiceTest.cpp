// The hardware service "Hardware" under the service registry, with the board
// and the panel stand-ins on pseudo-terminals named by the port settings:
// the board memory file made and formatted, the board synced and the panel
// lit, Stop and Start over the same memory, the deferred erase, and
// disable/enable cycles that leave nothing behind.
#include "GoldenPng.h"
#include "HardwareServiceRig.h"

#include "Libs/FileEEPROM.h"
#include "core/OrmuCore.h"
#include "core/Services.h"
#include "hardware/HardwareService.h"
#include "hardware/OledService.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

using namespace brig;

namespace {

// Counts the entries of /proc/self/fd, which include "." and ".." and the descriptor opendir
// itself holds, so the number has meaning only against another call's. Where the directory cannot
// be opened the result is 0.
int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            n++;
        closedir(d);
    }
    return n;
}

class HardwareServiceTest : public FileTest_InScratchDir {
  protected:
    HardwareServiceTest() : FileTest_InScratchDir("HardwareService") {}
};

TEST_F(HardwareServiceTest, StartMakesTheFormattedMemoryFileSyncsTheBoardAndLightsThePanel) {
    ASSERT_FALSE(FileTest_Exists(HARDWARESERVICE_MEMORY_FILE));
    ServiceRig rig;
    if (!rig.ready) GTEST_SKIP() << "no pseudo-terminal can be opened here";
    // The rig has to exist first: its constructor writes the port names into the configuration and
    // brings up the scheduler and the registry.
    ASSERT_EQ(HardwareService_Initialize(), 0);
    EXPECT_EQ(HardwareService_Initialize(), 1) << "one instance";
    Service* found = nullptr;
    ASSERT_EQ(Services_Get(HARDWARESERVICE_UUID, &found), 0);
    EXPECT_EQ(found, rig.S());
    EXPECT_STREQ(found->name, HARDWARESERVICE_NAME);
    ASSERT_TRUE(rig.Up()) << BoardSim_DumpMessages(&rig.sim);
    // Up returns in the very step that finds the display on and the board synced; 200 more steps
    // of 5 ms give the homepage time to be drawn.
    rig.Run(1000);
    uint8_t frame[1024];
    PanelSim_Frame(&rig.panel, frame);
    EXPECT_TRUE(Golden_Match("home_no_pages", frame)) << "the homepage without pages";

    // The file: 32 KiB, a file system with "/PIO" and "device", also when read afresh.
    Service_Disable(rig.S());
    // Waits until the service has stopped and let go of the memory file, which is opened a second
    // time below.
    ASSERT_TRUE(rig.Down());
    struct stat st {};
    ASSERT_EQ(stat(HARDWARESERVICE_MEMORY_FILE, &st), 0);
    EXPECT_EQ(st.st_size, (off_t)HARDWARESERVICE_MEMORY_SIZE);
    FileEEPROM eeprom;
    // Three layers, each handed the address of the one beneath: file, memory, file system. They
    // are disposed in the reverse order.
    ASSERT_EQ(FileEEPROM_Initialize(&eeprom, HARDWARESERVICE_MEMORY_FILE), 0);
    HardwareMemory memory;
    HardwareMemory_Initialize(&memory, &eeprom, HARDWARESERVICE_MEMORY_SIZE, HardwareMemory_FileEEPROM_Read,
                              HardwareMemory_FileEEPROM_Write);
    HWFS fs;
    Test_LogCapture log;
    HWFS_Initialize(&fs, &memory);
    // "ormat" matches both "Format" and "format"; the capture starts before HWFS_Initialize so
    // that its messages are caught.
    EXPECT_FALSE(log.contains("ormat")) << "already formatted: " << log.text;
    int dir = HWFS_Open(&fs, HARDWARE_PIO_FOLDER, "d");
    EXPECT_GE(dir, 0);
    if (dir >= 0) HWFS_Close(&fs, dir);
    int device = HWFS_Open(&fs, HARDWARE_DEVICE_FILE, "r");
    EXPECT_GE(device, 0);
    if (device >= 0) HWFS_Close(&fs, device);
    HWFS_Dispose(&fs);
    HardwareMemory_Dispose(&memory);
    FileEEPROM_Dispose(&eeprom);
}

TEST_F(HardwareServiceTest, StopThenStartKeepsTheSettingsAndTwoResetRequestsEraseOnce) {
    ServiceRig rig;
    if (!rig.ready) GTEST_SKIP() << "no pseudo-terminal can be opened here";
    ASSERT_EQ(HardwareService_Initialize(), 0);
    ASSERT_TRUE(rig.Up());
    std::vector<std::string> before = rig.Settings();

    Service_Disable(rig.S());
    ASSERT_TRUE(rig.Down());
    // Stopping frees the device but keeps the service object, so its port and file can still be
    // inspected.
    EXPECT_EQ(g_Hardware, nullptr);
    EXPECT_LT(g_HardwareService->port.fd, 0);
    EXPECT_EQ(g_HardwareService->eeprom.file, nullptr);
    // Marks the end of the log, so that the loop below sees only messages sent after the restart.
    size_t from = rig.sim.log.size();
    Service_Enable(rig.S());
    ASSERT_TRUE(rig.Up());
    // The comparison covers list order as well as names, types and save times.
    EXPECT_EQ(rig.Settings(), before);
    for (size_t i = from; i < rig.sim.log.size(); i++) {
        const BoardSimMessage& m = rig.sim.log[i];
        EXPECT_FALSE(!m.fromBoard && m.type != ComMessage_Type_Request && (m.method == "Device" || m.method == "PIO"))
            << "nothing to send: the stored settings are the board's";
    }

    // Two requests before the service's next turn: one erase.
    Test_LogCapture log;
    // No step runs between the two calls, so both requests are pending when Run gives the service
    // its turn.
    EXPECT_EQ(HardwareService_RequestEEPROMReset(), 0);
    EXPECT_EQ(HardwareService_RequestEEPROMReset(), 0);
    rig.Run(100);
    size_t erases = 0;
    for (size_t at = log.text.find("Hardware_EraseConfig:"); at != std::string::npos;
         at = log.text.find("Hardware_EraseConfig:", at + 1))
        erases++;
    EXPECT_EQ(erases, 1u);
    // The erase forces a new synchronisation, which brings the board's settings back.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Synced(); }));
    // Five entries: the device and the four peripherals Synced asks for.
    EXPECT_EQ(rig.Settings().size(), before.size());
}

TEST_F(HardwareServiceTest, TwentyDisableEnableCyclesLeaveNoDescriptorTaskOrSecondRegistration) {
    ServiceRig rig;
    if (!rig.ready) GTEST_SKIP() << "no pseudo-terminal can be opened here";
    ASSERT_EQ(HardwareService_Initialize(), 0);
    ASSERT_TRUE(rig.Up());
    // The order matters: element 4, the registry's count, is used again after the cycles.
    auto snapshot = [&] {
        return std::vector<int>{OpenDescriptors(), g_StateMachineWorker.tasks.count, g_StateMachineWorker.prio.count,
                                g_Scheduler->list.count, g_Services->list.count};
    };
    // Taken with the service up, the same state as after each cycle, so a single leftover already
    // fails the first comparison.
    std::vector<int> first = snapshot();
    for (int cycle = 0; cycle < 20; cycle++) {
        Service_Disable(rig.S());
        ASSERT_TRUE(rig.Down()) << cycle;
        ASSERT_EQ(g_Hardware, nullptr) << cycle;
        Service_Enable(rig.S());
        ASSERT_TRUE(rig.Up()) << cycle;
        ASSERT_EQ(snapshot(), first) << cycle;
    }
    // Disposes a running service; the rig's destructor then calls this again with none left.
    HardwareService_Dispose();
    EXPECT_EQ(g_HardwareService, nullptr);
    EXPECT_EQ(g_Hardware, nullptr);
    EXPECT_EQ(g_Services->list.count, first[4] - 1);
    EXPECT_EQ(HardwareService_RequestEEPROMReset(), -1);
    EXPECT_EQ(HardwareService_Start(nullptr), -1);
    EXPECT_EQ(HardwareService_Stop(nullptr), -1);
}

} // namespace
