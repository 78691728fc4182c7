// The real program in a real X window, for the tests that drive it as a person would: the
// fixture starts its own X server (Xvfb), runs the tolvar binary beside the test on a copy of the
// demo content, finds its window, sends keys and pointer input through the XTest extension (or
// as events sent to the window without it) and reads back its pictures. A test skips when there
// is no Xvfb, no X library or no tolvar binary (and fails instead where everything must run, see
// tests/support/need.h).
//
// The tests wait for what they check, never for a fixed time: the program ticks before every
// picture it presents (a pass of its main loop ticks or draws, and draws only after a tick), so
// the pictures presented after an input, counted from the damage they do to the window, show
// that it has ticked with the input; what a test checks it waits for with deadlines generous for
// a machine that runs several builds beside the tests, which on a quiet one end within moments.
#pragma once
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

#include <algorithm>
#include <array>
#include <cstdlib>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/shipped_content.h"
#include "tests/support/need.h"
#include "tests/support/scene_gl.h"

#if __has_include(<X11/Xlib.h>)
#include <X11/Xlib.h>
#include <X11/keysym.h>
#define TOLVAR_HAVE_XLIB 1
#else
#define TOLVAR_HAVE_XLIB 0
#endif

#if TOLVAR_HAVE_XLIB

inline std::string FindOnPath(const char* name) {
  const char* path = getenv("PATH");
  std::stringstream ss(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    std::string p = dir + "/" + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

inline std::string SelfDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  std::string s = buf;
  return s.substr(0, s.rfind('/'));
}

// Replaces the first `from` in the file by `to`; false when the file does not hold it.
inline bool PatchFile(const std::string& path, const std::string& from, const std::string& to) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  const size_t at = text.find(from);
  if (at == std::string::npos) return false;
  text.replace(at, from.size(), to);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return true;
}

// A pixel of a grabbed picture as {red, green, blue}.
inline std::array<int, 3> At(const SceneImage& image, u32 x, u32 y) {
  const u8* p = &image.bgr[(size_t(y) * image.width + x) * 3];
  return {p[2], p[1], p[0]};
}

// Pixels of the rectangle that are clearly green (the menus' and the HUD's colour).
inline u32 GreenPixels(const SceneImage& image, u32 x0, u32 y0, u32 x1, u32 y1) {
  u32 n = 0;
  for (u32 y = y0; y < y1 && y < image.height; ++y)
    for (u32 x = x0; x < x1 && x < image.width; ++x) {
      const std::array<int, 3> c = At(image, x, y);
      if (c[1] > 60 && c[1] > 2 * c[0] && c[1] > 2 * c[2]) ++n;
    }
  return n;
}

// The menus' own lines and letters: bright green.
inline bool MenuGreen(const std::array<int, 3>& c) { return c[1] > 120 && c[1] > 2 * c[0] && c[1] > 2 * c[2]; }

// The kept pictures of the program's menus and pages, each the part of the window that holds
// the menu. What lies behind a menu moves from run to run (the main menu's turning figures, the
// running mission behind the in-game menu), so the menus' shapes are compared: a pixel matches
// when both pictures agree on whether it belongs to the shapes (by default the menus' bright
// green), and a picture matches while at most the allowed number of pixels do not (by default
// 1 % of them). A picture kept as its shapes alone holds them on black. A mismatch writes
// "<name>.actual.tga" into the binary folder; with TOLVAR_UPDATE_GOLDEN=1 the picture is
// written anew (look at it before keeping it).
struct GoldenRect {
  u32 x0, y0, x1, y1;
};

struct GoldenMatch {
  bool (*shape)(const std::array<int, 3>&) = MenuGreen;
  u32 allowed = 0;  // 0: 1 % of the pixels
  bool shapesOnly = false;
};

inline SceneImage Crop(const SceneImage& frame, const GoldenRect& r) {
  SceneImage out;
  if (r.x1 > frame.width || r.y1 > frame.height || r.x0 >= r.x1 || r.y0 >= r.y1) return out;
  out.width = r.x1 - r.x0;
  out.height = r.y1 - r.y0;
  for (u32 y = r.y0; y < r.y1; ++y)
    out.bgr.insert(out.bgr.end(), frame.bgr.begin() + (size_t(y) * frame.width + r.x0) * 3,
                   frame.bgr.begin() + (size_t(y) * frame.width + r.x1) * 3);
  return out;
}

