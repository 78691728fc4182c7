// Host system and window services, headless (SDL's dummy video driver).
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/host/system.h"
#include "platform/host/window.h"

namespace {

// A private runtime directory, so that the lock files of parallel test programs never meet.
class RuntimeDir {
 public:
  RuntimeDir() {
    char tmpl[] = "/tmp/tolvar-host-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable array and not a string
    // literal.
    dir_ = mkdtemp(tmpl);
    const char* old = getenv("XDG_RUNTIME_DIR");
    // The value is copied because the setenv below may invalidate the pointer from getenv. The
    // flag tells a variable that was empty from one that was not set at all, and both are restored
    // as they were.
    if (old) saved_ = old, hadOld_ = true;
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  ~RuntimeDir() {
    if (hadOld_)
      setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)!system(cmd.c_str());
  }

 private:
  std::string dir_, saved_;
  bool hadOld_ = false;
};

TEST(HostSystem, NamedMutexIsHeldUntilReleasedOrTheProcessEnds) {
  RuntimeDir dir;
  HostMutex* first = nullptr;
  ASSERT_EQ(HostSys_CreateNamedMutex("TESTMUTEX", &first), HostMutexResult::Created);
  HostMutex* second = nullptr;
  // The name is refused even to the process that already holds it, and the output pointer stays
  // null, so there is nothing to release.
  EXPECT_EQ(HostSys_CreateNamedMutex("TESTMUTEX", &second), HostMutexResult::AlreadyExists);
  EXPECT_EQ(second, nullptr);
  HostMutex* other = nullptr;
  EXPECT_EQ(HostSys_CreateNamedMutex("OTHERMUTEX", &other), HostMutexResult::Created);
  HostSys_ReleaseMutex(other);
  // Has to happen before the fork, or the child would find the name taken and report failure.
  HostSys_ReleaseMutex(first);

  // A process that takes the lock and dies without releasing it leaves it free.
  pid_t pid = fork();
  if (pid == 0) {
    HostMutex* m = nullptr;
    // _exit ends the child without running destructors. A normal return would let its copy of
    // RuntimeDir delete the directory the parent still uses, and would carry on with the remaining
    // tests. The exit code brings the result back.
    _exit(HostSys_CreateNamedMutex("TESTMUTEX", &m) == HostMutexResult::Created ? 0 : 1);
  }
  int status = 0;
  // The parent must wait until the child is really gone, since its lock is freed by the end of the
  // process.
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Succeeds because the lock ends with its owner; a leftover lock file alone does not block the
  // name.
  ASSERT_EQ(HostSys_CreateNamedMutex("TESTMUTEX", &first), HostMutexResult::Created);
  HostSys_ReleaseMutex(first);
}

TEST(HostSystem, MutexInAMissingDirectoryFails) {
  const char* old = getenv("XDG_RUNTIME_DIR");
  std::string saved = old ? old : "";
  setenv("XDG_RUNTIME_DIR", "/nonexistent/tolvar", 1);
  HostMutex* m = nullptr;
  // Failed is kept apart from AlreadyExists, so a caller can tell a lock it could not create from
  // one that somebody else holds.
  EXPECT_EQ(HostSys_CreateNamedMutex("TESTMUTEX", &m), HostMutexResult::Failed);
  EXPECT_EQ(m, nullptr);
  if (old)
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}

// The tick source is a plain function without captures, so the value it returns has to be a
// global.
u32 g_fake = 0;
TEST(HostSystem, TickCountMovesAndCanBeReplaced) {
  u32 a = HostSys_GetTickCount();
  HostSys_Sleep(20);
  u32 b = HostSys_GetTickCount();
  // The lower bound is below the 20 ms asked for, to allow for a coarse clock, and the upper one
  // leaves room for a busy machine. The unsigned difference stays right even if the counter wraps
  // between the two readings.
  EXPECT_GE(b - a, 15u);
  EXPECT_LT(b - a, 2000u);
  HostSys_SetTickSource([] { return g_fake; });
  g_fake = 0xFFFFFFFFu;
  EXPECT_EQ(HostSys_GetTickCount(), 0xFFFFFFFFu);
  // Null brings the real clock back, which must not have fallen behind the earlier reading.
  HostSys_SetTickSource(nullptr);
  EXPECT_GE(HostSys_GetTickCount(), b);
}

TEST(HostSystem, RoundingControl) {
  HostSys_SetRounding(HostRounding::TowardZero);
  EXPECT_EQ(HostSys_GetRounding(), HostRounding::TowardZero);
  // -1.75 tells the modes apart: toward zero gives -1, nearest gives -2. Below, 1.75 does the same
  // for Down, which gives 1 where nearest would give 2.
  EXPECT_EQ(HostSys_ConvertWithCurrentRounding(-1.75), -1);
  EXPECT_EQ(HostSys_ConvertWithCurrentRounding(1.75), 1);
  HostSys_SetRounding(HostRounding::Nearest);
  EXPECT_EQ(HostSys_ConvertWithCurrentRounding(-1.75), -2);
  HostSys_SetRounding(HostRounding::Down);
  EXPECT_EQ(HostSys_ConvertWithCurrentRounding(1.75), 1);
  // The rounding mode outlives this test, so it is put back for the ones that follow.
  HostSys_SetRounding(HostRounding::Nearest);
  EXPECT_EQ(HostSys_GetRounding(), HostRounding::Nearest);
}

std::string HexOf(const u8* bytes, u32 count) {
  std::string s;
  char b[3];
  // The buffer holds two digits and the terminator. The comma expression writes them first and
  // then yields the buffer to append.
  for (u32 i = 0; i < count; ++i) s += (std::snprintf(b, sizeof b, "%02x", bytes[i]), b);
  return s;
}

TEST(HostSystem, Pbkdf2Sha256MatchesTheKnownVectorsAndRefusesBadArguments) {
  const struct {
    u32 iterations;
    const char* digest;
  } cases[] = {
      {1, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
      {2, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
      {4096, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
  };
  const u8 salt[] = {'s', 'a', 'l', 't'};
  for (const auto& c : cases) {
    // Cleared in each round, so a digest left from the round before cannot pass for a new one.
    u8 out[32] = {};
    ASSERT_TRUE(HostSys_Pbkdf2Sha256("password", salt, sizeof salt, c.iterations, out));
    EXPECT_EQ(HexOf(out, 32), c.digest) << c.iterations;
  }
  // One byte more than the longest salt the function takes: 61 bytes are refused and 60 accepted.
  // Zero iterations are refused too.
  u8 big[61] = {}, out[32];
  EXPECT_FALSE(HostSys_Pbkdf2Sha256("password", big, sizeof big, 1, out));
  EXPECT_TRUE(HostSys_Pbkdf2Sha256("password", big, 60, 1, out));
  EXPECT_FALSE(HostSys_Pbkdf2Sha256("password", salt, sizeof salt, 0, out));
}

TEST(HostSystem, RandomBytesFillTheBuffer) {
  u8 a[64] = {}, b[64] = {};
  ASSERT_TRUE(HostSys_GetRandomBytes(a, sizeof a));
  ASSERT_TRUE(HostSys_GetRandomBytes(b, sizeof b));
  // Both buffers start as zeros, so a call that wrote nothing would leave them equal. Two equal
  // runs of 64 random bytes are too unlikely to matter.
  EXPECT_NE(HexOf(a, sizeof a), HexOf(b, sizeof b));
}

TEST(HostSystem, LocalTimeIsPlausible) {
  HostLocalTime t{};
  HostSys_GetLocalTime(&t);
  EXPECT_GE(t.year, 2020);
  // Months count from 1. The zeroed structure fails the year and month checks if the call does not
  // fill it in.
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_LE(t.milliseconds, 999);
}

// ---------------------------------------------------------------------------------------

std::vector<HostMessage> g_seen;
// What RecordingProc answers to the create message; -1 makes the window refuse to be created.
HostResult g_createResult = 0;
HostMinMaxInfo g_limits{};

// Logs each message before handling it, so the log also shows messages that get no special answer.
// Apart from creation and size limits, everything goes on to the default procedure, which the
// close test relies on to destroy the window.
HostResult RecordingProc(HostWindow* w, u32 m, HostWParam wp, HostLParam lp) {
  g_seen.push_back({w, m, wp, lp});
  if (m == HostMsg_Create) return g_createResult;
  if (m == HostMsg_GetMinMaxInfo) {
    auto* info = reinterpret_cast<HostMinMaxInfo*>(lp);
    // The message carries a pointer to the limits in lp, and the procedure answers by changing
    // them in place.
    info->minTrackSize = {100, 100};
    g_limits = *info;
    return 0;
  }
  return HostWindow_DefProc(w, m, wp, lp);
}

class HostWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Overwrites any driver chosen outside, because these tests inject their own events and must
    // not open real windows.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    // Both globals are reset before the window is made, since creation already calls the
    // procedure.
    g_seen.clear();
    g_createResult = 0;
    ASSERT_TRUE(HostWindow_RegisterClass("TestClass", RecordingProc));
    window = HostWindow_Create("TestClass", "Title", HostStyle_Visible | HostStyle_Caption, 10, 20, 640, 480);
    ASSERT_NE(window, nullptr) << SDL_GetError();
  }
  void TearDown() override {
    // The window may be null here, after the test that closes it by itself.
    HostWindow_Destroy(window);
    HostWindow_UnregisterClass("TestClass");
    HostWindow_Shutdown();
  }

  // Pumps and dispatches every queued message; returns what the procedure saw.
  std::vector<HostMessage> Drain() {
    // Drops what was logged during creation, so the result holds just the messages pumped here.
    g_seen.clear();
    HostMessage m;
    while (HostWindow_PeekMessage(&m, true)) {
      // Quit ends the loop and is not dispatched; it is added by hand so the caller can still see
      // it.
      if (m.message == HostMsg_Quit) {
        g_seen.push_back(m);
        break;
      }
      // May queue a character message behind those already waiting, which this same loop then
      // picks up.
      HostWindow_TranslateMessage(&m);
      HostWindow_DispatchMessage(&m);
    }
    return g_seen;
  }

  // Builds an SDL event as the keyboard would. The window id routes it to this window, and the
  // modifiers travel in the event, so no real key state is needed. The key symbol stays unset,
  // leaving the scan code to decide which key it is.
  void Key(SDL_Scancode sc, bool down, u16 mod = 0, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = SDL_GetWindowID(HostWindow_GetSDLWindow(window));
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.scancode = sc;
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
  }

  HostWindow* window = nullptr;
};

TEST_F(HostWindowTest, CreationSendsSizeLimitsThenCreate) {
  ASSERT_GE(g_seen.size(), 2u);
  // The size limits are asked for before the create message, so a procedure must be able to answer
  // them before its own setup has run.
  EXPECT_EQ(g_seen[0].message, HostMsg_GetMinMaxInfo);
  EXPECT_EQ(g_seen[1].message, HostMsg_Create);
  EXPECT_EQ(g_limits.minTrackSize.x, 100);
  EXPECT_STREQ(HostWindow_GetText(window), "Title");
  HostWindow_SetText(window, "Tolvar");
  EXPECT_STREQ(SDL_GetWindowTitle(HostWindow_GetSDLWindow(window)), "Tolvar");
  i32 w = 0, h = 0;
  HostWindow_GetClientSize(window, &w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_GT(HostWindow_GetScreenWidth(), 0);
  EXPECT_GT(HostWindow_GetScreenHeight(), 0);
}

TEST_F(HostWindowTest, CreateRefusedByTheProcedure) {
  g_createResult = -1;
  // Forgets the fixture's window, so the last message is sure to belong to this one.
  g_seen.clear();
  HostWindow* w = HostWindow_Create("TestClass", "x", 0, 0, 0, 64, 64);
  EXPECT_EQ(w, nullptr);
  ASSERT_FALSE(g_seen.empty());
  // A refused window is still torn down through its procedure, so whatever it set up before
  // refusing can be released.
  EXPECT_EQ(g_seen.back().message, HostMsg_Destroy);
  EXPECT_EQ(HostWindow_Create("NoSuchClass", "x", 0, 0, 0, 64, 64), nullptr);
}

TEST_F(HostWindowTest, KeysBecomeKeyMessagesWithScanCodes) {
  Key(SDL_SCANCODE_A, true);
  Key(SDL_SCANCODE_A, false);
  Key(SDL_SCANCODE_RCTRL, true);
  Key(SDL_SCANCODE_HOME, true);
  auto seen = Drain();
  // Four key events give four messages. The letter A brings no character of its own, as printable
  // text arrives through separate SDL text events.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].message, HostMsg_KeyDown);
  EXPECT_EQ(seen[0].wParam, (HostWParam)'A');
  // The scan code sits in bits 16 to 23 of lParam, bit 24 marks an extended key and bit 31 a
  // release.
  EXPECT_EQ((seen[0].lParam >> 16) & 0xFF, 0x1E);
  EXPECT_EQ(seen[1].message, HostMsg_KeyUp);
  EXPECT_NE(seen[1].lParam & (1u << 31), 0);
  // Left and right Control share one key code, so bit 24 is what tells them apart.
  EXPECT_EQ(seen[2].wParam, HostKey_Control);
  EXPECT_EQ((seen[2].lParam >> 16) & 0xFF, 0x1D);
  EXPECT_NE(seen[2].lParam & (1 << 24), 0) << "right Control is an extended key";
  EXPECT_EQ(seen[3].wParam, HostKey_Home);
  EXPECT_EQ((seen[3].lParam >> 16) & 0xFF, 0x47);
}

TEST_F(HostWindowTest, AltAndKeysWithAltAreSystemKeys) {
  Key(SDL_SCANCODE_LALT, true, KMOD_LALT);
  Key(SDL_SCANCODE_F4, true, KMOD_LALT);
  Key(SDL_SCANCODE_F4, false, KMOD_LALT);
  // Sent without a modifier, as Alt is no longer down by then, yet its release must still be a
  // system key.
  Key(SDL_SCANCODE_LALT, false);
  Key(SDL_SCANCODE_F4, true);
  Key(SDL_SCANCODE_F10, true);
  auto seen = Drain();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].message, HostMsg_SysKeyDown);
  EXPECT_EQ(seen[0].wParam, HostKey_Alt);
  EXPECT_EQ(seen[1].message, HostMsg_SysKeyDown);
  EXPECT_EQ(seen[1].wParam, HostKey_F4);
  EXPECT_EQ(seen[2].message, HostMsg_SysKeyUp);
  EXPECT_EQ(seen[3].message, HostMsg_SysKeyUp);
  EXPECT_EQ(seen[3].wParam, HostKey_Alt);
  // The same F4 without Alt is an ordinary key. F10 is a system key even on its own.
  EXPECT_EQ(seen[4].message, HostMsg_KeyDown);
  EXPECT_EQ(seen[5].message, HostMsg_SysKeyDown);
}

TEST_F(HostWindowTest, TranslateAndTextGiveCharacters) {
  Key(SDL_SCANCODE_RETURN, true);
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = SDL_GetWindowID(HostWindow_GetSDLWindow(window));
  // The text is UTF-8, where the two bytes C3 A4 are one character. It must arrive as the single
  // code 0xE4, not as two messages.
  SDL_strlcpy(e.text.text, "a\xC3\xA4", sizeof e.text.text);  // "a", "ä"
  SDL_PushEvent(&e);
  auto seen = Drain();
  std::vector<std::pair<u32, HostWParam>> got;
  for (const HostMessage& m : seen) got.emplace_back(m.message, m.wParam);
  std::vector<std::pair<u32, HostWParam>> want = {
      {HostMsg_KeyDown, HostKey_Return}, {HostMsg_Char, 'a'}, {HostMsg_Char, 0xE4}, {HostMsg_Char, 0x0D}};
  EXPECT_EQ(got, want);
}

TEST_F(HostWindowTest, MouseButtonsAndWheel) {
  const u32 id = SDL_GetWindowID(HostWindow_GetSDLWindow(window));
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.windowID = id;
  e.button.button = SDL_BUTTON_RIGHT;
  e.button.x = 5;
  e.button.y = 7;
  SDL_PushEvent(&e);
  SDL_Event w{};
  w.type = SDL_MOUSEWHEEL;
  w.wheel.windowID = id;
  w.wheel.y = -2;
  SDL_PushEvent(&w);
  auto seen = Drain();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message, HostMsg_RButtonDown);
  // The position is packed into one value, x in the low 16 bits and y above it.
  EXPECT_EQ(seen[0].lParam, 5 | (7 << 16));
  EXPECT_EQ(seen[1].message, HostMsg_MouseWheel);
  // One wheel step counts 120, so -2 steps give -240. The value is signed and sits in the high
  // half of wParam, hence the cast to 16 bits before it is read.
  EXPECT_EQ((i16)(u16)(seen[1].wParam >> 16), -240);
}

