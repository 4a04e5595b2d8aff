// The device side of the tests against the cloud stand-in (tools/cloudsim) in
// this process: its folder, key store and the core's cloud start-up, stepped
// with the real clock while the stand-in's output is read.
#pragma once
#include "CloudSimProcess.h"
#include "CloudTestRig.h"
#include "FileTestHelpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace cloudrig {

// The device: settings, key store and the core's cloud start-up in `home`.
struct Device {
    std::string dir, oldCwd;
    wComKeyTable keys;
    explicit Device(const std::string& home) : dir(home) {
        char cwd[4096];
        oldCwd = getcwd(cwd, sizeof cwd) ? cwd : ".";
        EXPECT_EQ(chdir(dir.c_str()), 0);
        mkdir("certs", 0755);
        wComSession_ResetPendingKeys();
        wComKeyTable_Initialize(&keys);
        wComKeyTable_Install(&keys);
        KeyPair& own = Pair(DEVICE_ID);
        EXPECT_EQ(wComKeyTable_CopyPair(&keys, DEVICE_ID, own.privateKey, own.publicKey), 0);
    }
    // The stand-in's public key record, installed under "certs" as the device keeps it.
    void Trust(const std::string& standInDir) {
        std::string name = std::string(CloudSim_CENTRAL_ID) + ".public";
        FileTest_Write("certs/" + name, FileTest_Read(standInDir + "/" + name));
        ComPublicKey record;
        ASSERT_EQ(ComPublicKey_Initialize(&record, CloudSim_CENTRAL_ID), 1);
        EXPECT_TRUE(record.isSelfSigned);
        ASSERT_EQ(wComKeyTable_SetPublic(&keys, CloudSim_CENTRAL_ID, &record), 0);
        ComPublicKey_Dispose(&record);
    }
    void Start(uint16_t port) { StartCore("127.0.0.1", port); }
    ~Device() {
        StopCore(&keys);
        EXPECT_EQ(chdir(oldCwd.c_str()), 0);
    }
};

// Steps the device and reads the stand-in until `done` holds or `ms` pass.
template <typename F> bool Pump(StandIn& s, uint64_t ms, F done) {
    uint64_t until = SystemMonotonicMS() + ms;
    while (SystemMonotonicMS() < until) {
        StateMachineWorker_Work(nullptr);
        s.Read(1);
        if (done()) return true;
    }
    return done();
}

// Sends a command and pumps until its answer is in; the answer (the stand-in's reference).
inline json_t* Ask(StandIn& s, const std::string& line, uint64_t ms = 8000) {
    size_t before = s.answers.size();
    s.Send(line);
    if (Pump(s, ms, [&] { return s.answers.size() > before; })) return s.answers[before];
    fprintf(stderr, "no answer from the stand-in to \"%s\" in %llu ms; its log ends:\n%s\n", line.c_str(),
            (unsigned long long)ms, s.LogTail().c_str());
    return nullptr;
}

} // namespace cloudrig
