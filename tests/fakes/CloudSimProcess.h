// The cloud stand-in program (tools/cloudsim) as a child process of a test:
// commands on its standard input, its answers and events read from its
// standard output while the caller keeps its own side stepping; and the
// controller program in a folder of its own. Built from the test folders
// that define ORMU_BINARY_DIR (where both are built).
#pragma once
#include "FileTestHelpers.h"
#include "ProcessTestHelpers.h"
#include "TestSupport.h"

#include "Libs/JSON.h"
#include "Libs/jansson.h"
#include "core/portability.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace cloudrig {

inline std::string CloudSimProgram() {
    return std::string(ORMU_BINARY_DIR) + "/cloudsim";
}
inline std::string ControllerProgram() {
    return std::string(ORMU_BINARY_DIR) + "/OrmuController";
}

// Whether the stand-in and the controller program are both built.
inline bool BothProgramsBuilt() {
    return access(CloudSimProgram().c_str(), X_OK) == 0 && access(ControllerProgram().c_str(), X_OK) == 0;
}

// Folders for a stand-in ("cloud", mode 0700) and a controller ("device")
// under a fresh temporary one, removed with it. Declared before the programs,
// so they end first.
struct ProgramFolders {
    std::string home, cloudDir, deviceDir;
    explicit ProgramFolders(const char* prefix)
        : home(Test_MakeTempDir(prefix)), cloudDir(home + "/cloud"), deviceDir(home + "/device") {
        mkdir(cloudDir.c_str(), 0700);
        mkdir(deviceDir.c_str(), 0755);
    }
    ~ProgramFolders() { Test_RemoveTree(home); }
};

// The controller in its folder (output to controller.log there), its
// standard input a pipe we hold (console keys); "q" ends it, else SIGKILL.
struct ControllerProcess {
    pid_t pid = -1;
    int keys = -1;
    bool Start(const std::string& dir) {
        int in[2];
        if (pipe(in) != 0) return false;
        std::string program = ControllerProgram();
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            int log = open((dir + "/controller.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (log >= 0) dup2(log, 1), dup2(log, 2);
            if (chdir(dir.c_str()) != 0) _exit(126);
            setenv("ORMU_WRAP_KEY", "wrap.key", 1);
            execl(program.c_str(), "./OrmuController", (char*)nullptr);
            _exit(127);
        }
        close(in[0]);
        keys = in[1];
        return pid > 0;
    }
    ~ControllerProcess() {
        if (pid > 0) {
            int status = 0;
            if (keys >= 0 && write(keys, "q", 1) == 1 && ProcTest_WaitExit(pid, 10000, &status)) pid = -1;
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        if (keys >= 0) close(keys);
    }
};

// One running stand-in: commands on its standard input, answers and events
// read from its standard output while the caller keeps the device stepping.
struct StandIn {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string buffer;
    std::vector<json_t*> events, answers;
    uint16_t port = 0;
    std::string logPath;

    bool Start(const std::string& dir, uint16_t wanted) {
        logPath = dir + "/cloudsim.log";
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            int err = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (err >= 0) dup2(err, 2);
            std::string port = std::to_string(wanted);
            std::string program = CloudSimProgram();
            execl(program.c_str(), program.c_str(), "-p", port.c_str(), "-d", dir.c_str(), "-v",
                  (char*)nullptr);
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        in = toChild[1];
        out = fromChild[0];
        fcntl(out, F_SETFL, O_NONBLOCK);
        uint64_t until = SystemMonotonicMS() + 20000;
        while (SystemMonotonicMS() < until && !port) {
            Read(100);
            for (json_t* e : events)
                if (JSON_getString(e, "event", "", nullptr) == std::string("listening"))
                    port = (uint16_t)JSON_getInt(e, "port", 0, nullptr);
        }
        return port != 0;
    }
    void Kill() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
        if (in >= 0) close(in);
        if (out >= 0) close(out);
        in = out = -1;
        buffer.clear();
    }
    ~StandIn() {
        Kill();
        for (json_t* j : events)
            jansson_decref(j);
        for (json_t* j : answers)
            jansson_decref(j);
    }
    void Send(const std::string& line) {
        std::string l = line + "\n";
        ASSERT_EQ(write(in, l.data(), l.size()), (ssize_t)l.size());
    }
    // Takes what the stand-in has written, waiting at most `ms` for it.
    void Read(int ms) {
        if (out < 0) return;
        pollfd fd = {out, POLLIN, 0};
        if (poll(&fd, 1, ms) <= 0) return;
        char chunk[8192];
        ssize_t n;
        while ((n = read(out, chunk, sizeof chunk)) > 0)
            buffer.append(chunk, (size_t)n);
        for (size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
            json_t* j = jansson_loads(buffer.substr(0, nl).c_str(), 0, nullptr);
            buffer.erase(0, nl + 1);
            if (!j) continue;
            (jansson_object_get(j, "event") ? events : answers).push_back(j);
        }
    }
    // The end of the stand-in's own log (a sanitizer's report lands there).
    std::string LogTail(size_t bytes = 6000) const {
        std::string text = FileTest_Read(logPath);
        return text.size() > bytes ? text.substr(text.size() - bytes) : text;
    }
    std::vector<json_t*> Events(const char* name) const {
        std::vector<json_t*> found;
        for (json_t* e : events)
            if (JSON_getString(e, "event", "", nullptr) == std::string(name)) found.push_back(e);
        return found;
    }
};

} // namespace cloudrig
