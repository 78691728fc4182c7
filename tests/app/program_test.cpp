// The real program in a real X window: the test starts its own X server (Xvfb), runs the
// tolvar binary on it, finds its window and closes it the way a person would (Alt+F4 through
// the XTest extension, the close box through the window manager's delete request). Skips
// when there is no Xvfb, no X library or no tolvar binary beside the test. Without the XTest
// library (not part of a plain Xvfb install) the keys are sent to the window as key events.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/shipped_content.h"
#include "tests/support/avi_files.h"
#include "tests/support/bytes.h"

#if __has_include(<X11/Xlib.h>)
#include <X11/Xlib.h>
#include <X11/keysym.h>
#define TOLVAR_HAVE_XLIB 1
#else
#define TOLVAR_HAVE_XLIB 0
#endif

namespace {

#if TOLVAR_HAVE_XLIB

std::string FindOnPath(const char* name) {
  const char* path = getenv("PATH");
  std::stringstream ss(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    std::string p = dir + "/" + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

std::string SelfDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  std::string s = buf;
  return s.substr(0, s.rfind('/'));
}

// The few Xlib and XTest calls, loaded at run time so that the test needs no link flags.
struct X11 {
  void* lib = nullptr;
  void* tst = nullptr;
  Display* (*OpenDisplay)(const char*);
  int (*CloseDisplay)(Display*);
  Window (*DefaultRoot)(Display*);
  Status (*QueryTree)(Display*, Window, Window*, Window*, Window**, unsigned int*);
  Status (*FetchName)(Display*, Window, char**);
  int (*Free)(void*);
  Status (*GetGeometry)(Display*, Drawable, Window*, int*, int*, unsigned int*, unsigned int*, unsigned int*,
                        unsigned int*);
  Atom (*InternAtom)(Display*, const char*, Bool);
  Status (*SendEvent)(Display*, Window, Bool, long, XEvent*);
  int (*Flush)(Display*);
  int (*Sync)(Display*, Bool);
  KeyCode (*KeysymToKeycode)(Display*, KeySym);
  int (*SetInputFocus)(Display*, Window, int, Time);
  int (*FakeKeyEvent)(Display*, unsigned int, Bool, unsigned long);
  int (*FakeMotionEvent)(Display*, int, int, int, unsigned long);
  int (*FakeButtonEvent)(Display*, unsigned int, Bool, unsigned long);
  XImage* (*GetImage)(Display*, Drawable, int, int, unsigned int, unsigned int, unsigned long, int);
  XErrorHandler (*SetErrorHandler)(XErrorHandler);

  bool Load() {
    lib = dlopen("libX11.so.6", RTLD_NOW);
    tst = dlopen("libXtst.so.6", RTLD_NOW);
    if (!lib) return false;
#define SYM(field, handle, name) field = reinterpret_cast<decltype(field)>(dlsym(handle, name))
    SYM(OpenDisplay, lib, "XOpenDisplay");
    SYM(CloseDisplay, lib, "XCloseDisplay");
    SYM(DefaultRoot, lib, "XDefaultRootWindow");
    SYM(QueryTree, lib, "XQueryTree");
    SYM(FetchName, lib, "XFetchName");
    SYM(Free, lib, "XFree");
    SYM(GetGeometry, lib, "XGetGeometry");
    SYM(InternAtom, lib, "XInternAtom");
    SYM(SendEvent, lib, "XSendEvent");
    SYM(Flush, lib, "XFlush");
    SYM(Sync, lib, "XSync");
    SYM(KeysymToKeycode, lib, "XKeysymToKeycode");
    SYM(SetInputFocus, lib, "XSetInputFocus");
    SYM(SetErrorHandler, lib, "XSetErrorHandler");
    SYM(GetImage, lib, "XGetImage");
    FakeKeyEvent = nullptr;
    FakeMotionEvent = nullptr;
    FakeButtonEvent = nullptr;
    if (tst) {
      SYM(FakeKeyEvent, tst, "XTestFakeKeyEvent");
      SYM(FakeMotionEvent, tst, "XTestFakeMotionEvent");
      SYM(FakeButtonEvent, tst, "XTestFakeButtonEvent");
    }
#undef SYM
    return OpenDisplay && CloseDisplay && DefaultRoot && QueryTree && FetchName && Free && GetGeometry &&
           InternAtom && SendEvent && Flush && Sync && KeysymToKeycode && SetInputFocus;
  }
};

struct Child {
  pid_t pid = -1;
  std::string errFile;

  // Waits for the exit; -1 on timeout (the child is then killed).
  int Wait(int seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Kill();
    return -1;
  }
  void Kill() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  std::string Err() const {
    std::ifstream f(errFile);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
};

class ProgramOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    tolvar_ = SelfDir() + "/tolvar";
    if (access(tolvar_.c_str(), X_OK) != 0) GTEST_SKIP() << "no tolvar binary at " << tolvar_;
    std::string xvfb = FindOnPath("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "no Xvfb";
    if (!x_.Load()) GTEST_SKIP() << "no libX11";

    char tmpl[] = "/tmp/tolvar-app-XXXXXX";
    dir_ = mkdtemp(tmpl);
    // The program shows the main menu after the intro: it runs on the demo content.
    ASSERT_TRUE(ShippedContent_CopyDemo(dir_)) << "the demo content is not built (the demo_data target)";

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    xvfb_ = fork();
    if (xvfb_ == 0) {
      close(fds[0]);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      std::string fd = std::to_string(fds[1]);
      execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
            (char*)nullptr);
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < until && number.find('\n') == std::string::npos) {
      if (poll(&p, 1, 200) > 0) {
        char c[16];
        ssize_t n = read(fds[0], c, sizeof c);
        if (n <= 0) break;
        number.append(c, (size_t)n);
      }
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) GTEST_SKIP() << "Xvfb did not start";
    display_ = ":" + number.substr(0, number.find('\n'));
    dpy_ = x_.OpenDisplay(display_.c_str());
    // A window can vanish between listing the windows and reading its name (the program makes
    // short-lived ones while it starts): the test reads such a window as unnamed, where Xlib's
    // own handler would end the test program.
    if (x_.SetErrorHandler) x_.SetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (!dpy_) GTEST_SKIP() << "cannot open " << display_;
  }

  void TearDown() override {
    for (Child& c : children_) c.Kill();
    if (dpy_) x_.CloseDisplay(dpy_);
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
    }
    if (!dir_.empty()) {
      std::string cmd = "rm -rf '" + dir_ + "'";
      (void)!system(cmd.c_str());
    }
  }