TEST_F(HostWindowTest, FocusChangesBecomeActivationMessages) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = SDL_GetWindowID(HostWindow_GetSDLWindow(window));
  e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  SDL_PushEvent(&e);
  auto seen = Drain();
  // One SDL event becomes two messages, first for the window and then for the application, both
  // with 0 for losing the focus.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message, HostMsg_Activate);
  EXPECT_EQ(seen[0].wParam, 0u);
  EXPECT_EQ(seen[1].message, HostMsg_ActivateApp);
  EXPECT_EQ(seen[1].wParam, 0u);
}

TEST_F(HostWindowTest, CloseBoxDestroysAndMessagesToAGoneWindowAreDropped) {
  HostWindow_PostMessage(window, HostMsg_Close, 0, 0);
  HostWindow_PostMessage(window, HostMsg_Char, 'x', 0);  // behind the close: dropped
  auto seen = Drain();
  // The default procedure answers the close by destroying the window, and the character queued
  // behind it never reaches the procedure.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message, HostMsg_Close);
  EXPECT_EQ(seen[1].message, HostMsg_Destroy);
  EXPECT_FALSE(HostWindow_IsWindow(window));
  EXPECT_FALSE(HostWindow_PostMessage(window, HostMsg_Char, 'y', 0));
  // Posting to a destroyed window reports false and sending returns 0, so a stale handle does no
  // harm in either call.
  EXPECT_EQ(HostWindow_SendMessage(window, HostMsg_Char, 'y', 0), 0);
  HostWindow_Destroy(window);  // harmless
  // Leaves TearDown nothing to destroy.
  window = nullptr;
}

