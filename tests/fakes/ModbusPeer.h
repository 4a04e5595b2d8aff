// Modbus peers for the tests and benchmarks, on libmodbus: a slave over TCP
// on 127.0.0.1 (or over a serial line) whose tables the test sets and reads,
// which records every request it answers; and a relay joining two
// pseudo-terminals, so that two programs that each open a serial device
// (the daemon and the peer, or the daemon and an outside master) talk as if
// on one line. Each runs on a thread of its own.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ModbusPtyRelay {
    std::string pathA, pathB; // the two serial devices
    bool Start();             // false when no pseudo-terminals can be had
    void Stop();
    ~ModbusPtyRelay() { Stop(); }

    int masterA = -1, masterB = -1, slaveA = -1, slaveB = -1, wake[2] = {-1, -1};
    std::thread thread;
};

struct ModbusPeerRequest {
    int function;
    int address;
    int count;
};

struct ModbusPeer {
    static constexpr int kTable = 256; // entries of each table

    // TCP slave on 127.0.0.1:port (0: a free port, then in `port`).
    bool StartTcp(uint16_t wantPort = 0);
    // Serial slave (unit id `unit`) behind a relay: `device` is the line the controller opens.
    bool StartRtu(int unit = 1);
    void Stop();
    ~ModbusPeer() { Stop(); }

    void SetRegister(int address, uint16_t value);
    uint16_t Register(int address);
    void SetInputRegister(int address, uint16_t value);
    void SetCoil(int address, bool on);
    bool Coil(int address);
    std::vector<ModbusPeerRequest> Requests(); // answered requests, oldest first
    void ClearRequests();
    void SetSilent(bool silent); // stop answering (the master sees time-outs)

    uint16_t port = 0;
    std::string device;
    ModbusPtyRelay relay;

    // The peer's side (its thread).
    void* ctx = nullptr;     // modbus_t
    void* mapping = nullptr; // modbus_mapping_t
    int server = -1;
    int wake[2] = {-1, -1};
    bool rtu = false;
    bool silent = false;
    std::mutex lock;
    std::vector<ModbusPeerRequest> requests;
    std::thread thread;
    void Run();
};
