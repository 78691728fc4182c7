/*
 * Runs the map computer as a task under its carrier and keeps the resources it is drawn with.
 * Create takes over the screen and holds off the rain, Tick keeps the device in front of the eye,
 * and Delete undoes the takeover. They share g_computer: the open device, the map switch, the held
 * rain state, the resource record and the carrier's functions. Computer_Init must run before
 * Computer_New, and the map switch must be set before it too, since Create reads it once.
 * Resources are loaded and freed apart from the device's life.
 */
#include "game/computer/computer.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/error.h"
#include "core/file.h"
#include "core/memory.h"
#include "core/resource.h"
#include "game/computer/computermap.h"
#include "game/computer/computermenu.h"
#include "game/game.h"
#include "game/options/gameoptions.h"
#include "game/shell/gamescreen.h"
#include "render/effects/rain.h"
#include "render/screen/screen.h"
#include "render/screen/terradraw.h"
#include "world/models/virmodel.h"
#include "world/world.h"

namespace {

// World units: 532.48 / 0.13 and 40.96 / 0.01 both give 4096 to the metre.
constexpr f64 kEyeForward = 532.48;  // 0.13 m along the eye's second axis
constexpr f64 kEyeDown = 40.96;      // 0.01 m against its third

struct Module {
  u16 type = kQTaskTypeUndefined;
  ComputerTask* current = nullptr;
  u8 mapEnabled = 0;
  // The state Delete gives back to the rain; Computer_SwitchRain may change it while the device is
  // open.
  u8 savedRain = 0;
  ComputerResources resources{};
  // Says that there may be something to free, not that a load ran to its end.
  bool loaded = false;
  ComputerCarrierFunctions carrier{};
};
Module g_computer;

// The highlights are chosen by these names, the sprite files' own.
constexpr const char* kHighlightNames[kComputerHighlights] = {
    "COMPUTER:h_player.spr", "COMPUTER:h_guard.spr",     "COMPUTER:h_camera.spr", "COMPUTER:h_computer.spr",
    "COMPUTER:h_cabinet.spr", "COMPUTER:h_mine.spr",     "COMPUTER:h_0.spr",      "COMPUTER:h_1.spr",
    "COMPUTER:h_2.spr",       "COMPUTER:h_3.spr",        "COMPUTER:h_4.spr",      "COMPUTER:h_5.spr",
    "COMPUTER:h_6.spr",       "COMPUTER:h_7.spr",        "COMPUTER:h_8.spr",      "COMPUTER:h_9.spr",
    "COMPUTER:h_sentrygun.spr", "COMPUTER:h_scamera1.spr", "COMPUTER:h_scamera2.spr"};

// The pointers are to string literals, so a reset of the record loses nothing and the names can be
// refilled at will.
void SetHighlightNames(ComputerResources& r) {
  for (int i = 0; i < kComputerHighlights; ++i) r.highlightNames[i] = kHighlightNames[i];
}

ComputerTask* Self(QTask* t) { return QTask_As<ComputerTask>(t); }

// Null without a game or without its viewport; callers then leave the game's view alone.
ViewportQTask* GameViewport() {
  GameTask* game = Game_GetGame();
  QTask* v = game ? GameScreen_GetViewport(game->gameScreen) : nullptr;
  return v ? QTask_As<ViewportQTask>(v) : nullptr;
}

// Draw list 1 is not touched: Create puts the device on it, so the device still shows in the
// game's view when the world and lists -1 and 0 are off. Passing false turns all three on,
// whatever they were before.
void SetGameViewShowsDevice(bool deviceOnly) {
  if (ViewportQTask* v = GameViewport()) {
    ViewportQTask_SetDrawWorld(v, deviceOnly ? 0 : 1);
    ViewportQTask_SetDrawListEnabled(v, -1, !deviceOnly);
    ViewportQTask_SetDrawListEnabled(v, 0, !deviceOnly);
  }
}

void Create(QTask* task, void*) {
  ComputerTask* c = Self(task);
  RigidDynCubeObj_Create(task, nullptr);
  // Delete tests this pointer, so it must be null when there is no game world and the transform
  // below is skipped.
  c->rigid.world = nullptr;
  c->rigid.model = nullptr;
  Mat3_Identity(c->rigid.orientation);
  // Set early, so that Computer_GetCurrent and Computer_GetViewport already answer for this device
  // when the page is created at the end.
  g_computer.current = c;
  Mat3_Identity(c->eyeOrientation);
  c->eyePosition = {};
  c->viewport = nullptr;
  GameTask* game = Game_GetGame();
  if (World* world = game ? game->world : nullptr) {
    // With the map off the device gets no model, and page 2 opens below instead of page 1.
    RigidDynCubeObj_InitTransform(world, task, g_computer.mapEnabled ? VirModel_Find("mapcomputer") : nullptr);
    World_AddToDrawList(world, &c->rigid.dyn, 1);
  }
  // The view gets a first submission, at the origin with no rotation, before the viewport is
  // created on it.
  QObj_ResetView(&c->view);
  const Vec3d origin{};
  Mat3 identity;
  Mat3_Identity(identity);
  QObj_SubmitView(&c->view, &origin, &identity, 1.0f, 1.0f, 300.0f, i32(Screen_GetFrameCount()), task, 0, 0);
  if (game && game->gameScreen) {
    c->viewport = ViewportQTask_Create(game->gameScreen, 0, 0, 1, 1, &c->view, 1.0f);
    if (ViewportQTask* gv = GameViewport()) QTask_MoveBefore(&c->viewport->header, &gv->header);
    TerraDraw_Create(&c->viewport->header, game->world);
    // List 1 is off here as well, so the device is not drawn a second time inside its own
    // viewport.
    ViewportQTask_SetDrawListEnabled(c->viewport, 0, false);
    ViewportQTask_SetDrawListEnabled(c->viewport, 1, false);
    ViewportQTask_SetDrawWorld(c->viewport, 0);
    ViewportQTask_SetFog(c->viewport, 0);
  }
  Rain* rain = Rain_GetCurrent();
  // Read before the rain is switched off; the other way round, Delete would give back 0. Without a
  // rain 0 is kept.
  g_computer.savedRain = rain ? rain->active : 0;
  if (rain) Rain_SetActive(rain, 0);
  SetGameViewShowsDevice(true);
  ComputerMap_ResetZoom();
  ComputerMap_SetPlayer(task->parent);
  ComputerMenu_CreatePage(g_computer.mapEnabled ? 1 : 2);
}

// Without a getEye function or a parent the eye stays as last set, at first the origin with
// identity axes.
void Tick(QTask* task, void*) {
  ComputerTask* c = Self(task);
  if (g_computer.carrier.getEye && task->parent) g_computer.carrier.getEye(task->parent, &c->eyePosition, &c->eyeOrientation);
  const Mat3& e = c->eyeOrientation;
  Vec3d& p = c->rigid.dyn.qobj.position;
  // Columns 1 and 2 of the eye matrix are its second and third axes. With an identity eye at the
  // origin the device sits at (0, 532.48, -40.96).
  p.x = c->eyePosition.x + kEyeForward * e.m[0][1] - kEyeDown * e.m[0][2];
  p.y = c->eyePosition.y + kEyeForward * e.m[1][1] - kEyeDown * e.m[1][2];
  p.z = c->eyePosition.z + kEyeForward * e.m[2][1] - kEyeDown * e.m[2][2];
  // The model is turned a quarter turn about X from the eye's axes.
  Mat3_RotateX(c->rigid.orientation, e, f32(kMathPi / 2));
  c->rigid.orientation.counter = e.counter + 1;
}

void Delete(QTask* task, void*) {
  ComputerTask* c = Self(task);
  if (c->rigid.world) World_RemoveFromDrawList(c->rigid.world, &c->rigid.dyn, 1);
  // Another device may have become current since; its pointer must survive this one's end.
  if (g_computer.current == c) g_computer.current = nullptr;
  if (ComputerMenu* menu = ComputerMenu_GetCurrent()) QTask_Delete(&menu->header);
  if (c->viewport) QTask_Delete(&c->viewport->header);
  c->viewport = nullptr;
  SetGameViewShowsDevice(false);
  // Comes after current is cleared, from when Computer_SwitchRain acts on the rain directly again.
  if (Rain* rain = Rain_GetCurrent()) Rain_SetActive(rain, g_computer.savedRain);
}

}  // namespace

