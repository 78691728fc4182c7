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
#include "tests/support/avi_files.h"
#include "tests/support/bytes.h"
#include "tests/support/scene_gl.h"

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

// Replaces the first `from` in the file by `to`; false when the file does not hold it.
bool PatchFile(const std::string& path, const std::string& from, const std::string& to) {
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

// The options file is a compiled script (the program compiles what it writes and keeps the
// program only): the names its calls push, in order, read from the script tool's listing.
std::vector<std::string> PushedNames(const std::string& qvm) {
  std::vector<std::string> names;
  const std::string command = "'" + SelfDir() + "/tolvar-script' disasm '" + qvm + "' 2>/dev/null";
  FILE* listing = popen(command.c_str(), "r");
  if (!listing) return names;
  char line[512];
  while (fgets(line, sizeof line, listing)) {
    std::istringstream fields(line);
    std::string address, op, operand;
    if (fields >> address >> op >> operand && op == "PUSHIIB") names.push_back(operand);
  }
  pclose(listing);
  return names;
}

// Whether the options file binds the action to the key on the keyboard.
bool BindsKey(const std::string& qvm, const std::string& action, const std::string& key) {
  const std::vector<std::string> n = PushedNames(qvm);
  for (size_t i = 0; i + 2 < n.size(); ++i)
    if (n[i] == action && n[i + 1] == "INPUTPORT_DEVICE_KEYBOARD" && n[i + 2] == key) return true;
  return false;
}

// A pixel of a grabbed picture as {red, green, blue}.
std::array<int, 3> At(const SceneImage& image, u32 x, u32 y) {
  const u8* p = &image.bgr[(size_t(y) * image.width + x) * 3];
  return {p[2], p[1], p[0]};
}

// Pixels of the rectangle that are clearly green (the menus' and the HUD's colour).
u32 GreenPixels(const SceneImage& image, u32 x0, u32 y0, u32 x1, u32 y1) {
  u32 n = 0;
  for (u32 y = y0; y < y1 && y < image.height; ++y)
    for (u32 x = x0; x < x1 && x < image.width; ++x) {
      const std::array<int, 3> c = At(image, x, y);
      if (c[1] > 60 && c[1] > 2 * c[0] && c[1] > 2 * c[2]) ++n;
    }
  return n;
}

// The menus' own lines and letters: bright green.
bool MenuGreen(const std::array<int, 3>& c) { return c[1] > 120 && c[1] > 2 * c[0] && c[1] > 2 * c[2]; }

// The kept pictures of the program's menus, each the part of the window that holds the menu.
// What lies behind a menu moves from run to run (the main menu's turning figures, the running
// mission behind the in-game menu), so the menus' shapes are compared: a pixel matches when both
// pictures agree on whether it is the menus' bright green, and a picture matches while at most
// 1 % of its pixels do not. A mismatch writes "<name>.actual.tga" into the binary folder; with
// TOLVAR_UPDATE_GOLDEN=1 the picture is written anew (look at it before keeping it).
struct GoldenRect {
  u32 x0, y0, x1, y1;
};

SceneImage Crop(const SceneImage& frame, const GoldenRect& r) {
  SceneImage out;
  if (r.x1 > frame.width || r.y1 > frame.height || r.x0 >= r.x1 || r.y0 >= r.y1) return out;
  out.width = r.x1 - r.x0;
  out.height = r.y1 - r.y0;
  for (u32 y = r.y0; y < r.y1; ++y)
    out.bgr.insert(out.bgr.end(), frame.bgr.begin() + (size_t(y) * frame.width + r.x0) * 3,
                   frame.bgr.begin() + (size_t(y) * frame.width + r.x1) * 3);
  return out;
}

void ExpectGolden(const std::string& name, const SceneImage& frame, const GoldenRect& menu) {
  const SceneImage part = Crop(frame, menu);
  ASSERT_FALSE(part.bgr.empty()) << name << ": the menu lies outside the picture";
  const char* source = getenv("TOLVAR_SOURCE_DIR");
  const std::string path = std::string(source ? source : ".") + "/tests/app/golden/" + name + ".tga";
  const char* update = getenv("TOLVAR_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    ASSERT_TRUE(SceneImage_WriteTga(path, part)) << path;
    return;
  }
  SceneImage golden;
  std::string error;
  ASSERT_TRUE(SceneImage_ReadTga(path, &golden, &error)) << error << " (TOLVAR_UPDATE_GOLDEN=1 writes it)";
  ASSERT_EQ(golden.width, part.width);
  ASSERT_EQ(golden.height, part.height);
  u32 off = 0, shapes = 0;
  for (u32 y = 0; y < part.height; ++y)
    for (u32 x = 0; x < part.width; ++x) {
      off += MenuGreen(At(golden, x, y)) != MenuGreen(At(part, x, y));
      shapes += MenuGreen(At(golden, x, y));
    }
  EXPECT_GT(shapes, 500u) << name << ": the kept picture shows no menu";
  EXPECT_LE(off, part.width * part.height / 100) << name << ": " << off << " pixels differ";
  if (off > part.width * part.height / 100) {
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

// Points of the main menu's pages in the 640 x 480 menu area.
constexpr int kControlsEntryY = 280, kOptionsBackY = 316, kFirstRowX = 200, kFirstRowY = 150, kControlsBackY = 370;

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

// `tolvar Window Level1` on the demo content: the loading screen's bar fills step by step, the
// mission ticks and draws with its HUD (the welcome message in its box at the top left), and
// when the level's completion expression turns true (here after 8 seconds instead of the demo's
// 10 minutes) the game moves on to the outro, after which the main menu comes; its Quit ends the
// program, which writes the options file (the last mission of the chain writes none when it is
// completed: the file is the program's end's). The game's display is the profile's 1024 x 768,
// in which the loading screen's 640 x 480 frame is centred.
TEST_F(ProgramOnX, MissionLoadsRunsAndCompletesIntoTheOutro) {
  if (!x_.GetImage || !x_.FakeButtonEvent || !x_.FakeMotionEvent) GTEST_SKIP() << "no XTest";
  ASSERT_TRUE(PatchFile(dir_ + "/missions/demo/objects.qsc", "\"LevelTimer_61.nTick >= 18000\"",
                        "\"LevelTimer_61.nTick >= 240\""));
  // The game reads compiled scripts: the patched source is compiled anew, as the content is.
  const std::string compile = "'" + SelfDir() + "/tolvar-script' compile '" + dir_ + "/missions/demo/objects.qsc'";
  ASSERT_EQ(system(compile.c_str()), 0) << compile;
  std::filesystem::remove(dir_ + "/config.qvm");
  Child& game = Start({"Window", "Level1"}, "mission.err");
  Window w = FindWindow("Tolvar", 30);
  ASSERT_NE(w, 0u) << "no window titled Tolvar; stderr:\n" << game.Err();

  // The bar: 560 x 10 pixels 40 and 440 pixels into the frame, bright green over dark green.
  std::vector<u32> fills;
  u32 width = 0, height = 0;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
       std::chrono::steady_clock::now() < until;) {
    w = FindWindow("Tolvar", 10);
    Size(w, &width, &height);
    const SceneImage row = Grab(w, int(width - 640) / 2 + 40, int(height - 480) / 2 + 445, 560, 1);
    u32 filled = 0, empty = 0;
    for (u32 x = 0; x < row.width; ++x) {
      const std::array<int, 3> c = At(row, x, 0);
      if (c[0] < 40 && c[2] < 40 && c[1] > 220) ++filled;
      else if (c[0] < 40 && c[2] < 40 && c[1] > 100 && c[1] < 160) ++empty;
    }
    if (filled + empty == 560) {
      if (fills.empty() || fills.back() != filled) fills.push_back(filled);
    } else if (!fills.empty()) {
      break;  // the bar is gone: the mission runs
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(fills.size(), 3u) << "the bar did not advance in steps; stderr:\n" << game.Err();
  EXPECT_TRUE(std::is_sorted(fills.begin(), fills.end()));
  EXPECT_LT(fills.front(), 560u);

  // Ticking and drawing: the rain, the steam and the walking figure move between two pictures;
  // the welcome message's box (sent in the level's second second) is at the top left.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  w = FindWindow("Tolvar", 10);  // the mode set for the game may have made the window anew
  Size(w, &width, &height);
  const SceneImage first = Grab(w, 0, 0, width, height);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const SceneImage second = Grab(w, 0, 0, width, height);
  ASSERT_FALSE(first.bgr.empty()) << w << " " << width << "x" << height << " fills " << fills.size() << "\n" << game.Err();
  ASSERT_EQ(first.bgr.size(), second.bgr.size());
  u32 changed = 0;
  for (u32 y = 0; y < height; ++y)
    for (u32 x = 0; x < width; ++x) changed += At(first, x, y) != At(second, x, y);
  EXPECT_GT(changed, width * height / 100) << "the mission's picture stood still";
  EXPECT_GT(GreenPixels(second, 12, 12, 260, 48), 100u) << "no status message";

  // Completion: the outro (its movie), then the main menu.
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  w = FindWindow("Tolvar", 10);
  const SceneImage menu = WaitForMainMenu(w);
  ASSERT_FALSE(menu.bgr.empty()) << "no main menu after the completed mission; stderr:\n" << game.Err();
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  Click(w, 320, 296);  // Quit
  EXPECT_EQ(game.Wait(30), 0) << game.Err();
  EXPECT_EQ(game.Err().find("Warning"), std::string::npos) << game.Err();
  EXPECT_EQ(game.Err().find("Fatal"), std::string::npos) << game.Err();
  const std::vector<std::string> options = PushedNames(dir_ + "/config.qvm");
  EXPECT_NE(std::find(options.begin(), options.end(), "GOStart"), options.end()) << "no options file";
}

// The main menu's controls page binds the first action (MoveLeft) to K: the options file the
// program writes at its end holds the binding, and it is still there after a second run.
TEST_F(ProgramOnX, KeyBoundInTheControlsMenuIsKeptAcrossARestart) {
  if (!x_.GetImage || !x_.FakeButtonEvent || !x_.FakeMotionEvent || !x_.FakeKeyEvent) GTEST_SKIP() << "no XTest";
  const std::string options = dir_ + "/config.qvm";
  ASSERT_FALSE(BindsKey(options, "MoveLeft", "KEY_K"));
  {
    Child* game = nullptr;
    const Window w = StartAtTheMainMenu("bind.err", &game);
    ASSERT_NE(w, 0u) << "no main menu; stderr:\n" << game->Err();
    Click(w, 320, 249);  // Options
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Click(w, 320, kControlsEntryY);  // Controls
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Click(w, kFirstRowX, kFirstRowY);  // MoveLeft's row: waits for a key
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    HoldKey(w, XK_k, 300);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Click(w, 320, kControlsBackY);  // back to the options
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Click(w, 320, kOptionsBackY);  // back to the main page
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Click(w, 320, 296);  // Quit
    EXPECT_EQ(game->Wait(30), 0) << game->Err();
    EXPECT_EQ(game->Err().find("Fatal"), std::string::npos) << game->Err();
  }
  EXPECT_TRUE(BindsKey(options, "MoveLeft", "KEY_K"));
  {
    Child* game = nullptr;
    const Window w = StartAtTheMainMenu("again.err", &game);
    ASSERT_NE(w, 0u) << "no main menu; stderr:\n" << game->Err();
    Click(w, 320, 296);  // Quit
    EXPECT_EQ(game->Wait(30), 0) << game->Err();
  }
  EXPECT_TRUE(BindsKey(options, "MoveLeft", "KEY_K")) << "the second run kept the binding it read";
}

// The main menu's first page as the player sees it: its panel with the three entries and the
// logo above it.
TEST_F(ProgramOnX, MainMenuLooksAsKept) {
  if (!x_.GetImage) GTEST_SKIP() << "no image reads";
  Child* game = nullptr;
  const Window w = StartAtTheMainMenu("golden.err", &game);
  ASSERT_NE(w, 0u) << "no main menu; stderr:\n" << game->Err();
  ExpectGolden("mainmenu", Grab(w), {216, 14, 425, 346});
  Click(w, 320, 296);  // Quit
  EXPECT_EQ(game->Wait(30), 0) << game->Err();
}

// The in-game menu over the running demo mission: Escape opens screen 900, whose panel and
// entries lie over the paused mission.
TEST_F(ProgramOnX, InGameMenuLooksAsKept) {
  if (!x_.GetImage || !x_.FakeKeyEvent) GTEST_SKIP() << "no XTest";
  Child& game = Start({"Window", "Level1"}, "ingame_golden.err");
  Window w = FindWindow("Tolvar", 30);
  ASSERT_NE(w, 0u) << "no window titled Tolvar; stderr:\n" << game.Err();
  // The mission runs once the loading bar has gone and the opening cut scene has had its time.
  std::this_thread::sleep_for(std::chrono::milliseconds(6000));
  HoldKey(w, XK_Escape, 250);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // The game's display is the profile's 1024 x 768; the menu area is centred in it.
  u32 width = 0, height = 0;
  Size(w, &width, &height);
  ASSERT_GE(width, 640u);
  ASSERT_GE(height, 480u);
  const SceneImage menu = Grab(w, 0, 0, width, height);
  ASSERT_FALSE(menu.bgr.empty());
  const u32 ox = (width - 640) / 2, oy = (height - 480) / 2;
  ExpectGolden("ingamemenu", menu, {ox + 216, oy + 14, ox + 425, oy + 336});
  Key(w, XK_Alt_L, true, 0);
  Key(w, XK_F4, true, Mod1Mask);
  Key(w, XK_F4, false, Mod1Mask);
  Key(w, XK_Alt_L, false, Mod1Mask);
  EXPECT_EQ(game.Wait(30), 0) << game.Err();
}

#else
TEST(ProgramOnX, NeedsXlibHeaders) { GTEST_SKIP() << "no X11 headers"; }
#endif

}  // namespace
