// Start-up benchmark: the time from exec to the first frame of a program's
// page on screen, measured by watching the X server's pixels. Morvane's
// page is found by its dark title text; the reference browser opens a page
// whose body is solid magenta.
//
//   first_render <runs> <morvane-exe> <minibrowser-exe> <magenta-page-uri>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace {

double now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

using PixelTest = std::function<bool(unsigned r, unsigned g, unsigned b)>;

bool region_has(Display* display, int width, int height, const PixelTest& test) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) return false;
    bool found = false;
    for (int y = 0; y < height && !found; y += 2)
        for (int x = 0; x < width && !found; x += 2) {
            unsigned long p = XGetPixel(image, x, y);
            found = test((p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
        }
    XDestroyImage(image);
    return found;
}

// Spawns argv with extra environment, waits for the pixel test, kills the
// whole group. Returns milliseconds, or -1 after 30 s.
double measure(Display* display, std::vector<std::string> argv, const std::vector<std::string>& env_extra,
               const PixelTest& test) {
    // The screen must be clear before the clock starts.
    while (region_has(display, 1000, 600, test)) usleep(20000);
    std::vector<std::string> env_strings(env_extra);
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
    std::vector<char*> envp, args;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& s : argv) args.push_back(s.data());
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid;
    double start = now_ms();
    if (posix_spawn(&pid, args[0], nullptr, &attr, args.data(), envp.data()) != 0) return -1;
    double elapsed = -1;
    while (now_ms() - start < 30000) {
        if (region_has(display, 1000, 600, test)) {
            elapsed = now_ms() - start;
            break;
        }
        usleep(2000);
    }
    kill(-pid, SIGTERM);
    usleep(200000);
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return elapsed;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <runs> <morvane> <minibrowser> <page-uri>\n", argv[0]);
        return 2;
    }
    int runs = std::atoi(argv[1]);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    PixelTest dark_text = [](unsigned r, unsigned g, unsigned b) { return r < 90 && g < 90 && b < 110 && (r + g + b) > 0; };
    PixelTest magenta = [](unsigned r, unsigned g, unsigned b) { return r > 240 && g < 20 && b > 240; };
    std::vector<double> ours, reference;
    for (int i = 0; i < runs; ++i) {
        char home[] = "/tmp/morvane-bench-XXXXXX";
        mkdtemp(home);
        std::string h = home;
        // A private bus per run: every run is a first launch.
        double t = measure(display, {"/usr/bin/dbus-run-session", "--", argv[2]},
                           {"HOME=" + h, "XDG_CACHE_HOME=" + h + "/.cache", "XDG_DATA_HOME=" + h + "/.local/share",
                            "XDG_CONFIG_HOME=" + h + "/.config"},
                           dark_text);
        ours.push_back(t);
        double r = measure(display, {"/usr/bin/dbus-run-session", "--", argv[3], argv[4]}, {"HOME=" + h}, magenta);
        reference.push_back(r);
        std::printf("run %d: morvane %.0f ms, reference %.0f ms\n", i + 1, t, r);
        std::fflush(stdout);
        std::string cleanup = "rm -rf '" + h + "'";
        if (system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", home);
    }
    double m = median(ours), ref = median(reference);
    std::printf("median: morvane %.0f ms, reference %.0f ms, ratio %.2f\n", m, ref, ref > 0 ? m / ref : 0);
    XCloseDisplay(display);
    return 0;
}
