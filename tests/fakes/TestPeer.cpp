// Process helpers for tests that use real peer programs.
#include "TestPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

// Finds, starts, stops and waits for real peer programs, with small file helpers beside them. A
// test typically looks up a path, starts it with a log file, polls the port or that log until the
// peer is ready, and stops it by pid at the end. Waiting is done by polling with short real
// sleeps, so timeouts are approximate.
static void SleepMs(int ms) {
    timespec ts{ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

std::string TestPeer_FindProgram(const char* name) {
    if (!name || !*name) return {};
    // A name with a slash skips the search and is only checked for being executable.
    if (strchr(name, '/')) return access(name, X_OK) == 0 ? name : std::string();
    // PATH first (a user's own build, another distribution's layout), then
    // the system folders, which an unprivileged user's PATH often lacks.
    std::vector<std::string> dirs;
    if (const char* path = getenv("PATH")) {
        std::string all = path;
        for (size_t start = 0;;) {
            // With PATH "bin:/opt/x::/usr/bin" the loop keeps /opt/x and /usr/bin; the relative
            // and the empty entry are dropped.
            size_t end = all.find(':', start);
            std::string dir = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!dir.empty() && dir[0] == '/') dirs.push_back(dir); // relative entries would depend on the cwd
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    for (const char* dir : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"})
        dirs.push_back(dir);
    for (const std::string& dir : dirs) {
        std::string p = dir + "/" + name;
        struct stat st;
        // Folders can pass the X_OK test too, hence the check for a regular file.
        if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

pid_t TestPeer_Start(const std::vector<std::string>& argv, const std::string& logPath) {
    if (argv.empty()) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        // O_APPEND keeps earlier output when a peer is restarted on the same log, so
        // TestPeer_WaitLog can match a line from the previous run.
        int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in >= 0) dup2(in, 0);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv fails. The parent still gets a valid pid; the failure appears as
        // exit code 127 when the child is waited for. _exit avoids flushing stdio buffers copied
        // from the parent.
        _exit(127);
    }
    return pid;
}

int TestPeer_Stop(pid_t pid) {
    if (pid <= 0) return -1;
    kill(pid, SIGTERM);
    int status = 0;
    // 300 tries of 10 ms give the peer about 3 s to end by itself.
    for (int i = 0; i < 300; i++) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        // This is the raw wait status: 0 after a clean exit(0), 15 when SIGTERM itself ended the
        // process.
        if (r == pid) return status;
        if (r < 0) return -1;
        SleepMs(10);
    }
    kill(pid, SIGKILL);
    // SIGKILL cannot be ignored, so this blocking wait ends and leaves no zombie.
    waitpid(pid, &status, 0);
    return status;
}

int TestPeer_BindUdp(uint16_t wantPort, uint16_t* boundPort) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(wantPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // getsockname overwrites the address with the real one, which is how the port chosen for
    // wantPort 0 becomes known.
    if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || getsockname(fd, (sockaddr*)&a, &len) != 0) {
        close(fd);
        return -1;
    }
    if (boundPort) *boundPort = ntohs(a.sin_port);
    return fd;
}

bool TestPeer_WaitTcp(uint16_t port, int timeoutMs) {
    // Only the sleeps are counted, and a try comes first: timeoutMs 0 still tries once, 12 tries
    // at 0, 5 and 10.
    for (int waited = 0; waited <= timeoutMs; waited += 5) {
        // Each try takes a new socket, since one whose connect failed is not reliably reusable.
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(fd, (sockaddr*)&a, sizeof a) == 0;
        close(fd);
        if (ok) return true;
        SleepMs(5);
    }
    return false;
}

std::string TestPeer_ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void TestPeer_WriteFile(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
}

bool TestPeer_WaitLog(const std::string& path, const char* needle, int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        if (TestPeer_ReadFile(path).find(needle) != std::string::npos) return true;
        SleepMs(10);
    }
    return false;
}

// Returns the wait status from system(), so 0 means success and exit code 1 arrives as 256.
int TestPeer_Run(const std::string& command) { return system(command.c_str()); }
