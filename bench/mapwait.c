/* Runs one command on the display and prints the milliseconds from its start to the first
 * top-level window mapped on that display, then ends the command (SIGTERM).
 *   mapwait COMMAND [ARG...]
 * The display is watched before the command starts, so no map can be missed. */
#include <X11/Xlib.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s COMMAND [ARG...]\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "mapwait: no display\n");
        return 2;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    const double start = Now();
    pid_t child = fork();
    if (child == 0) {
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    const int fd = ConnectionNumber(display);
    double mapped = -1;
    while (mapped < 0 && Now() - start < 10000) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect) {
                mapped = Now() - start;
                break;
            }
        }
        if (mapped >= 0)
            break;
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(fd, &fds);
        struct timeval wait = {0, 100000};
        select(fd + 1, &fds, NULL, NULL, &wait);
        int status;
        if (waitpid(child, &status, WNOHANG) == child) {
            fprintf(stderr, "mapwait: the command ended before a window was mapped\n");
            return 1;
        }
    }
    kill(child, SIGTERM);
    waitpid(child, NULL, 0);
    if (mapped < 0) {
        fprintf(stderr, "mapwait: no window within 10 s\n");
        return 1;
    }
    XCloseDisplay(display);
    printf("%.1f\n", mapped);
    return 0;
}