  Child& Start(std::vector<std::string> options, const char* errName) {
    Child* c = &children_.emplace_back();
    c->errFile = dir_ + "/" + errName;
    c->pid = fork();
    if (c->pid == 0) {
      setenv("DISPLAY", display_.c_str(), 1);
      setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      setenv("TOLVAR_NO_MESSAGE_BOX", "1", 1);
      unsetenv("SDL_VIDEODRIVER");
      // The system's X and D-Bus libraries leak a little at exit, and SDL unloads them first,
      // so no suppression can name them: leak checking is off for the child. The program's
      // own leaks show in its leak report (read below), and the same cycle runs in-process
      // under the leak checker in tests/core/entry.
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      unsetenv("WAYLAND_DISPLAY");
      if (chdir(dir_.c_str()) != 0) _exit(126);
      int err = open(c->errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      std::vector<char*> argv = {const_cast<char*>("tolvar")};
      for (std::string& o : options) argv.push_back(o.data());
      argv.push_back(nullptr);
      execv(tolvar_.c_str(), argv.data());
      _exit(127);
    }
    return *c;
  }

  // The top-level window named `title`, or 0 after the timeout.
  Window FindWindow(const char* title, int seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      Window root = x_.DefaultRoot(dpy_), parent = 0, *kids = nullptr;
      unsigned int n = 0;
      Window found = 0;
      if (x_.QueryTree(dpy_, root, &root, &parent, &kids, &n)) {
        for (unsigned int i = 0; i < n && !found; ++i) {
          char* name = nullptr;
          if (x_.FetchName(dpy_, kids[i], &name) && name) {
            if (std::string(name) == title) found = kids[i];
            x_.Free(name);
          }
        }
        if (kids) x_.Free(kids);
      }
      if (found) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }

  // A key through the server's input (XTest), else as an event sent to the window; `state`
  // holds the modifiers down at the time (only the sent event carries them).
  void Key(Window w, KeySym sym, bool down, unsigned int state) {
    const KeyCode code = x_.KeysymToKeycode(dpy_, sym);
    if (x_.FakeKeyEvent) {
      x_.FakeKeyEvent(dpy_, code, down ? True : False, 0);
    } else {
      XEvent e{};
      e.xkey.type = down ? KeyPress : KeyRelease;
      e.xkey.display = dpy_;
      e.xkey.window = w;
      e.xkey.root = x_.DefaultRoot(dpy_);
      e.xkey.subwindow = None;
      e.xkey.time = CurrentTime;
      e.xkey.same_screen = True;
      e.xkey.keycode = code;
      e.xkey.state = state;
      x_.SendEvent(dpy_, w, True, down ? KeyPressMask : KeyReleaseMask, &e);
    }
    x_.Flush(dpy_);
  }

  // The window's pixel (red, green, blue), or -1s when it cannot be read.
  std::array<int, 3> Pixel(Window w, int x, int y) {
    XImage* image = x_.GetImage ? x_.GetImage(dpy_, w, x, y, 1, 1, AllPlanes, ZPixmap) : nullptr;
    if (!image) return {-1, -1, -1};
    const unsigned long p = image->f.get_pixel(image, 0, 0);
    image->f.destroy_image(image);
    return {int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255)};
  }
  // A left click at a point of the window, through the server's input.
  void Click(Window w, int x, int y) {
    Window root = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned int width, height, border, depth;
    x_.GetGeometry(dpy_, w, &root, &wx, &wy, &width, &height, &border, &depth);
    x_.FakeMotionEvent(dpy_, -1, wx + x, wy + y, 0);
    x_.Flush(dpy_);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    x_.FakeButtonEvent(dpy_, 1, True, 0);
    x_.Flush(dpy_);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    x_.FakeButtonEvent(dpy_, 1, False, 0);
    x_.Flush(dpy_);
    (void)child;
  }

