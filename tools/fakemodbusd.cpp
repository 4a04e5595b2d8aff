// fakemodbusd: a scripted stand-in for the Modbus daemon, for the
// supervisor's tests. It takes any command line (the last argument is the
// socket path) and runs the script named by FAKEMODBUSD_SCRIPT, one command
// a line:
//   argv PATH        write the arguments, one a line, to PATH
//   count PATH       append one line to PATH (starts of the program)
//   fds PATH         write the numbers of the open descriptors, one a line, to PATH
//   ignore-term      ignore SIGTERM from here on
//   sleep MS         wait
//   exit CODE        end now
//   listen           bind and listen on the socket path
//   accept           wait for the controller's connection
//   send HEX         write the bytes (hex digits, no spaces) to the connection
//   record PATH      append what the connection delivers to PATH, as hex, from here on
//   read MS          read from the connection for MS (recording), stop early at its end
//   close            close the connection
//   hold             read (recording) until the connection ends, then wait until killed
// Without a script it listens, accepts and holds.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int g_Listen = -1;
int g_Conn = -1;
std::string g_Record;

uint64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

void SleepMs(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void Record(const uint8_t* data, ssize_t n) {
    if (g_Record.empty() || n <= 0) return;
    FILE* f = fopen(g_Record.c_str(), "a");
    if (!f) return;
    for (ssize_t i = 0; i < n; ++i)
        fprintf(f, "%02x", data[i]);
    fclose(f);
}

// Reads until `until` (monotonic ms; 0 forever); false at the connection's end.
bool ReadFor(uint64_t until) {
    while (g_Conn >= 0) {
        int timeout = -1;
        if (until) {
            uint64_t now = NowMs();
            if (now >= until) return true;
            timeout = (int)(until - now);
        }
        pollfd p{g_Conn, POLLIN, 0};
        if (poll(&p, 1, timeout) <= 0) continue;
        uint8_t buf[4096];
        ssize_t n = read(g_Conn, buf, sizeof buf);
        if (n <= 0) {
            close(g_Conn);
            g_Conn = -1;
            return false;
        }
        Record(buf, n);
    }
    return false;
}

void Listen(const char* path) {
    g_Listen = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (bind(g_Listen, (sockaddr*)&address, sizeof address) != 0 || listen(g_Listen, 1) != 0) {
        perror("fakemodbusd: listen");
        exit(1);
    }
}

std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back((uint8_t)strtoul(text.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const char* socketPath = argv[argc - 1];
    const char* scriptPath = getenv("FAKEMODBUSD_SCRIPT");
    std::string script = "listen\naccept\nhold\n";
    if (scriptPath) {
        std::ifstream in(scriptPath);
        std::stringstream s;
        s << in.rdbuf();
        script = s.str();
    }
    std::istringstream lines(script);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string command, argument;
        words >> command >> argument;
        if (command == "argv") {
            FILE* f = fopen(argument.c_str(), "w");
            for (int i = 0; f && i < argc; ++i)
                fprintf(f, "%s\n", argv[i]);
            if (f) fclose(f);
        } else if (command == "count") {
            FILE* f = fopen(argument.c_str(), "a");
            if (f) {
                fputs("run\n", f);
                fclose(f);
            }
        } else if (command == "fds") {
            std::string list;
            if (DIR* dir = opendir("/proc/self/fd")) {
                int own = dirfd(dir);
                while (dirent* entry = readdir(dir))
                    if (entry->d_name[0] != '.' && atoi(entry->d_name) != own) list += std::string(entry->d_name) + "\n";
                closedir(dir);
            }
            FILE* f = fopen(argument.c_str(), "w");
            if (f) {
                fputs(list.c_str(), f);
                fclose(f);
            }
        } else if (command == "ignore-term") {
            signal(SIGTERM, SIG_IGN);
        } else if (command == "sleep") {
            SleepMs(atol(argument.c_str()));
        } else if (command == "exit") {
            return atoi(argument.c_str());
        } else if (command == "listen") {
            Listen(socketPath);
        } else if (command == "accept") {
            g_Conn = accept(g_Listen, nullptr, nullptr);
        } else if (command == "send") {
            std::vector<uint8_t> bytes = Hex(argument);
            if (g_Conn >= 0 && !bytes.empty() && write(g_Conn, bytes.data(), bytes.size()) < 0) perror("fakemodbusd");
        } else if (command == "record") {
            g_Record = argument;
        } else if (command == "read") {
            ReadFor(NowMs() + (uint64_t)atol(argument.c_str()));
        } else if (command == "close") {
            if (g_Conn >= 0) close(g_Conn);
            g_Conn = -1;
        } else if (command == "hold") {
            ReadFor(0);
            for (;;)
                pause();
        }
    }
    return 0;
}