TEST_F(HostWindowTest, QuitComesAfterTheOtherMessages) {
  HostWindow_PostQuitMessage(3);
  // Posted after the quit but delivered before it: the quit waits until the queue has no other
  // message.
  HostWindow_PostMessage(window, HostMsg_Char, 'q', 0);
  HostMessage m;
  // Peeking with false leaves the message in place, so GetMessage returns the same one next.
  ASSERT_TRUE(HostWindow_PeekMessage(&m, false));
  EXPECT_EQ(m.message, HostMsg_Char);
  ASSERT_TRUE(HostWindow_GetMessage(&m));
  EXPECT_EQ(m.message, HostMsg_Char);
  // False is the signal to leave a message loop. The quit is still handed over, with the exit code
  // in wParam, and is used up by this call.
  EXPECT_FALSE(HostWindow_GetMessage(&m));
  EXPECT_EQ(m.message, HostMsg_Quit);
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_FALSE(HostWindow_PeekMessage(&m, false));
}

TEST_F(HostWindowTest, QueueFullRefusesPosts) {
  int posted = 0;
  while (HostWindow_PostMessage(window, HostMsg_Char, 'z', 0) && posted < 100000) ++posted;
  // A full queue refuses the post instead of dropping older messages. The limit of 100000 in the
  // loop just keeps the test finite if nothing is ever refused.
  EXPECT_EQ(posted, 4096);
  HostWindow_ClearQueue();
  EXPECT_TRUE(HostWindow_PostMessage(window, HostMsg_Char, 'z', 0));
  HostWindow_ClearQueue();
}