  X11 x_;
  Display* dpy_ = nullptr;
  pid_t xvfb_ = -1;
  std::string display_, dir_, tolvar_;
  std::deque<Child> children_;
};

TEST_F(ProgramOnX, WindowAltF4ShutsDownCleanly) {
  Child& game = Start({"Window"}, "game.err");
  Window w = FindWindow("Tolvar", 30);
  ASSERT_NE(w, 0u) << "no window titled Tolvar; stderr:\n" << game.Err();
  Window root;
  int x, y;
  unsigned int width, height, border, depth;
  ASSERT_TRUE(x_.GetGeometry(dpy_, w, &root, &x, &y, &width, &height, &border, &depth));
  EXPECT_EQ(width, 640u);
  EXPECT_EQ(height, 480u);

  // Let it run its cycle for a moment, then Alt+F4.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  x_.SetInputFocus(dpy_, w, RevertToParent, CurrentTime);
  x_.Sync(dpy_, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Key(w, XK_Alt_L, true, 0);
  Key(w, XK_F4, true, Mod1Mask);
  Key(w, XK_F4, false, Mod1Mask);
  Key(w, XK_Alt_L, false, Mod1Mask);
  EXPECT_EQ(game.Wait(30), 0) << game.Err();
  EXPECT_EQ(game.Err().find("Warning"), std::string::npos) << game.Err();
}

TEST_F(ProgramOnX, CloseBoxAndASecondInstance) {
  Child& game = Start({"Window"}, "game.err");
  Window w = FindWindow("Tolvar", 30);
  ASSERT_NE(w, 0u) << "no window titled Tolvar; stderr:\n" << game.Err();

  Child& second = Start({"Window"}, "second.err");
  EXPECT_EQ(second.Wait(30), 0);
  EXPECT_EQ(second.Err(), "Tolvar is already running.\n");

  // The window manager's close request, as the close box sends it.
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = x_.InternAtom(dpy_, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)x_.InternAtom(dpy_, "WM_DELETE_WINDOW", False);
  e.xclient.data.l[1] = CurrentTime;
  x_.SendEvent(dpy_, w, False, NoEventMask, &e);
  x_.Flush(dpy_);
  EXPECT_EQ(game.Wait(30), 0) << game.Err();
  EXPECT_EQ(game.Err().find("Warning"), std::string::npos) << game.Err();
}

// The main menu after the intro: its panel in the middle of the window; Start fades it out and
// starts the demo mission, which runs until Alt+F4; in a second run Quit ends the program.
TEST_F(ProgramOnX, MainMenuStartsTheMissionOrQuits) {
  if (!x_.FakeMotionEvent || !x_.FakeButtonEvent || !x_.GetImage) GTEST_SKIP() << "no XTest pointer";
  for (const bool start : {true, false}) {
    Child& game = Start({"Window"}, start ? "start.err" : "quit.err");
    Window w = FindWindow("Tolvar", 30);
    ASSERT_NE(w, 0u) << "no window titled Tolvar; stderr:\n" << game.Err();
    // The menu fades in over a few ticks after the intro, whose demo movies are short.
    std::array<int, 3> panel{};
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      panel = Pixel(w, 320, 320);  // inside the main screen's panel, between the entries
      if (panel[1] > 20 && panel[1] > 2 * panel[0]) break;
    }
    EXPECT_GT(panel[1], 20) << "no green panel; stderr:\n" << game.Err();
    EXPECT_GT(panel[1], 2 * panel[0]);
    // Clicks count once the fade-in has ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    if (start) {
      Click(w, 320, 202);  // the first entry
      // The menu fades out and the mission loads: the panel goes.
      std::array<int, 3> after = panel;
      for (int i = 0; i < 100 && after == panel; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        after = Pixel(w, 320, 320);
      }
      EXPECT_NE(after, panel) << game.Err();
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      x_.SetInputFocus(dpy_, w, RevertToParent, CurrentTime);
      x_.Sync(dpy_, False);
      Key(w, XK_Alt_L, true, 0);
      Key(w, XK_F4, true, Mod1Mask);
      Key(w, XK_F4, false, Mod1Mask);
      Key(w, XK_Alt_L, false, Mod1Mask);
    } else {
      Click(w, 320, 296);  // the last entry
    }
    EXPECT_EQ(game.Wait(30), 0) << (start ? "start" : "quit") << "\n" << game.Err();
    EXPECT_EQ(game.Err().find("Warning"), std::string::npos) << game.Err();
    EXPECT_EQ(game.Err().find("Fatal"), std::string::npos) << game.Err();
  }
}

