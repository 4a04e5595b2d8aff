// boardsim: the I/O board on a pseudo-terminal, for a person or a script. It
// prints the terminal's path (give it to the controller as the board's serial
// device, setting "hardware/board_port"), then takes commands from standard
// input and, with --socket, from one client at a time on a UNIX socket; each
// command's reply goes back where it came from.
//
//   boardsim BOARD.json [--socket PATH] [--pace] [--seed N] [--drop P]
//            [--corrupt P] [--delay P] [--reset P] [--silence P] [--duplicate P]
//   commands: see "help"
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BoardSim.h"
#include "core/portability.h"

static uint64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

static int Listen(const char* path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof address.sun_path) {
        close(fd);
        return -1;
    }
    strcpy(address.sun_path, path);
    unlink(path);
    if (bind(fd, (sockaddr*)&address, sizeof address) != 0 || listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Runs the complete lines of `pending`; false on "quit".
static bool RunLines(BoardSim* sim, std::string& pending, int replyFd) {
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        std::string line = pending.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "quit") return false;
        std::string reply;
        BoardSim_Command(sim, line, &reply);
        if (!reply.empty() && write(replyFd, reply.data(), reply.size()) < 0) return true;
    }
    return true;
}

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') {
        fprintf(stderr, "usage: boardsim BOARD.json [--socket PATH] [--pace] [--seed N] [--drop P] [--corrupt P] "
                        "[--delay P] [--reset P] [--silence P] [--duplicate P]\n");
        return 2;
    }
    static BoardSim sim;
    BoardSim_Initialize(&sim);
    std::string error;
    if (BoardSim_LoadFile(&sim, argv[1], SystemTimeMS(), &error) != 0) {
        fprintf(stderr, "boardsim: %s\n", error.c_str());
        return 1;
    }
    const char* socketPath = nullptr;
    for (int i = 2; i < argc; i++) {
        std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (option == "--pace") {
            sim.pace = true;
            continue;
        }
        if (!value) {
            fprintf(stderr, "boardsim: %s needs a value\n", option.c_str());
            return 2;
        }
        i++;
        if (option == "--socket") socketPath = value;
        else if (option == "--seed") {
            sim.faults.seed = (uint32_t)strtoul(value, nullptr, 10);
            sim.rng.seed(sim.faults.seed);
        } else if (option == "--drop") sim.faults.drop = atof(value);
        else if (option == "--corrupt") sim.faults.corrupt = atof(value);
        else if (option == "--delay") sim.faults.delay = atof(value);
        else if (option == "--reset") sim.faults.reset = atof(value);
        else if (option == "--silence") sim.faults.silence = atof(value);
        else if (option == "--duplicate") sim.faults.duplicate = atof(value);
        else {
            fprintf(stderr, "boardsim: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    BoardSimPty pty;
    if (BoardSimPty_Open(&pty) != 0) {
        perror("boardsim: openpty");
        return 1;
    }
    int listener = socketPath ? Listen(socketPath) : -1;
    if (socketPath && listener < 0) {
        perror("boardsim: socket");
        BoardSimPty_Close(&pty);
        return 1;
    }
    printf("%s\n", pty.path.c_str());
    fflush(stdout);
    int client = -1;
    bool stdinOpen = true;
    std::string fromStdin, fromClient;
    bool running = true;
    while (running) {
        pollfd fds[3];
        int n = 0;
        int stdinAt = -1, listenAt = -1, clientAt = -1;
        if (stdinOpen) fds[stdinAt = n++] = {STDIN_FILENO, POLLIN, 0};
        if (listener >= 0 && client < 0) fds[listenAt = n++] = {listener, POLLIN, 0};
        if (client >= 0) fds[clientAt = n++] = {client, POLLIN, 0};
        poll(fds, (nfds_t)n, 1);
        char chunk[512];
        if (stdinAt >= 0 && (fds[stdinAt].revents & (POLLIN | POLLHUP))) {
            ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
            if (got <= 0) {
                stdinOpen = false;
                if (!socketPath) break; // without a socket, the end of the input ends the board
            } else {
                fromStdin.append(chunk, (size_t)got);
                running = RunLines(&sim, fromStdin, STDOUT_FILENO);
            }
        }
        if (listenAt >= 0 && (fds[listenAt].revents & POLLIN)) client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (clientAt >= 0 && (fds[clientAt].revents & (POLLIN | POLLHUP))) {
            ssize_t got = read(client, chunk, sizeof chunk);
            if (got <= 0) {
                close(client);
                client = -1;
                fromClient.clear();
            } else {
                fromClient.append(chunk, (size_t)got);
                running = RunLines(&sim, fromClient, client) && running;
            }
        }
        BoardSimPty_Pump(&pty, &sim, NowMs());
    }
    if (client >= 0) close(client);
    if (listener >= 0) {
        close(listener);
        unlink(socketPath);
    }
    BoardSimPty_Close(&pty);
    return 0;
}
