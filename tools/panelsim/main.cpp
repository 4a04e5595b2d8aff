// panelsim: the front panel's bridge and display on a pseudo-terminal, for a
// person. It prints the terminal's path (give it to the controller as the
// panel's serial device), reads commands from standard input and rewrites a
// PNG picture of the panel after every upload.
//
//   panelsim [picture.png]        default "panel.png", drawn 4x
//   commands: left, right, fastleft, fastright, press, hold MS, reboot,
//             absent, present, quit
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PanelSim.h"

static uint64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

static void OnUpload(PanelSim*, void* dirty) {
    *(bool*)dirty = true;
}

int main(int argc, char** argv) {
    std::string picture = argc > 1 ? argv[1] : "panel.png";
    PanelSim sim;
    PanelSim_Initialize(&sim);
    bool dirty = false;
    sim.onUpload = OnUpload;
    sim.onUploadData = &dirty;
    PanelSimPty pty;
    if (PanelSimPty_Open(&pty) != 0) {
        perror("panelsim: openpty");
        return 1;
    }
    printf("%s\n", pty.path.c_str());
    fflush(stdout);
    uint64_t releaseAt = 0; // button up due
    std::string line;
    for (;;) {
        pollfd fds[1] = {{STDIN_FILENO, POLLIN, 0}};
        poll(fds, 1, 10);
        uint64_t now = NowMs();
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char chunk[256];
            ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
            if (n <= 0) break;
            line.append(chunk, (size_t)n);
        }
        for (size_t end; (end = line.find('\n')) != std::string::npos; line.erase(0, end + 1)) {
            std::string command = line.substr(0, end);
            if (command == "quit") goto done;
            if (command == "left")
                PanelSim_Send(&sim, 10);
            else if (command == "fastleft")
                PanelSim_Send(&sim, 11);
            else if (command == "right")
                PanelSim_Send(&sim, 14);
            else if (command == "fastright")
                PanelSim_Send(&sim, 15);
            else if (command == "press") {
                PanelSim_Send(&sim, 12);
                releaseAt = now + 100;
            } else if (command.rfind("hold ", 0) == 0) {
                PanelSim_Send(&sim, 12);
                releaseAt = now + strtoul(command.c_str() + 5, nullptr, 10);
            } else if (command == "reboot")
                PanelSim_Reboot(&sim, now);
            else if (command == "absent")
                sim.present = false;
            else if (command == "present")
                sim.present = true;
            else if (!command.empty())
                fprintf(stderr, "panelsim: unknown command '%s'\n", command.c_str());
        }
        if (releaseAt && now >= releaseAt) {
            PanelSim_Send(&sim, 13);
            releaseAt = 0;
        }
        PanelSimPty_Pump(&pty, &sim, now);
        if (dirty) {
            dirty = false;
            if (PanelPng_Write(picture, PanelSim_Picture(&sim), 4) != 0)
                fprintf(stderr, "panelsim: cannot write %s\n", picture.c_str());
        }
    }
done:
    PanelSimPty_Close(&pty);
    return 0;
}