// There is one saved state, so only the current rain can be deferred. Delete later applies the
// value stored here.
void Computer_SwitchRain(Rain* rain, u8 on) {
  if (!rain) return;
  if (g_computer.current && rain == Rain_GetCurrent())
    g_computer.savedRain = on;
  else
    Rain_SetActive(rain, on);
}

namespace {

// Answers the shot, sight and collision trace filters with 0 for the device; a missing answer byte
// is tolerated.
void AnswerNo(QTask*, void* param) {
  if (param) *static_cast<u8*>(param) = 0;
}

}  // namespace

// The struct is copied, so the caller's may go away. Null clears every function, and the callers
// here test each one before use.
void Computer_SetCarrierFunctions(const ComputerCarrierFunctions* functions) {
  g_computer.carrier = functions ? *functions : ComputerCarrierFunctions{};
}
const ComputerCarrierFunctions* Computer_GetCarrierFunctions() { return &g_computer.carrier; }

// The type derives from RigidDynCubeObj, whose type must be defined by then.
void Computer_Init() {
  u16 t = g_computer.type = QTaskType_Define("Computer", sizeof(ComputerTask), RigidDynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(t, QTaskEvent_Create, Create);
  QTaskType_SetHandler(t, QTaskEvent_Run, Tick);
  QTaskType_SetHandler(t, QTaskEvent_Delete, Delete);
  for (int e : {GameEvent_ShotTraceFilter(), GameEvent_SightTraceFilter(), GameEvent_CollisionTraceFilter()})
    QTaskType_SetHandlerIfAllocated(t, e, AnswerNo);
  g_computer.current = nullptr;
}

// Forgets an open device without deleting it and leaves the resources loaded, so both are to be
// dealt with beforehand.
void Computer_Shutdown() {
  if (g_computer.type != kQTaskTypeUndefined) QTaskType_Undefine(g_computer.type);
  g_computer.type = kQTaskTypeUndefined;
  g_computer.current = nullptr;
}

u16 Computer_GetTypeId() { return g_computer.type; }

// The carrier becomes the parent, through which Create, Tick and Computer_GetMotion reach it.
ComputerTask* Computer_New(QTask* carrier) { return Self(QTask_New(carrier, g_computer.type, nullptr)); }

void Computer_DeleteCurrent() {
  if (g_computer.current) QTask_Delete(&g_computer.current->rigid.dyn.qobj.task);
}

QTask* Computer_GetCurrent() { return g_computer.current ? &g_computer.current->rigid.dyn.qobj.task : nullptr; }
ViewportQTask* Computer_GetViewport() { return g_computer.current ? g_computer.current->viewport : nullptr; }
ViewRecord* Computer_GetView() { return g_computer.current ? &g_computer.current->view : nullptr; }
void Computer_SetMapEnabled(u8 on) { g_computer.mapEnabled = on ? 1 : 0; }
u8 Computer_IsMapEnabled() { return g_computer.mapEnabled; }

void Computer_GetMotion(f32* dx, f32* dy) {
  *dx = *dy = 0.0f;
  QTask* c = Computer_GetCurrent();
  if (c && c->parent && g_computer.carrier.getMotion) g_computer.carrier.getMotion(c->parent, dx, dy);
}

// True when the word is non-zero, although the field's name reads the other way.
bool Computer_IsMouseInverted() {
  const PlayerProfile* p = Config_GetActiveProfile();
  return p && p->mouseNotInverted != 0;
}

// ---- Resources ----

void Computer_LoadResources() {
  // A second load frees the first set, since the record is overwritten just below.
  if (g_computer.loaded) Computer_FreeResources();
  ComputerResources& r = g_computer.resources;
  r = ComputerResources{};
  // Marked loaded before the first file: a file refused on the way leaves what was loaded
  // before it to Computer_FreeResources.
  g_computer.loaded = true;
  r.deviceResources = Resource_Load("COMPUTER:computer.res", nullptr);
  r.texts = Resource_Load("LANGUAGE:computer.res", nullptr);
  r.objectiveTexts = Resource_Load("LANGUAGE:objectives.res", nullptr);
  r.font1 = Sprite_Create("LOCAL:computer/font1.fnt");
  r.font3 = Sprite_Create("LOCAL:computer/font3.fnt");
  r.font4 = Sprite_Create("LOCAL:computer/font4.fnt");
  char name[64];
  Sprite_Load(&r.pointer, "COMPUTER:pointer.spr");
  const struct {
    const char* stem;
    Sprite* sprites;
  } sets[] = {{"arrow1", r.arrows[0]}, {"arrow2", r.arrows[1]}, {"arrow3", r.arrows[2]},
              {"arrow4", r.arrows[3]}, {"arrowup", r.arrowUp},  {"arrowdown", r.arrowDown},
              {"plus", r.plus},        {"minus", r.minus},      {"sphere", r.sphere}};
  // Each stem names three files, numbered from 1: "arrow1" loads COMPUTER:arrow1_1.spr to
  // COMPUTER:arrow1_3.spr into r.arrows[0][0..2]. The longest name has 24 characters, well inside
  // the buffer.
  for (const auto& s : sets)
    for (int i = 0; i < 3; ++i) {
      std::snprintf(name, sizeof name, "COMPUTER:%s_%d.spr", s.stem, i + 1);
      Sprite_Load(&s.sprites[i], name);
    }
  for (int i = 0; i < 2; ++i) {
    std::snprintf(name, sizeof name, "COMPUTER:objective_%d.spr", i + 1);
    Sprite_Load(&r.objectives[i], name);
  }
  for (int i = 0; i < kComputerHighlights; ++i) Sprite_Load(&r.highlights[i], kHighlightNames[i]);
  // The reset above cleared the names. If a file is refused before this point,
  // Computer_GetResources fills them in on demand.
  SetHighlightNames(r);
}

// Must cope with a load that stopped half way, hence the tests on the fonts and resource files.
void Computer_FreeResources() {
  if (!g_computer.loaded) return;
  ComputerResources& r = g_computer.resources;
  for (Sprite** f : {&r.font1, &r.font3, &r.font4}) {
    if (*f) Sprite_Destroy(*f);
    *f = nullptr;
  }
  Sprite_Unload(&r.pointer);
  for (auto& set : r.arrows)
    for (Sprite& s : set) Sprite_Unload(&s);
  for (Sprite* set : {r.arrowUp, r.arrowDown, r.plus, r.minus, r.sphere})
    for (int i = 0; i < 3; ++i) Sprite_Unload(&set[i]);
  for (Sprite& s : r.objectives) Sprite_Unload(&s);
  for (Sprite& s : r.highlights) Sprite_Unload(&s);
  // Unloaded by name, so this list must match the three Resource_Load calls.
  for (const char* n : {"COMPUTER:computer.res", "LANGUAGE:computer.res", "LANGUAGE:objectives.res"})
    if (Resource_IsLoaded(n)) Resource_Unload(n);
  // The sprites live inside the record, so pointers to them stay valid but now find no frames.
  r = ComputerResources{};
  SetHighlightNames(r);  // the names stay: the highlights' parameter choices list them
  g_computer.loaded = false;
}

ComputerResources* Computer_GetResources() {
  ComputerResources& r = g_computer.resources;
  // Before the first load the names are still null; the sprites stay empty until then.
  if (!r.highlightNames[0]) SetHighlightNames(r);
  return &r;
}

// Compares the whole name, case included. Names and sprites share an index, so the two arrays must
// keep the same order. A null name matches nothing.
Sprite* Computer_FindHighlightSprite(const char* name) {
  ComputerResources* r = Computer_GetResources();
  for (int i = 0; i < kComputerHighlights; ++i)
    if (r->highlightNames[i] && name && std::strcmp(r->highlightNames[i], name) == 0)
      return r->highlights[i].frames ? &r->highlights[i] : nullptr;
  return nullptr;
}