// The intro: a movie that is not one is reported and passed over, and Escape ends the rest of
// the list at once: the main menu follows.
TEST_F(ProgramOnX, IntroPassesOverABrokenMovieAndEscapeEndsIt) {
  if (!x_.GetImage) GTEST_SKIP() << "no image reads";
  {
    std::ofstream junk(dir_ + "/screens/intro/quorvane.avi", std::ios::binary | std::ios::trunc);
    junk << "RIFF\x10\0\0\0AVI LIST not a movie";
  }
  // The next one is long: only Escape ends it soon.
  AviDesc longMovie;
  for (u32 i = 0; i < 300; ++i) longMovie.frames.push_back(AviFrame_Solid(16, 16, AviFrame_IndexColour(i)));
  ASSERT_TRUE(Bytes_WriteFile(dir_ + "/screens/intro/skarnveld.avi", Avi_Build(longMovie)));
  std::filesystem::remove(dir_ + "/screens/intro/ostrevo.avi");
  Child& game = Start({"Window"}, "intro.err");
  Window w = FindWindow("Tolvar", 30);
  ASSERT_NE(w, 0u) << "no window titled Tolvar; stderr:\n" << game.Err();
  // Once the first movie that plays has its window size, Escape is held for a few ticks (a
  // press and release inside one tick is not seen).
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  w = FindWindow("Tolvar", 10);
  x_.SetInputFocus(dpy_, w, RevertToParent, CurrentTime);
  x_.Sync(dpy_, False);
  Key(w, XK_Escape, true, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Key(w, XK_Escape, false, 0);
  // The remaining movies would take seconds; the menu comes at once.
  std::array<int, 3> panel{};
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    panel = Pixel(w, 320, 320);
    if (panel[1] > 20 && panel[1] > 2 * panel[0]) break;
  }
  EXPECT_GT(panel[1], 20) << "no main menu; stderr:\n" << game.Err();
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  Click(w, 320, 296);  // Quit
  EXPECT_EQ(game.Wait(30), 0) << game.Err();
  EXPECT_NE(game.Err().find("Couldn't play movie INTROSCREEN:quorvane.avi"), std::string::npos) << game.Err();
  EXPECT_EQ(game.Err().find("ostrevo"), std::string::npos) << "the rest of the list was never tried";
  EXPECT_EQ(game.Err().find("Fatal"), std::string::npos) << game.Err();
}

