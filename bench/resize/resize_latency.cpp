// resize_latency.cpp - how soon `keraunel /p` follows its host's window.
//
//   bench_resize [--program PATH] [--rounds N] [--burst N]
//
// On $DISPLAY: a 400x300 host window, `keraunel /p <it>` inside, then
// rounds of single resizes (to a random size up to 1000x700) and of bursts
// (N sizes in one go, as a dragged edge sends them). The host watches its
// children's ConfigureNotify (SubstructureNotify), so the time from the
// resize request to the child's reaching the host's size is read without
// polling. Prints the median and the largest latency of each kind, and for
// the bursts how many of the sizes the child passed through on the way.
#include <X11/Xlib.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

double NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Waits for a ConfigureNotify of a child of host with size w x h; counts
// the other sizes the children took meanwhile. Negative: not within 5 s.
double WaitChildSize(Display* dpy, Window host, int w, int h, double since, int* others) {
  double deadline = since + 5000;
  while (NowMs() < deadline) {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type != ConfigureNotify || ev.xconfigure.event != host || ev.xconfigure.window == host) continue;
      if (ev.xconfigure.width == w && ev.xconfigure.height == h) return NowMs() - since;
      if (others) ++*others;
    }
    usleep(200);
  }
  return -1;
}

void Report(const char* what, std::vector<double> v) {
  if (v.empty()) return;
  std::sort(v.begin(), v.end());
  printf("%s: %zu rounds, median %.1f ms, max %.1f ms\n", what, v.size(), v[v.size() / 2], v.back());
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = "keraunel";
  int rounds = 50, burst = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--program")) program = argv[i + 1];
    else if (!strcmp(argv[i], "--rounds")) rounds = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--burst")) burst = atoi(argv[i + 1]);
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    fprintf(stderr, "bench_resize: no display\n");
    return 1;
  }
  Window host = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 400, 300, 0, 0, 0);
  XSelectInput(dpy, host, SubstructureNotifyMask);
  XMapWindow(dpy, host);
  XSync(dpy, False);
  pid_t pid = fork();
  if (pid == 0) {
    std::string id = std::to_string(host);
    execlp(program.c_str(), program.c_str(), "/p", id.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The preview is there once its child window is mapped.
  bool mapped = false;
  for (double end = NowMs() + 10000; !mapped && NowMs() < end;) {
    while (!mapped && XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      mapped = ev.type == MapNotify && ev.xmap.event == host && ev.xmap.window != host;
    }
    usleep(1000);
  }
  if (!mapped) {
    fprintf(stderr, "bench_resize: no preview appeared\n");
    kill(pid, SIGKILL);
    return 1;
  }
  usleep(500000);  // past start-up
  std::mt19937 rng(2026);
  std::uniform_int_distribution<int> wd(1, 1000), hd(1, 700);
  std::vector<double> single, bursts;
  int passed = 0, failed = 0;
  for (int r = 0; r < rounds; ++r) {
    int w = wd(rng), h = hd(rng);
    double t0 = NowMs();
    XResizeWindow(dpy, host, w, h);
    XFlush(dpy);
    double t = WaitChildSize(dpy, host, w, h, t0, nullptr);
    if (t < 0) ++failed; else single.push_back(t);
    usleep(100000);
    t0 = NowMs();
    for (int i = 0; i < burst; ++i) {
      w = wd(rng);
      h = hd(rng);
      XResizeWindow(dpy, host, w, h);
    }
    XFlush(dpy);
    int others = 0;
    t = WaitChildSize(dpy, host, w, h, t0, &others);
    if (t < 0) ++failed; else bursts.push_back(t);
    passed += others;
    usleep(100000);
  }
  Report("single resize", single);
  Report("burst, to the last size", bursts);
  printf("bursts of %d sizes: the preview took %.1f other sizes on the way, on average; %d rounds missed\n",
         burst, rounds ? static_cast<double>(passed) / rounds : 0.0, failed);
  XDestroyWindow(dpy, host);
  XSync(dpy, False);
  int status = 0;
  waitpid(pid, &status, 0);
  printf("keraunel ended with %d when its host went\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  XCloseDisplay(dpy);
  return failed ? 1 : 0;
}
