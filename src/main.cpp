// Entry point of the controller. For now it sets up logging, says it started,
// and runs a console loop that quits on 'q'.
#include "core/NLog.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

static const char LOG_TAG[] = "main";

int main(int, char**) {
    NLog_Initialize();
    NLog_Sink_Stdout_Initialize(0);
    NLog_Sink_RamRing_Initialize(0);
    LOG_INF("OrmuCore starting (console mode; press q to quit)");

    termios saved{};
    bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        termios raw = saved;
        raw.c_lflag &= ~(ICANON | ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    for (;;) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
            char c = 0;
            if (read(STDIN_FILENO, &c, 1) <= 0 || c == 'q') break;
        }
    }
    if (tty) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    LOG_INF("OrmuCore stopped");
    return 0;
}
