// The real program in a real X window, for the tests that drive it as a person would: the
// fixture starts its own X server (Xvfb), runs the tolvar binary beside the test on a copy of the
// demo content, finds its window, sends keys and pointer input through the XTest extension (or
// as events sent to the window without it) and reads back its pictures. A test skips when there
// is no Xvfb, no X library or no tolvar binary.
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/shipped_content.h"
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
  int (*WarpPointer)(Display*, Window, Window, int, int, unsigned int, unsigned int, int, int);
  int (*FakeKeyEvent)(Display*, unsigned int, Bool, unsigned long);
  int (*FakeMotionEvent)(Display*, int, int, int, unsigned long);
  int (*FakeRelativeMotionEvent)(Display*, int, int, unsigned long);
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
    SYM(WarpPointer, lib, "XWarpPointer");
    SYM(SetErrorHandler, lib, "XSetErrorHandler");
    SYM(GetImage, lib, "XGetImage");
    FakeKeyEvent = nullptr;
    FakeMotionEvent = nullptr;
    FakeRelativeMotionEvent = nullptr;
    FakeButtonEvent = nullptr;
    if (tst) {
      SYM(FakeKeyEvent, tst, "XTestFakeKeyEvent");
      SYM(FakeMotionEvent, tst, "XTestFakeMotionEvent");
      SYM(FakeRelativeMotionEvent, tst, "XTestFakeRelativeMotionEvent");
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
    const int code = Poll(seconds);
    if (code < 0) Kill();
    return code;
  }
  // The exit code when the program ends within the time, else -1 with the program left running.
  int Poll(int seconds) {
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

  void Size(Window w, u32* width, u32* height) {
    Window root;
    int x, y;
    unsigned int wd = 0, ht = 0, border, depth;
    if (!x_.GetGeometry(dpy_, w, &root, &x, &y, &wd, &ht, &border, &depth)) wd = ht = 0;
    *width = wd;
    *height = ht;
  }

  // The window's picture once the main menu's panel has faded in (the intro's demo movies are
  // short); empty when it does not come within `seconds`.
  SceneImage WaitForMainMenu(Window w, int seconds = 60) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
         std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // The panel's left edge, a bright green line from (220, 141) to (220, 341).
      const SceneImage edge = Grab(w, 218, 141, 6, 200);
      if (!edge.bgr.empty() && GreenPixels(edge, 0, 0, 6, 200) >= 190) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the fade's last steps
        return Grab(w);
      }
    }
    return {};
  }

  // Alt+F4, as a person ends the program.
  void AltF4(Window w) {
    Key(w, XK_Alt_L, true, 0);
    Key(w, XK_F4, true, Mod1Mask);
    Key(w, XK_F4, false, Mod1Mask);
    Key(w, XK_Alt_L, false, Mod1Mask);
  }

  // A key held for a few ticks in the focused window (a press and release inside one tick is
  // not seen).
  void HoldKey(Window w, KeySym sym, int milliseconds) {
    x_.SetInputFocus(dpy_, w, RevertToParent, CurrentTime);
    x_.Sync(dpy_, False);
    Key(w, sym, true, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    Key(w, sym, false, 0);
  }

  // `tolvar Window` once its main menu takes clicks (the fade-in has ended); 0 when no menu came.
  Window StartAtTheMainMenu(const char* errName, Child** game) {
    *game = &Start({"Window"}, errName);
    const Window w = FindWindow("Tolvar", 30);
    if (!w || WaitForMainMenu(w).bgr.empty()) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    return w;
  }

  X11 x_;
  Display* dpy_ = nullptr;
  pid_t xvfb_ = -1;
  std::string display_, dir_, tolvar_;
  std::deque<Child> children_;
};

#endif  // TOLVAR_HAVE_XLIB