// The part of the frame a golden picture keeps, its shapes alone on black when asked.
inline SceneImage GoldenPart(const SceneImage& frame, const GoldenRect& menu, const GoldenMatch& match) {
  SceneImage part = Crop(frame, menu);
  if (match.shapesOnly)
    for (u32 y = 0; y < part.height; ++y)
      for (u32 x = 0; x < part.width; ++x)
        if (!match.shape(At(part, x, y))) std::fill_n(&part.bgr[(size_t(y) * part.width + x) * 3], 3, u8(0));
  return part;
}

inline std::string GoldenPath(const std::string& name) {
  const char* source = getenv("TOLVAR_SOURCE_DIR");
  return std::string(source ? source : ".") + "/tests/app/golden/" + name + ".tga";
}

inline bool UpdatingGolden() {
  const char* update = getenv("TOLVAR_UPDATE_GOLDEN");
  return update && std::string(update) == "1";
}

// The pixels whose shape test differs, and in `shapes` the kept picture's shape pixels.
inline u32 GoldenOff(const SceneImage& golden, const SceneImage& part, const GoldenMatch& match, u32* shapes) {
  u32 off = 0;
  *shapes = 0;
  for (u32 y = 0; y < part.height; ++y)
    for (u32 x = 0; x < part.width; ++x) {
      off += match.shape(At(golden, x, y)) != match.shape(At(part, x, y));
      *shapes += match.shape(At(golden, x, y));
    }
  return off;
}

inline u32 GoldenAllowed(const SceneImage& part, const GoldenMatch& match) {
  return match.allowed ? match.allowed : part.width * part.height / 100;
}

// Whether the frame matches the kept picture (always, while the pictures are being rewritten),
// for a caller that waits for a page to settle.
inline bool MatchesGolden(const std::string& name, const SceneImage& frame, const GoldenRect& menu,
                          const GoldenMatch& match = {}) {
  if (UpdatingGolden()) return true;
  const SceneImage part = GoldenPart(frame, menu, match);
  SceneImage golden;
  std::string error;
  if (part.bgr.empty() || !SceneImage_ReadTga(GoldenPath(name), &golden, &error) || golden.width != part.width ||
      golden.height != part.height)
    return false;
  u32 shapes = 0;
  return GoldenOff(golden, part, match, &shapes) <= GoldenAllowed(part, match);
}

inline void ExpectGolden(const std::string& name, const SceneImage& frame, const GoldenRect& menu,
                         const GoldenMatch& match = {}) {
  const SceneImage part = GoldenPart(frame, menu, match);
  ASSERT_FALSE(part.bgr.empty()) << name << ": the menu lies outside the picture";
  const std::string path = GoldenPath(name);
  if (UpdatingGolden()) {
    ASSERT_TRUE(SceneImage_WriteTga(path, part)) << path;
    return;
  }
  SceneImage golden;
  std::string error;
  ASSERT_TRUE(SceneImage_ReadTga(path, &golden, &error)) << error << " (TOLVAR_UPDATE_GOLDEN=1 writes it)";
  ASSERT_EQ(golden.width, part.width);
  ASSERT_EQ(golden.height, part.height);
  u32 shapes = 0;
  const u32 off = GoldenOff(golden, part, match, &shapes);
  const u32 allowed = GoldenAllowed(part, match);
  EXPECT_GT(shapes, 500u) << name << ": the kept picture shows no menu";
  EXPECT_LE(off, allowed) << name << ": " << off << " pixels differ";
  if (off > allowed) {
    const char* binary = getenv("TOLVAR_BINARY_DIR");
    SceneImage_WriteTga(std::string(binary ? binary : ".") + "/" + name + ".actual.tga", part);
  }
}

// Share of the pixels that differ between two pictures of the same size (0 when they cannot be
// compared).
inline double Changed(const SceneImage& a, const SceneImage& b) {
  if (a.bgr.size() != b.bgr.size() || a.bgr.empty()) return 0;
  u32 n = 0;
  for (u32 y = 0; y < a.height; ++y)
    for (u32 x = 0; x < a.width; ++x) n += At(a, x, y) != At(b, x, y);
  return double(n) / (double(a.width) * a.height);
}

