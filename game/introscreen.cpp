/*
 * Plays a list of movies from a task that holds at most one open movie at a time.
 * IntroScreen_Start picks the list and creates the task, OnCreate opens the first movie, and OnRun
 * updates it each tick, moving on when it ends. While a movie is being opened, the player calls
 * back IntroScreen_LoadSubtitles, whose script functions hand fonts and texts to that movie.
 * IntroScreen_DefineType must come before IntroScreen_Start, because it sets both the task type
 * and the INTROSCREEN: alias the lists use.
 */
#include "game/introscreen.h"

#include "core/error.h"
#include "core/file.h"
#include "core/resource.h"
#include "core/script/scriptfile.h"
#include "core/script/symbols.h"
#include "engine_objects/sound/soundsys.h"
#include "game/game.h"
#include "game/options/gameoptions.h"
#include "platform/display/display.h"
#include "platform/input/keyboard.h"
#include "platform/movie/movie.h"
#include "platform/settings.h"

namespace {

constexpr const char* kTexts = "LANGUAGE:movies.res";
constexpr const char* kFolder = "LOCAL:screens/intro/";
constexpr u32 kScriptTextSize = 1024;
constexpr u8 kEscape = 1;

// The two intro lists differ only in their last movie; IntroScreen_Start relies on both having
// four entries.
const char* const kIntroUS[] = {"INTROSCREEN:quorvane.avi", "INTROSCREEN:skarnveld.avi", "INTROSCREEN:ostrevo.avi",
                                "INTROSCREEN:intro_us.avi"};
const char* const kIntroEU[] = {"INTROSCREEN:quorvane.avi", "INTROSCREEN:skarnveld.avi", "INTROSCREEN:ostrevo.avi",
                                "INTROSCREEN:intro_eu.avi"};
const char* const kOutro[] = {"INTROSCREEN:outro.avi"};

u16 g_type = kQTaskTypeUndefined;

// The user data is the movie given at registration, so the font goes to the movie now being
// opened. Argument 0 is the font's number, which later texts name in their own argument 0.
ScriptValue* Script_RegisterFont(ScriptValue* out, ScriptUserData movie, const ScriptArgs* args) {
  char path[kScriptTextSize];
  Script_GetStringArg(args, 1, path, sizeof path);
  Movie_SetSubtitleFont(reinterpret_cast<Movie*>(movie), Script_GetIntArg(args, 0), path);
  // The number returned equals the argument count the function is registered with, here 2 and 14
  // for the text function.
  ScriptValue_SetInt(out, 2);
  ScriptValue_SetString(out, "");
  return out;
}

ScriptValue* Script_RegisterText(ScriptValue* out, ScriptUserData movie, const ScriptArgs* args) {
  char key[kScriptTextSize];
  // Cleared first, so a field that no argument fills stays zero.
  MovieSubtitleDesc d{};
  d.font = Script_GetIntArg(args, 0);
  d.text = Script_GetStringArg(args, 1, key, sizeof key);
  d.x = Script_GetIntArg(args, 2);
  d.y = Script_GetIntArg(args, 3);
  d.red = f32(Script_GetRealArg(args, 4));
  d.green = f32(Script_GetRealArg(args, 5));
  d.blue = f32(Script_GetRealArg(args, 6));
  d.centred = u8(Script_GetIntArg(args, 7));
  d.start = f32(Script_GetRealArg(args, 8));
  d.display = f32(Script_GetRealArg(args, 9));
  d.fadeIn = Script_GetIntArg(args, 10);
  d.fadeInTime = f32(Script_GetRealArg(args, 11));
  d.fadeOut = Script_GetIntArg(args, 12);
  d.fadeOutTime = f32(Script_GetRealArg(args, 13));
  Movie_AddSubtitle(reinterpret_cast<Movie*>(movie), &d);
  ScriptValue_SetInt(out, 14);
  ScriptValue_SetString(out, "");
  return out;
}

// An index outside the list gives null, which also covers an empty list: with count 0 even index 0
// opens nothing.
Movie* PlayAt(IntroScreenTask* s, i32 index) {
  return (index >= 0 && index < s->count) ? Movie_Play(s->list[index], IntroScreen_LoadSubtitles) : nullptr;
}

void OnCreate(QTask* task, void* param) {
  auto* s = QTask_As<IntroScreenTask>(task);
  const auto* p = static_cast<const IntroScreenParam*>(param);
  s->movie = nullptr;
  s->texts = nullptr;
  // The texts are loaded before the first movie is opened and held until OnDelete. A missing file
  // leaves null, and the movies still play.
  s->texts = Resource_Exists(kTexts) ? Resource_Load(kTexts, nullptr) : nullptr;
  if (const PlayerProfile* profile = Config_GetActiveProfile())
    Display_SetDeviceNames(profile->deviceName, profile->deviceDescription);
  // Without a parameter the list is empty and does not repeat, so the first OnRun asks for the
  // main menu and deletes the task.
  s->count = p ? p->count : 0;
  s->list = p ? p->list : nullptr;
  s->repeating = p ? p->repeating : 0;
  s->movie = PlayAt(s, 0);
  s->next = 1;
}

void OnRun(QTask* task, void*) {
  auto* s = QTask_As<IntroScreenTask>(task);
  // A null movie counts as ended and is never passed to Movie_Update. A first movie that did not
  // open therefore leads on to the second.
  const bool ended = !s->movie || !Movie_Update(s->movie);
  // The high bit of a key's state means it is held down. This branch opens no further movie, so
  // the null movie ends the whole list below, even a repeating one.
  if (Keyboard_GetState().key[kEscape] & 0x80) {
    if (s->movie) Movie_Close(s->movie);
    s->movie = nullptr;
  } else if (ended) {
    if (s->movie) Movie_Close(s->movie);
    s->movie = nullptr;
    // With four movies, next goes 1, 2, 3, 4 as they are opened. At 4 the list is done, and only a
    // repeating one starts again at 0, with next back at 1.
    if (s->next < s->count) {
      s->movie = PlayAt(s, s->next);
      ++s->next;
    } else if (s->repeating) {
      s->movie = PlayAt(s, 0);
      s->next = 1;
    }
  }
  // Reached with null after Escape, at the end of a list that does not repeat, or when the movie
  // just requested did not open. The request is posted before the deletion, and the task is not
  // touched after it.
  if (!s->movie) {
    const GameFlowFunctions* flow = Game_GetFlowFunctions();
    if (flow && flow->postRequest) flow->postRequest(kGameRequestMainMenu);
    QTask_Delete(task);
  }
}

void OnDelete(QTask* task, void*) {
  auto* s = QTask_As<IntroScreenTask>(task);
  if (s->texts) Resource_Flush(s->texts);
  s->texts = nullptr;
  if (s->movie) Movie_Close(s->movie);
  s->movie = nullptr;
}

}  // namespace