TEST_F(HostWindowTest, CursorCounter) {
  // The call returns the new counter, which starts at 0. Hides and shows have to be balanced, and
  // this test ends at 0 again.
  EXPECT_EQ(HostWindow_ShowCursor(false), -1);
  EXPECT_EQ(HostWindow_ShowCursor(true), 0);
  EXPECT_EQ(HostWindow_ShowCursor(true), 1);
  EXPECT_EQ(HostWindow_ShowCursor(false), 0);
}

// The windowed display raises the counter to shown; the system's pointer must still not appear
// over the game, which draws its own.
TEST_F(HostWindowTest, SystemPointerHiddenOverTheGame) {
  // SDL_QUERY reads the pointer state without changing it.
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
  // Takes the counter through 1, 2, 1 and 2, all values that would count as shown.
  for (bool show : {true, true, false, true}) {
    HostWindow_ShowCursor(show);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
  }
  // Making another window must not turn the pointer back on either.
  HostWindow* second = HostWindow_Create("TestClass", "Second", HostStyle_Caption, 0, 0, 320, 240);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
  HostWindow_Destroy(second);
}

TEST_F(HostWindowTest, NoBoxWithoutADisplay) {
  EXPECT_FALSE(HostWindow_HasDisplay());
  // Without a display the box text goes to the error stream with a line break added and the title
  // left out. Capture starts before the call, as the text is written at once.
  testing::internal::CaptureStderr();
  HostWindow_MessageBox(window, "Some text.", "Title", HostBox_IconError);  // does not wait
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Some text.\n");
}

}  // namespace
