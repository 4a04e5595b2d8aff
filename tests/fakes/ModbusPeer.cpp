// ModbusPeer and ModbusPtyRelay: libmodbus slave and pseudo-terminal relay on
// their own threads, stopped through a wake pipe.
#include "ModbusPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <modbus/modbus.h>

#include "../../tools/SimPty.h"

#include <algorithm>
#include <cstring>

// Answers Modbus requests for tests, over TCP or over a pseudo-terminal pair whose two masters a
// relay thread copies into each other. Each Start launches its thread last; one that returns false
// leaves what it opened for Stop to release. Stop writes a byte to the wake pipe, joins the thread
// and only then closes and frees. The test's thread and Run share the tables, the request list and
// the silent flag under one lock.
bool ModbusPtyRelay::Start() {
    if (SimPty_Open(&masterA, &slaveA, &pathA) != 0 || SimPty_Open(&masterB, &slaveB, &pathB) != 0) return false;
    if (pipe2(wake, O_CLOEXEC) != 0) return false;
    thread = std::thread([this] {
        for (;;) {
            pollfd fds[3] = {{masterA, POLLIN, 0}, {masterB, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (poll(fds, 3, -1) < 0) continue;
            // The wake pipe is looked at first, so bytes still waiting on either side are dropped
            // once Stop has asked.
            if (fds[2].revents) return;
            uint8_t buf[512];
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0 && write(i == 0 ? masterB : masterA, buf, (size_t)n) < 0) {
                }
            }
            // A side with no reader gives POLLHUP; wait a little instead of spinning.
            if ((fds[0].revents | fds[1].revents) & POLLHUP) usleep(1000);
        }
    });
    return true;
}

