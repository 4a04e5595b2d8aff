// Starting and stopping real peer programs (dnsmasq, chronyd, nginx,
// openssl s_server, avahi-daemon) for tests, on 127.0.0.1 inside the test
// network namespace.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Full path of a peer program: the first executable of that name on PATH, then
// in the system folders (/usr/local/sbin, /usr/local/bin, /usr/sbin, /usr/bin,
// /sbin, /bin); "" when absent. A name with a slash is taken as it is.
// Every test and benchmark that starts a peer finds it here.
std::string TestPeer_FindProgram(const char* name);

// Starts argv[0] (a full path) with stdin from /dev/null and stdout+stderr
// appended to logPath; returns the pid, or -1.
pid_t TestPeer_Start(const std::vector<std::string>& argv, const std::string& logPath);

// SIGTERM, then waits up to 3 s (SIGKILL after); returns the exit status from waitpid.
int TestPeer_Stop(pid_t pid);

// A non-blocking UDP socket bound to 127.0.0.1:wantPort (0: any free port);
// returns the descriptor and stores the bound port, or -1.
int TestPeer_BindUdp(uint16_t wantPort, uint16_t* boundPort);

// Polls until a TCP connect to 127.0.0.1:port succeeds (true) or timeoutMs passes.
bool TestPeer_WaitTcp(uint16_t port, int timeoutMs);

// Polls until the file at path contains needle (true) or timeoutMs passes.
bool TestPeer_WaitLog(const std::string& path, const char* needle, int timeoutMs);

// The whole content of a small file ("" when missing).
std::string TestPeer_ReadFile(const std::string& path);
void TestPeer_WriteFile(const std::string& path, const std::string& content);

// Runs a command line through /bin/sh and returns its exit status.
int TestPeer_Run(const std::string& command);