// The demo mission with its in-game menu: Escape (held for a few ticks) opens screen 900 over
// the mission, "quit to main menu" goes back to the main menu, whose Quit ends the program.
TEST_F(ProgramOnX, InGameMenuLeadsBackToTheMainMenu) {
  if (!x_.FakeMotionEvent || !x_.FakeButtonEvent || !x_.GetImage || !x_.FakeKeyEvent) GTEST_SKIP() << "no XTest";
  Child& game = Start({"Window", "Level1"}, "ingame.err");
  Window w = FindWindow("Tolvar", 30);
  ASSERT_NE(w, 0u) << "no window titled Tolvar; stderr:\n" << game.Err();
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  // A point in the menu area, in the window: the menus are centred on the display.
  auto at = [&](int mx, int my, int* x, int* y) {
    Window root;
    int wx, wy;
    unsigned int width = 640, height = 480, border, depth;
    x_.GetGeometry(dpy_, w, &root, &wx, &wy, &width, &height, &border, &depth);
    *x = mx + int(width) / 2 - 320;
    *y = my + int(height) / 2 - 240;
  };
  int px, py;
  at(320, 225, &px, &py);  // inside the in-game menu's panel, between two entries
  const std::array<int, 3> mission = Pixel(w, px, py);
  x_.SetInputFocus(dpy_, w, RevertToParent, CurrentTime);
  x_.Sync(dpy_, False);
  Key(w, XK_Escape, true, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  Key(w, XK_Escape, false, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_NE(Pixel(w, px, py), mission) << "no in-game menu; stderr:\n" << game.Err();
  int cx, cy;
  at(320, 282, &cx, &cy);  // quit to main menu, the third entry
  Click(w, cx, cy);
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  at(320, 296, &cx, &cy);  // the main menu's Quit
  Click(w, cx, cy);
  EXPECT_EQ(game.Wait(30), 0) << game.Err();
  EXPECT_EQ(game.Err().find("Warning"), std::string::npos) << game.Err();
  EXPECT_EQ(game.Err().find("Fatal"), std::string::npos) << game.Err();
}

#else
TEST(ProgramOnX, NeedsXlibHeaders) { GTEST_SKIP() << "no X11 headers"; }
#endif

}  // namespace