void ModbusPtyRelay::Stop() {
    if (thread.joinable()) {
        if (write(wake[1], "x", 1) < 0) {
        }
        thread.join();
    }
    for (int* fd : {&masterA, &masterB, &slaveA, &slaveB, &wake[0], &wake[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

bool ModbusPeer::StartTcp(uint16_t wantPort) {
    modbus_t* c = modbus_new_tcp("127.0.0.1", wantPort);
    if (!c) return false;
    ctx = c;
    server = modbus_tcp_listen(c, 4);
    if (server < 0) return false;
    sockaddr_in address{};
    socklen_t size = sizeof address;
    // With wantPort 0 the kernel picks the port, so it has to be read back from the socket.
    getsockname(server, (sockaddr*)&address, &size);
    port = ntohs(address.sin_port);
    mapping = modbus_mapping_new(kTable, kTable, kTable, kTable);
    if (!mapping || pipe2(wake, O_CLOEXEC) != 0) return false;
    thread = std::thread([this] { Run(); });
    return true;
}

bool ModbusPeer::StartRtu(int unit) {
    rtu = true;
    if (!relay.Start()) return false;
    device = relay.pathA;
    modbus_t* c = modbus_new_rtu(relay.pathB.c_str(), 9600, 'N', 8, 1);
    if (!c) return false;
    ctx = c;
    modbus_set_slave(c, unit);
    if (modbus_connect(c) != 0) return false;
    // Here server is the context's own serial descriptor; modbus_close closes it, which is why
    // Stop closes server itself only for TCP.
    server = modbus_get_socket(c);
    mapping = modbus_mapping_new(kTable, kTable, kTable, kTable);
    if (!mapping || pipe2(wake, O_CLOEXEC) != 0) return false;
    thread = std::thread([this] { Run(); });
    return true;
}

void ModbusPeer::Run() {
    modbus_t* c = (modbus_t*)ctx;
    std::vector<int> clients;
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        // Rebuilt on each pass: slot 0 is the wake pipe, slot 1 the listener or serial line, and
        // clients start at slot 2.
        std::vector<pollfd> fds = {{wake[0], POLLIN, 0}, {server, POLLIN, 0}};
        for (int fd : clients)
            fds.push_back({fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents) break;
        std::vector<int> ready;
        if (fds[1].revents) {
            // A serial descriptor carries the requests itself; a TCP listener only yields new
            // connections, which are first polled on the next pass.
            if (rtu) ready.push_back(server);
            else if (int fd = accept(server, nullptr, nullptr); fd >= 0) clients.push_back(fd);
        }
        for (size_t i = 2; i < fds.size(); ++i)
            if (fds[i].revents) ready.push_back(fds[i].fd);
        for (int fd : ready) {
            modbus_set_socket(c, fd);
            int rc = modbus_receive(c, query);
            // A closed TCP connection ends up here and is forgotten; a serial line stays in use
            // after a bad frame.
            if (rc < 0 && !rtu) {
                close(fd);
                clients.erase(std::remove(clients.begin(), clients.end(), fd), clients.end());
                continue;
            }
            if (rc <= 0) continue;
            int offset = modbus_get_header_length(c);
            // Held through the reply, so a test's change to a table comes wholly before or after
            // an answer, and a request is in the list before its answer is sent.
            std::lock_guard<std::mutex> guard(lock);
            if (silent) continue;
            int function = query[offset];
            int address = (query[offset + 1] << 8) | query[offset + 2];
            // Functions 5 and 6 carry a value where others have a count. Bytes 03 00 10 00 02
            // record {3, 16, 2}, while 06 00 10 00 02 record {6, 16, 1}.
            int count = function == 5 || function == 6 ? 1 : (query[offset + 3] << 8) | query[offset + 4];
            requests.push_back({function, address, count});
            modbus_reply(c, query, rc, (modbus_mapping_t*)mapping);
        }
    }
    for (int fd : clients)
        close(fd);
}

void ModbusPeer::Stop() {
    if (thread.joinable()) {
        if (write(wake[1], "x", 1) < 0) {
        }
        thread.join();
    }
    relay.Stop();
    if (ctx) {
        if (!rtu && server >= 0) close(server);
        modbus_close((modbus_t*)ctx);
        modbus_free((modbus_t*)ctx);
    }
    ctx = nullptr;
    server = -1;
    if (mapping) modbus_mapping_free((modbus_mapping_t*)mapping);
    mapping = nullptr;
    for (int* fd : {&wake[0], &wake[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

// Needs a started peer, whose tables exist, and an address from 0 to 255 (kTable - 1); the other
// table accessors ask the same.
void ModbusPeer::SetRegister(int address, uint16_t value) {
    std::lock_guard<std::mutex> guard(lock);
    ((modbus_mapping_t*)mapping)->tab_registers[address] = value;
}

uint16_t ModbusPeer::Register(int address) {
    std::lock_guard<std::mutex> guard(lock);
    return ((modbus_mapping_t*)mapping)->tab_registers[address];
}

void ModbusPeer::SetInputRegister(int address, uint16_t value) {
    std::lock_guard<std::mutex> guard(lock);
    ((modbus_mapping_t*)mapping)->tab_input_registers[address] = value;
}

void ModbusPeer::SetCoil(int address, bool on) {
    std::lock_guard<std::mutex> guard(lock);
    ((modbus_mapping_t*)mapping)->tab_bits[address] = on ? 1 : 0;
}

bool ModbusPeer::Coil(int address) {
    std::lock_guard<std::mutex> guard(lock);
    return ((modbus_mapping_t*)mapping)->tab_bits[address] != 0;
}

// Hands out a copy, so the caller can walk it while Run goes on adding.
std::vector<ModbusPeerRequest> ModbusPeer::Requests() {
    std::lock_guard<std::mutex> guard(lock);
    return requests;
}

void ModbusPeer::ClearRequests() {
    std::lock_guard<std::mutex> guard(lock);
    requests.clear();
}

void ModbusPeer::SetSilent(bool on) {
    std::lock_guard<std::mutex> guard(lock);
    silent = on;
}