// The two script functions exist only while this movie's script runs, since their context is the
// movie pointer and must not outlive it. The result is true even when the script is absent or
// fails to load.
bool IntroScreen_LoadSubtitles(Movie* movie, const char* scriptFile) {
  const ScriptUserData context = reinterpret_cast<ScriptUserData>(movie);
  Script_RegisterFunction("MovieSubtitle_RegisterFont", Script_RegisterFont, context, 2);
  Script_RegisterFunction("MovieSubtitle_RegisterText", Script_RegisterText, context, 14);
  // A movie without a subtitle script simply has none.
  if (FS_Exists(scriptFile) || Resource_Exists(scriptFile)) {
    if (ScriptRecord* script = Script_Load(scriptFile)) {
      Script_Run(script);
      Script_Unload(script);
    }
  }
  Script_UnregisterSymbol("MovieSubtitle_RegisterFont");
  Script_UnregisterSymbol("MovieSubtitle_RegisterText");
  return true;
}

// The alias is set here for all later starts, and IntroScreen_Shutdown undoes the sounds, the type
// and the alias.
void IntroScreen_DefineType() {
  g_type = QTaskType_Define("IntroScreen", sizeof(IntroScreenTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, OnCreate);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, OnRun);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, OnDelete);
  FS_SetAlias("INTROSCREEN:", kFolder);
  SoundFiles_Load(kFolder);
}

void IntroScreen_Shutdown() {
  SoundFiles_Unload(kFolder);
  QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
  FS_RemoveAlias("INTROSCREEN:");
}

u16 IntroScreen_GetTypeId() { return g_type; }

// The lists are static, so the pointer OnCreate keeps stays valid after the local parameter is
// gone.
void IntroScreen_Start(QTask* screen, u32 mode, u32 repeat) {
  IntroScreenParam p{};
  if (mode == 0) {
    p.list = App_IsCountryUSA() ? kIntroUS : kIntroEU;
    p.count = 4;
  } else if (mode == 1) {
    p.list = kOutro;
    p.count = 1;
  } else {
    Sys_Fatal("Invalid introscreen mode");
  }
  // Reduced to 0 or 1 because the field is one byte: a repeat of 256 stored directly would become
  // 0.
  p.repeating = repeat ? 1 : 0;
  QTask_New(screen, g_type, &p);
}
