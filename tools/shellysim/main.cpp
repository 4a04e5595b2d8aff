// shellysim: Shelly device stand-ins on loopback addresses for `make run`
// and manual tests. Each argument is one device:
//   IP:GEN:CODE:MAC[:USER:PASSWORD]   (CODE: type for generation 1, model otherwise)
// Standard input takes "requests" (every request line so far), "set IP N KEY
// VALUE" (KEY: on, input, power, voltage, current, temperature, pos, state),
// "help" and "quit".
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ShellySim.h"

namespace {

// Empty fields in the middle are kept, but a trailing separator adds none: "a::b" gives three
// parts, "a:" gives one, and an empty string gives an empty vector.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, sep))
        parts.push_back(part);
    return parts;
}

void Usage() {
    fprintf(stderr, "usage: shellysim [--port N] IP:GEN:CODE:MAC[:USER:PASSWORD] ...\n"
                    "  e.g. shellysim 127.0.0.2:2:SNSW-001P16EU:A8032AB1C2D4 127.0.0.3:1:SHSW-25:C45BBE6A1B2C\n");
}

// Runs one input line and returns false only for "quit", which ends the main loop; unknown or
// malformed commands just print a message and return true.
bool Command(ShellySim& sim, const std::string& line) {
    std::vector<std::string> w = Split(line, ' ');
    if (w.empty() || w[0].empty()) return true;
    if (w[0] == "quit") return false;
    if (w[0] == "help") {
        printf("requests | set IP N on|input|power|voltage|current|temperature|pos|state VALUE | quit\n");
    } else if (w[0] == "requests") {
        for (const ShellySimDevice& d : sim.devices)
            for (const ShellySimRequest& r : d.requests)
                printf("%s %d %s%s\n", d.ip.c_str(), r.status, r.line.c_str(), r.authorized ? "" : " (no login)");
    } else if (w[0] == "set" && w.size() == 5) {
        ShellySimDevice* d = sim.Find(w[1]);
        // A negative N wraps to a huge size_t, so the range check below rejects it too.
        size_t n = (size_t)atoi(w[2].c_str());
        if (!d || n >= d->channel.size()) {
            printf("no such device or channel\n");
        } else {
            ShellySimChannel& c = d->channel[n];
            const std::string& k = w[3];
            // Parsed for every key, but used only by the numeric ones; pos drops the fraction, so
            // 49.9 becomes 49.
            double v = atof(w[4].c_str());
            if (k == "on") c.on = w[4] == "true" || w[4] == "1";
            else if (k == "input") c.input = w[4] == "true" || w[4] == "1";
            else if (k == "power") c.power = v;
            else if (k == "voltage") c.voltage = v;
            else if (k == "current") c.current = v;
            else if (k == "temperature") c.temperature = v;
            else if (k == "pos") c.coverPos = (int)v;
            else if (k == "state") c.coverState = w[4];
            else printf("unknown key %s\n", k.c_str());
        }
    } else {
        printf("unknown command (help)\n");
    }
    // Piped stdout is block-buffered, so without this flush a script would wait for its reply.
    fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    ShellySim sim;
    int port = 80;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--port") && i + 1 < argc) {
            // The port applies to the devices after it on the command line, so one run can mix
            // ports; earlier devices keep 80 or the previous --port value.
            port = atoi(argv[++i]);
            continue;
        }
        std::vector<std::string> f = Split(argv[i], ':');
        // Four fields mean no login, six add user and password. Five are refused, which includes
        // an empty password, since "USER:" at the end yields no sixth field.
        if (f.size() != 4 && f.size() != 6) {
            Usage();
            return 2;
        }
        ShellySimDevice d = ShellySim_Device(f[0], atoi(f[1].c_str()), f[2], f[3]);
        d.port = (uint16_t)port;
        if (f.size() == 6) {
            d.user = f[4];
            d.password = f[5];
        }
        sim.devices.push_back(d);
    }
    if (sim.devices.empty()) {
        Usage();
        return 2;
    }
    if (!sim.Start()) {
        fprintf(stderr, "shellysim: %s\n", sim.error.c_str());
        return 1;
    }
    for (const ShellySimDevice& d : sim.devices)
        printf("device %s:%u gen %d %s mac %s%s\n", d.ip.c_str(), d.port, d.gen,
               d.gen == 1 ? d.type.c_str() : d.model.c_str(), d.mac.c_str(), d.user.empty() ? "" : " (login)");
    fflush(stdout);
    std::string pending;
    for (;;) {
        // Rebuilt each round to follow the simulator's current descriptors; standard input stays
        // at index 0, which the check below relies on.
        std::vector<pollfd> fds{{STDIN_FILENO, POLLIN, 0}};
        for (int fd : sim.Descriptors())
            fds.push_back({fd, POLLIN | POLLOUT, 0});
        // The 50 ms limit lets Step run regularly even when no descriptor is ready.
        poll(fds.data(), fds.size(), 50);
        sim.Step();
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buffer[512];
            ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            // End of input stops the simulator, and an unfinished last line is dropped.
            if (n <= 0) break;
            pending.append(buffer, (size_t)n);
            size_t end;
            // One read may hold several commands or part of one; the remainder waits in pending
            // for the next read.
            while ((end = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!Command(sim, line)) return 0;
            }
        }
    }
    return 0;
}