// The longest waits, each for one thing the program shows: generous for a machine ten times
// slower than a quiet one.
constexpr int kStartSeconds = 120;   // Xvfb, the program's window, the intro into the main menu
constexpr int kLoadSeconds = 300;    // a level's load, a mission played to its end
constexpr int kReactSeconds = 120;   // what follows an input: the pictures it takes, a page
constexpr int kExitSeconds = 120;    // the program's end
// Pictures the program presents after an input before a test counts on a tick that has read it:
// the pass after any picture reads the input and ticks before it draws the next, and one more
// allows for a picture still on its way to the server.
constexpr u32 kInputFrames = 3;

using XClock = std::chrono::steady_clock;
inline XClock::time_point After(int seconds) { return XClock::now() + std::chrono::seconds(seconds); }

// The few Xlib, XTest and damage calls, loaded at run time so that the test needs no link flags.
struct X11 {
  void* lib = nullptr;
  void* tst = nullptr;
  void* dmg = nullptr;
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
  int (*Pending)(Display*);
  int (*NextEvent)(Display*, XEvent*);
  KeyCode (*KeysymToKeycode)(Display*, KeySym);
  int (*SetInputFocus)(Display*, Window, int, Time);
  int (*WarpPointer)(Display*, Window, Window, int, int, unsigned int, unsigned int, int, int);
  int (*FakeKeyEvent)(Display*, unsigned int, Bool, unsigned long);
  int (*FakeMotionEvent)(Display*, int, int, int, unsigned long);
  int (*FakeRelativeMotionEvent)(Display*, int, int, unsigned long);
  int (*FakeButtonEvent)(Display*, unsigned int, Bool, unsigned long);
  XImage* (*GetImage)(Display*, Drawable, int, int, unsigned int, unsigned int, unsigned long, int);
  XErrorHandler (*SetErrorHandler)(XErrorHandler);
  Bool (*DamageQueryExtension)(Display*, int*, int*);
  unsigned long (*DamageCreate)(Display*, Drawable, int);
  void (*DamageDestroy)(Display*, unsigned long);

  bool Load() {
    lib = dlopen("libX11.so.6", RTLD_NOW);
    tst = dlopen("libXtst.so.6", RTLD_NOW);
    dmg = dlopen("libXdamage.so.1", RTLD_NOW);
    if (!lib) return false;
    // A library that did not load leaves its calls unset.
#define SYM(field, handle, name) field = handle ? reinterpret_cast<decltype(field)>(dlsym(handle, name)) : nullptr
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
    SYM(Pending, lib, "XPending");
    SYM(NextEvent, lib, "XNextEvent");
    SYM(KeysymToKeycode, lib, "XKeysymToKeycode");
    SYM(SetInputFocus, lib, "XSetInputFocus");
    SYM(WarpPointer, lib, "XWarpPointer");
    SYM(SetErrorHandler, lib, "XSetErrorHandler");
    SYM(GetImage, lib, "XGetImage");
    SYM(FakeKeyEvent, tst, "XTestFakeKeyEvent");
    SYM(FakeMotionEvent, tst, "XTestFakeMotionEvent");
    SYM(FakeRelativeMotionEvent, tst, "XTestFakeRelativeMotionEvent");
    SYM(FakeButtonEvent, tst, "XTestFakeButtonEvent");
    SYM(DamageQueryExtension, dmg, "XDamageQueryExtension");
    SYM(DamageCreate, dmg, "XDamageCreate");
    SYM(DamageDestroy, dmg, "XDamageDestroy");
#undef SYM
    return OpenDisplay && CloseDisplay && DefaultRoot && QueryTree && FetchName && Free && GetGeometry &&
           InternAtom && SendEvent && Flush && Sync && Pending && NextEvent && KeysymToKeycode && SetInputFocus;
  }
};

// The damage extension's notice (XDamageNotifyEvent) as libXdamage lays it out: the part of
// the drawable drawn on, and the drawable's size.
struct DamageNotice {
  int type;
  unsigned long serial;
  Bool sendEvent;
  Display* display;
  Drawable drawable;
  unsigned long damage;
  int level;
  Bool more;
  Time timestamp;
  XRectangle area;
  XRectangle geometry;
};
static_assert(sizeof(DamageNotice) <= sizeof(XEvent));

struct Child {
  pid_t pid = -1;
  std::string errFile;

  // Waits for the exit; -1 on timeout (the child is then killed).
  int Wait(int seconds = kExitSeconds) {
    const int code = Poll(seconds);
    if (code < 0) Kill();
    return code;
  }
  // The exit code when the program ends within the time, else -1 with the program left running.
  int Poll(int seconds) {
    for (auto until = After(seconds); XClock::now() < until;) {
      int status = 0;
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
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
    if (access(tolvar_.c_str(), X_OK) != 0) SKIP_MISSING("no tolvar binary at " << tolvar_);
    std::string xvfb = FindOnPath("Xvfb");
    if (xvfb.empty()) SKIP_MISSING("no Xvfb");
    if (!x_.Load()) SKIP_MISSING("no libX11");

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
      // No key repeats: a key held while a loaded machine ticks slowly stays one press.
      execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
            "-r", (char*)nullptr);
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    for (auto until = After(kStartSeconds); XClock::now() < until && number.find('\n') == std::string::npos;) {
      if (poll(&p, 1, 200) > 0) {
        char c[16];
        ssize_t n = read(fds[0], c, sizeof c);
        if (n <= 0) break;
        number.append(c, (size_t)n);
      }
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) SKIP_MISSING("Xvfb did not start");
    display_ = ":" + number.substr(0, number.find('\n'));
    dpy_ = x_.OpenDisplay(display_.c_str());
    // A window can vanish between listing the windows and reading its name (the program makes
    // short-lived ones while it starts), and the program's window with the test's damage
    // record on it when it ends: the test reads such a window as unnamed or gone, where Xlib's
    // own handler would end the test program.
    if (x_.SetErrorHandler) x_.SetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (!dpy_) SKIP_MISSING("cannot open " << display_);
    int error = 0;
    if (!x_.DamageQueryExtension || !x_.DamageCreate || !x_.DamageDestroy ||
        !x_.DamageQueryExtension(dpy_, &damageEvent_, &error))
      SKIP_MISSING("no damage extension (libXdamage) to count the program's pictures by");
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

  // XTest's pointer and keys and reading pictures back, which most tests need.
  bool HasXTest() const { return x_.FakeKeyEvent && x_.FakeMotionEvent && x_.FakeButtonEvent && x_.GetImage; }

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
  Window FindWindow(const char* title, int seconds = kStartSeconds) {
    for (auto until = After(seconds); XClock::now() < until;) {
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
      if (found) {
        Track(found);  // a program started after another may get the same window id
        return found;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }

  void Size(Window w, u32* width, u32* height) {
    Window root;
    int x, y;
    unsigned int wd = 0, ht = 0, border, depth;
    if (!x_.GetGeometry(dpy_, w, &root, &x, &y, &wd, &ht, &border, &depth)) wd = ht = 0;
    *width = wd;
    *height = ht;
  }
  bool Exists(Window w) {
    u32 width, height;
    Size(w, &width, &height);
    return width > 0;
  }

  // Counts the pictures presented in the window from now on (the damage record of one that
  // has gone is gone with it).
  void Track(Window w) {
    if (presented_.damage) x_.DamageDestroy(dpy_, presented_.damage);
    presented_ = {w, x_.DamageCreate(dpy_, w, 0 /* every rectangle */), 0};
  }
  // The pictures the program has presented in the window since the test began to count them:
  // each covers the window whole, and the damage extension reports the parts drawn on.
  u64 FramesPresented(Window w) {
    if (w != presented_.window) Track(w);
    while (x_.Pending(dpy_) > 0) {
      XEvent e;
      x_.NextEvent(dpy_, &e);
      const DamageNotice* d = reinterpret_cast<const DamageNotice*>(&e);
      if (e.type != damageEvent_ || d->damage != presented_.damage || !d->geometry.width || !d->geometry.height)
        continue;
      presented_.frames +=
          double(d->area.width) * d->area.height / (double(d->geometry.width) * d->geometry.height);
    }
    return u64(presented_.frames + 1e-6);
  }

  // Waits until the program has presented `n` pictures after everything the test has sent so
  // far; false when its window is gone (the program has ended) or the time is up.
  bool AwaitFrames(Window w, u32 n, int seconds = kReactSeconds) {
    x_.Sync(dpy_, False);  // the server has taken what was sent, and told of the pictures before
    const u64 start = FramesPresented(w);
    for (auto until = After(seconds); XClock::now() < until;) {
      if (FramesPresented(w) >= start + n) return true;
      if (!Exists(w)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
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

  void Focus(Window w) {
    x_.SetInputFocus(dpy_, w, RevertToParent, CurrentTime);
    x_.Sync(dpy_, False);
  }

  // A key held in the focused window until the program has ticked with it down, then let go
  // until it has ticked with it up, as a player's key is held.
  void HoldKey(Window w, KeySym sym) {
    Focus(w);
    Key(w, sym, true, 0);
    AwaitFrames(w, kInputFrames);
    Key(w, sym, false, 0);
    AwaitFrames(w, kInputFrames);
  }

  // The key held again while the program does not show what it should within `frames`
  // pictures (a key that comes before the program takes it is lost, as during a cut scene);
  // false when it never shows.
  bool HoldKeyUntil(Window w, KeySym sym, u32 frames, const std::function<bool(const SceneImage&)>& shows,
                    int seconds = kLoadSeconds) {
    for (auto until = After(seconds); XClock::now() < until;) {
      HoldKey(w, sym);
      for (u32 i = 0; i < frames; ++i) {
        if (!AwaitFrames(w, 1)) return false;
        if (shows(GrabAll(w))) return true;
      }
    }
    return false;
  }

  // Alt+F4, as a person ends the program.
  void AltF4(Window w) {
    Focus(w);
    Key(w, XK_Alt_L, true, 0);
    Key(w, XK_F4, true, Mod1Mask);
    Key(w, XK_F4, false, Mod1Mask);
    Key(w, XK_Alt_L, false, Mod1Mask);
  }

  // The window's pixel (red, green, blue), or -1s when it cannot be read.
  std::array<int, 3> Pixel(Window w, int x, int y) {
    XImage* image = x_.GetImage ? x_.GetImage(dpy_, w, x, y, 1, 1, AllPlanes, ZPixmap) : nullptr;
    if (!image) return {-1, -1, -1};
    const unsigned long p = image->f.get_pixel(image, 0, 0);
    image->f.destroy_image(image);
    return {int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255)};
  }
  // A part of the window's picture (blue, green, red bytes); empty when it cannot be read.
  SceneImage Grab(Window w, int x, int y, unsigned width, unsigned height) {
    SceneImage s;
    XImage* image = x_.GetImage ? x_.GetImage(dpy_, w, x, y, width, height, AllPlanes, ZPixmap) : nullptr;
    if (!image) return s;
    s.width = width;
    s.height = height;
    s.bgr.resize(size_t(width) * height * 3);
    for (unsigned r = 0; r < height; ++r)
      for (unsigned c = 0; c < width; ++c) {
        const unsigned long p = image->f.get_pixel(image, int(c), int(r));
        u8* o = &s.bgr[(size_t(r) * width + c) * 3];
        o[0] = u8(p & 255);
        o[1] = u8((p >> 8) & 255);
        o[2] = u8((p >> 16) & 255);
      }
    image->f.destroy_image(image);
    return s;
  }
  SceneImage Grab(Window w) { return Grab(w, 0, 0, 640, 480); }
  SceneImage GrabAll(Window w) {
    u32 width = 0, height = 0;
    Size(w, &width, &height);
    return width ? Grab(w, 0, 0, width, height) : SceneImage{};
  }

  // The server's pointer to a point of the window, once the program has ticked with it there.
  void MovePointer(Window w, int x, int y) {
    Window root = 0;
    int wx = 0, wy = 0;
    unsigned int width, height, border, depth;
    x_.GetGeometry(dpy_, w, &root, &wx, &wy, &width, &height, &border, &depth);
    x_.FakeMotionEvent(dpy_, -1, wx + x, wy + y, 0);
    x_.Flush(dpy_);
    AwaitFrames(w, kInputFrames);
  }

  // A left click at a point of the window: the pointer there, the button down until the program
  // has ticked with it down, then up until it has ticked with it up (or has ended).
  void Click(Window w, int x, int y) {
    MovePointer(w, x, y);
    x_.FakeButtonEvent(dpy_, 1, True, 0);
    AwaitFrames(w, kInputFrames);
    x_.FakeButtonEvent(dpy_, 1, False, 0);
    AwaitFrames(w, kInputFrames);
  }

  // A click at a point of the 640 x 480 menu area, which is centred in the window.
  void ClickInMenu(Window w, int x, int y) {
    u32 width = 0, height = 0;
    Size(w, &width, &height);
    Click(w, x + int(std::max(width, 640u) - 640) / 2, y + int(std::max(height, 480u) - 480) / 2);
  }

  // The 640 x 480 area the menus are laid out in, centred in the window (the game's display
  // is larger).
  GoldenRect MenuArea(const SceneImage& frame) const {
    if (frame.width < 640 || frame.height < 480) return {0, 0, 0, 0};
    const u32 x = (frame.width - 640) / 2, y = (frame.height - 480) / 2;
    return {x, y, x + 640, y + 480};
  }
  // The menus' frames and letters are pure green (the pointer, a highlighted entry and what
  // lies behind a menu are not), darker while a fade runs: the menu area's bright pure green
  // pixels.
  static bool MenuShape(const std::array<int, 3>& c) { return c[1] > 100 && c[0] < 16 && c[2] < 16; }
  std::vector<bool> MenuShapes(const SceneImage& frame, u32* count) const {
    const GoldenRect a = MenuArea(frame);
    std::vector<bool> shapes;
    *count = 0;
    if (a.x1 == 0) return shapes;
    shapes.reserve(640 * 480);
    for (u32 y = a.y0; y < a.y1; ++y)
      for (u32 x = a.x0; x < a.x1; ++x) {
        shapes.push_back(MenuShape(At(frame, x, y)));
        *count += shapes.back();
      }
    return shapes;
  }
  // How many pixels two pictures' shapes differ in (all, when they cannot be compared).
  static u32 Differing(const std::vector<bool>& a, const std::vector<bool>& b) {
    if (a.size() != b.size()) return 640 * 480;
    u32 n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
  }
  // Whether a menu shows: more than a few shapes, less than a picture full of them (a movie).
  static bool MenuShows(u32 shapes) { return shapes >= 400 && shapes < 640 * 480 / 4; }

  // The window's picture once a menu has faded in and takes input: its shapes have stayed the
  // same, but for a few pixels where what moves behind the menu crosses it, over several
  // pictures (a fade's step changes whole lines, and a menu takes input two pictures after its
  // fade has ended). With `leaving`, a menu whose shapes differ from that picture's (the page a
  // click leaves). Empty when no menu settles within the time.
  SceneImage WaitForMenu(Window w, const SceneImage* leaving = nullptr, int seconds = kReactSeconds) {
    constexpr u32 kSettled = 8, kFlicker = 24;
    u32 count = 0;
    const std::vector<bool> left = leaving ? MenuShapes(*leaving, &count) : std::vector<bool>{};
    std::vector<bool> last;
    u32 same = 0;
    for (auto until = After(seconds); XClock::now() < until;) {
      if (!AwaitFrames(w, 1)) return {};
      SceneImage frame = GrabAll(w);
      std::vector<bool> shapes = MenuShapes(frame, &count);
      if (MenuShows(count) && (!leaving || Differing(left, shapes) > 50) && Differing(last, shapes) <= kFlicker) {
        if (++same >= kSettled) return frame;
      } else {
        same = 0;
      }
      last = std::move(shapes);
    }
    return {};
  }

  // Whether the picture is the main menu's first page: its panel's left edge, a bright green
  // line from (220, 141) to (220, 341) of the menu area.
  bool IsMainMenu(const SceneImage& frame) const {
    const GoldenRect a = MenuArea(frame);
    if (a.x1 == 0) return false;
    u32 edge = 0;
    for (u32 y = 141; y < 341; ++y) edge += MenuShape(At(frame, a.x0 + 220, a.y0 + y));
    return edge >= 190;
  }

  // The window's picture once the main menu's first page has faded in and takes clicks; empty
  // when it does not come within `seconds`.
  SceneImage WaitForMainMenu(Window w, int seconds = kStartSeconds) {
    for (auto until = After(seconds); XClock::now() < until;) {
      const auto left = std::chrono::duration_cast<std::chrono::seconds>(until - XClock::now()).count();
      SceneImage menu = WaitForMenu(w, nullptr, int(std::max<long>(1, left)));
      if (IsMainMenu(menu)) return menu;
    }
    return {};
  }

  // The in-game menu opened by Escape over the running mission and faded in: Escape is held
  // again while no menu comes (the game does not take it before the mission runs, and the
  // opening cut scene ends on it). Empty when no menu comes.
  SceneImage OpenInGameMenu(Window w) {
    auto opening = [this](const SceneImage& frame) {
      u32 shapes = 0;
      MenuShapes(frame, &shapes);
      return MenuShows(shapes);
    };
    return HoldKeyUntil(w, XK_Escape, 60, opening) ? WaitForMenu(w) : SceneImage{};
  }

  // `tolvar Window` once its main menu takes clicks; 0 when no menu came.
  Window StartAtTheMainMenu(const char* errName, Child** game) {
    *game = &Start({"Window"}, errName);
    const Window w = FindWindow("Tolvar");
    if (!w || WaitForMainMenu(w).bgr.empty()) return 0;
    return w;
  }

  // How far the loading screen's bar has filled (0 to 560), or -1 while no bar shows: a row of
  // 560 pixels 40 and 445 pixels into the 640 x 480 loading frame, which is centred in the
  // window, bright green where filled, dark green beyond.
  int LoadingBar(Window w) {
    u32 width = 0, height = 0;
    Size(w, &width, &height);
    if (width < 640 || height < 480) return -1;
    const SceneImage row = Grab(w, int(width - 640) / 2 + 40, int(height - 480) / 2 + 445, 560, 1);
    u32 filled = 0, empty = 0;
    for (u32 x = 0; x < row.width; ++x) {
      const std::array<int, 3> c = At(row, x, 0);
      if (c[0] < 40 && c[2] < 40 && c[1] > 220) ++filled;
      else if (c[0] < 40 && c[2] < 40 && c[1] > 100 && c[1] < 160) ++empty;
    }
    return filled + empty == 560 ? int(filled) : -1;
  }

  // The window's picture once the level has loaded and the mission draws (no loading bar, most
  // of the picture lit); empty when that does not come within `seconds`.
  SceneImage WaitForMission(Window w, int seconds = kLoadSeconds) {
    for (auto until = After(seconds); XClock::now() < until;) {
      if (LoadingBar(w) < 0) {
        const SceneImage frame = GrabAll(w);
        u32 lit = 0;
        for (u32 y = 0; y < frame.height; ++y)
          for (u32 x = 0; x < frame.width; ++x) {
            const std::array<int, 3> c = At(frame, x, y);
            lit += c[0] + c[1] + c[2] > 30;
          }
        if (!frame.bgr.empty() && lit > frame.width * frame.height / 2) return frame;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
  }

  // Whether the window's picture comes to differ from `before` in more than the share of its
  // pixels (the game moves) within `seconds`.
  bool WaitForMotion(Window w, const SceneImage& before, double share, int seconds = kReactSeconds) {
    for (auto until = After(seconds); XClock::now() < until;) {
      if (!AwaitFrames(w, 1)) return false;
      if (Changed(before, GrabAll(w)) > share) return true;
    }
    return false;
  }

  X11 x_;
  Display* dpy_ = nullptr;
  int damageEvent_ = 0;
  struct {
    Window window = 0;
    unsigned long damage = 0;
    double frames = 0;
  } presented_;
  pid_t xvfb_ = -1;
  std::string display_, dir_, tolvar_;
  std::deque<Child> children_;
};

#endif  // TOLVAR_HAVE_XLIB
