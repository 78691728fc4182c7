/*
 * Runs the map page: a camera above the mission area, steered by buttons, clicks, the wheel or a
 * followed object. Each tick lets the child tasks run, turns pointer input into zooms and picks,
 * sets the camera height from the ground below, holds the camera inside the level's limit and then
 * submits the view. Camera position, zoom level and limit sit in g_map and outlast a page; lens,
 * click timers, noise and object handles belong to the page. ComputerMap_Init must have defined
 * the type before a page is made.
 */
#include "game/computer/computermap.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/random.h"
#include "core/script/symbols.h"
#include "core/tasklist.h"
#include "game/computer/computer.h"
#include "game/computer/computeritems.h"
#include "game/computer/computermenu.h"
#include "game/computer/computerstartup.h"
#include "game/computer/markers.h"
#include "game/game.h"
#include "game/menu/menuwindow.h"
#include "platform/display/display.h"
#include "platform/input/mouse.h"
#include "render/effects/camerafilter.h"
#include "render/screen/screen.h"
#include "world/trace.h"
#include "world/rigiddyncubeobj.h"

namespace {

// Half view angles in radians, 45, 18.75, 8 and 0.55 degrees: a higher zoom level shows less
// ground.
constexpr f32 kZoomAngles[kComputerZoomLevels] = {0.7853982f, 0.3272492f, 0.1396263f, 0.0095993f};
constexpr f64 kPanStep = 27306.666;           // 20/3 m per tick at lens 1
constexpr f64 kSphereScale = 409600.0;        // a channel value of 1.0 is 100 m
constexpr f64 kGroundTrace = -1843200.0;      // 450 m down
constexpr f64 kPickLength = 4096000.0;        // 1000 m
constexpr f64 kNearSquared = 167772160.0;     // lens x (10 m)^2
constexpr i32 kDoubleClickTicks = 13;
constexpr f32 kStartupDepth = 532.48f;
constexpr u32 kTerrainOnly = 0x80000000u;
constexpr u8 kNoFilterEvent = 255;

// player is a plain pointer that the next Create uses once and clears, so the task must still
// exist at that moment. current and limit are cleared by the Delete handlers.
struct Module {
  u16 type = kQTaskTypeUndefined;
  u16 limitType = kQTaskTypeUndefined;
  int trackableEvent = -1;
  ParamList* limitParams = nullptr;
  ComputerMap* current = nullptr;
  Vec3d camera{};
  QTask* player = nullptr;
  i16 zoom = 0;
  DefineComputerLimit* limit = nullptr;
  ComputerLimit activeLimit{};
};
Module g_map;

ComputerMap* Self(QTask* t) { return QTask_As<ComputerMap>(t); }

i32 Zoom() { return std::clamp<i32>(g_map.zoom, 0, kComputerZoomLevels - 1); }

void PlaySound(const char* name) {
  SoundParams p{};
  SoundParams_Reset(&p);
  p.volume = 1.0f;
  p.pitch = 1.0f;
  p.pan = 0.0f;
  SoundSys_PlayByName(name, 1, &p);
}

f32 RandomFloat() {
  RandState* r = Game_GetRandom();
  return r ? f32(Rand_Float(*r)) : 0.0f;
}
i32 RandomInt(u32 n) {
  RandState* r = Game_GetRandom();
  return r ? i32(Rand_Int(*r, n)) : 0;
}

void SubmitView(ComputerMap* m) {
  if (ViewRecord* view = Computer_GetView())
    QObj_SubmitView(view, &g_map.camera, &m->orientation, m->lens, 1.0f, 300.0f, i32(Screen_GetFrameCount()),
                    &m->header, 0, 0);
}

void StopFollowing(ComputerMap* m) {
  if (m->tracked) QTaskHandle_Release(m->tracked);
  m->tracked = nullptr;
}

// Steps from the clamped level and refuses to leave the range, so callers can skip their zoom
// effects at either end: from level 3 a step of 1 returns false and stores nothing. The view keeps
// its old lens until a caller passes the new one to ComputerMap_SetLens.
bool ZoomBy(i32 step) {
  const i32 z = Zoom();
  if (z + step < 0 || z + step >= kComputerZoomLevels) return false;
  g_map.zoom = i16(z + step);
  return true;
}

// Brings the markers in by stages as the startup lines end. Each mask holds all the bits of the
// one before: 0x04, then 0x15, then 0x1F.
void LineEnded(QTask* owner, i32 line) {
  static constexpr u32 kFilters[] = {0x04, 0x15, 0x1F};
  ComputerMap* m = Self(owner);
  if (line >= 0 && line < 3 && m->markerDrawer) ComputerObject_SetFilter(m->markerDrawer, kFilters[line]);
}

// Pan buttons and the sphere act on every call while the mouse button is held. The zoom buttons
// compare on with previousOn, so one press gives one step.
void ButtonHandler(MenuItem* item, const MenuItemInput* input) {
  if (input->targetId != item->id) return;
  ComputerMap* m = g_map.current;
  if (!m) return;
  // The cast holds because the MenuItem is the first member of ComputerButtonItem; this handler
  // must not be given to another kind of item.
  auto* b = reinterpret_cast<ComputerButtonItem*>(item);
  const u32 held = ComputerMenu_GetButtons() & kComputerButtonFirst;
  b->previousOn = b->on;
  b->on = held ? 1 : 0;
  f64 dx = 0, dy = 0;
  if (held) {
    switch (item->id) {
      // Panning ends the following first, otherwise HandlePointer would centre the camera on the
      // tracked object again and undo the move.
      case 3: StopFollowing(m), dy = kPanStep; break;
      case 4: StopFollowing(m), dy = -kPanStep; break;
      case 5: StopFollowing(m), dx = -kPanStep; break;
      case 6: StopFollowing(m), dx = kPanStep; break;
      case 7:
      case 8:
        if (!b->previousOn) {
          if (ZoomBy(item->id == 7 ? 1 : -1)) {
            // Clearing the filter before the startup restarts lets LineEnded build the markers up
            // again from none.
            if (m->markerDrawer) ComputerObject_SetFilter(m->markerDrawer, 0);
            if (m->startup) ComputerStartup_Start(m->startup);
          }
          PlaySound("mapcomp_01");
        }
        break;
      default: break;
    }
  }
  // Runs for each button id, so a zoom level written by a script is also picked up here. An
  // unchanged lens returns early, without noise or sound.
  ComputerMap_SetLens(m, ComputerMap_GetZoomLens(Zoom()));
  if (item->id == 9) {
    ComputerMenu* menu = ComputerMenu_GetCurrent();
    if (held) {
      // Freezing the menu stops its pointer, so the same mouse motion moves the map alone while
      // the pointer stays on the sphere. Letting go over the sphere unfreezes it.
      if (menu) menu->frozen = 1;
      StopFollowing(m);
      f32 mx, my;
      Computer_GetMotion(&mx, &my);
      dx = mx * kSphereScale;
      dy = my * kSphereScale;
      // The test is the reverse of the one in the menu's tick, because world y grows towards the
      // top of the page while pointer y grows downwards.
      if (!Computer_IsMouseInverted()) dy = -dy;
    } else if (menu) {
      menu->frozen = 0;
    }
  }
  // The power of 0.7 slows panning less than the view narrows, so close zooms still move briskly.
  // At lens 1 an arrow moves 6.67 m per call; at lens 0.0096 the factor is about 0.039, giving
  // 0.26 m.
  const f64 scale = std::pow(f64(m->lens), 0.7);
  g_map.camera.x += dx * scale;
  g_map.camera.y += dy * scale;
}

// Item ids are one less than the pages they open. The request is merely stored, so the page is not
// deleted while its own item's handler is running.
void TextHandler(MenuItem*, const MenuItemInput* input) {
  if (!(ComputerMenu_GetNewButtons() & kComputerButtonFirst)) return;
  if (input->targetId == 1) ComputerMenu_RequestPage(2);
  if (input->targetId == 2) ComputerMenu_RequestPage(3);
}

void Create(QTask* task, void*) {
  ComputerMap* m = Self(task);
  g_map.current = m;
  // Rotations by -90 degrees about x, written exactly: a float cosine of -pi/2 would shift the
  // camera 4 cm off the point it centres on.
  m->baseOrientation = Mat3{{{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}, 0};
  // The third column is the view direction, straight down; the second makes screen down point to
  // negative y, so positive y is at the top of the page.
  m->orientation = Mat3{{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, 1};
  m->tracked = nullptr;
  m->selectedCamera = nullptr;
  m->markerDrawer = nullptr;
  m->startup = nullptr;
  if (g_map.player) {
    ComputerMap_CentreOn(m, g_map.player);
    g_map.player = nullptr;
  }
  // Set directly and not through ComputerMap_SetLens, which would compare with a lens not yet set
  // and play the zoom sounds on opening.
  m->lens = ComputerMap_GetZoomLens(Zoom());
  // The view is filled in before the viewport is told to draw the world, so drawing starts from
  // this page's camera.
  SubmitView(m);
  if (ViewportQTask* v = Computer_GetViewport()) {
    ViewportQTask_SetDrawWorld(v, 1);
    ViewportQTask_SetDrawListEnabled(v, 0, true);
  }
  m->clickTimer = m->secondTimer = 0;
  m->clickX = m->clickY = 0;
  m->markerDrawer = ComputerObject_New(task);
  m->lineFilter = LineFilter_GetTypeId() != kQTaskTypeUndefined ? LineFilter_Create(task, 0, 0, 0, 552.48f, 0) : nullptr;
  m->noiseAmount = 1.0f;
  m->noiseCountdown = 60;
  m->itemTask = MenuItemTask_New(task);
  // The menu sends its pointer input to the registered item task; without this the page's buttons
  // would get none from it.
  ComputerMenu_SetItemTask(m->itemTask);
  const DisplayMode* mode = Display_GetMode();
  const f32 w = f32(mode->width), h = f32(mode->height);
  // The centre of the button cluster scales with the display mode, but the offsets below are fixed
  // pixels. At 640 by 480 the centre is (534, 342) and the sphere's corner (517, 325).
  const f32 cx = w * 0.834375f, cy = h * 0.7125f;
  ComputerResources* r = Computer_GetResources();
  const struct {
    i32 id;
    Sprite* set;
    f32 x, y;
  } buttons[] = {{3, r->arrows[0], cx - 23, cy - 47}, {4, r->arrows[2], cx - 23, cy + 18},
                 {5, r->arrows[3], cx - 47, cy - 23}, {6, r->arrows[1], cx + 18, cy - 23},
                 {7, r->plus, cx - 48, cy + 48},      {8, r->minus, cx + 24, cy + 48},
                 {9, r->sphere, cx - 17, cy - 17}};
  QTask* items = &m->itemTask->header;
  // Each sprite set must hold three entries in a row: normal, selected, and selected while on.
  for (const auto& b : buttons)
    ComputerButtonItem_Create(items, b.id, 0, 0, 0, 0, 0, b.x, b.y, 0, nullptr, "", &b.set[0], &b.set[1], &b.set[2],
                              ButtonHandler);
  Sprite* font = Computer_MenuFont("font3.fnt");
  char text[256];
  ComputerTextItem_Create(items, 1, 0, 0, 0, 0, 0, w * 0.1f, h * 0.80833334f, font,
                          Computer_LookUpText("OBJECTIVES", text, sizeof text), 1, TextHandler);
  ComputerTextItem_Create(items, 2, 0, 0, 0, 0, 0, w * 0.1f, h * 0.775f, font,
                          Computer_LookUpText("LOG", text, sizeof text), 1, TextHandler);
  static constexpr f32 kDurations[] = {9.0f, 4.5f, 9.0f};
  static constexpr const char* kLines[] = {"INITIALIZING", "CONNECTING", "DOWNLOADING"};
  static constexpr f32 kTextColour[] = {0.1f, 1.0f, 0.1f};
  static constexpr f32 kBarColour[] = {0.0f, 0.5f, 0.1f};
  m->startup = ComputerStartup_New(task, 3, kDurations, kLines, kTextColour, kBarColour, kStartupDepth);
  // The callbacks go in before the start, so that no line can end without LineEnded hearing of it.
  for (i32 i = 0; i < 3; ++i) ComputerStartup_SetLineCallback(m->startup, i, LineEnded);
  ComputerStartup_Start(m->startup);
  m->previousMouse = 0;
}

void Delete(QTask* task, void*) {
  ComputerMap* m = Self(task);
  // The test keeps a page that is deleted late from clearing the pointer to a newer one.
  if (g_map.current == m) g_map.current = nullptr;
  StopFollowing(m);
  if (m->selectedCamera) QTaskHandle_Release(m->selectedCamera);
  m->selectedCamera = nullptr;
  if (ViewportQTask* v = Computer_GetViewport()) {
    ViewportQTask_SetDrawWorld(v, 0);
    ViewportQTask_SetDrawListEnabled(v, 0, false);
  }
}

// Without a limit every point is inside. The edge counts as inside: a size of 200 m gives a half
// side of 409600 units.
bool InsideLimit(const Vec3d& p) {
  const ComputerLimit* l = ComputerLimit_GetActive();
  if (!l) return true;
  const f64 h = f64(l->size) * 0.5 * 4096.0;
  return std::fabs(p.x - l->position.x) <= h && std::fabs(p.y - l->position.y) <= h;
}

// The first click picks at once instead of waiting for a possible second one, so a double click
// both picks and zooms in. A double click of the second button zooms out.
void HandlePointer(ComputerMap* m) {
  ComputerMenu* menu = ComputerMenu_GetCurrent();
  const u32 mouse = Mouse_GetState().buttons;
  bool single = false;
  // With an item selected, clicks and wheel belong to that item and the map ignores them, though
  // the timers below still run down.
  if (!(m->itemTask && MenuItem_GetSelected(&m->itemTask->header))) {
    const u32 pressed = ComputerMenu_GetNewButtons();
    bool zoomIn = false, zoomOut = false;
    if (pressed & kComputerButtonFirst) {
      if (m->clickTimer == 0) {
        single = true;
        m->clickX = menu ? menu->pointerX : 0;
        m->clickY = menu ? menu->pointerY : 0;
        // The timer already drops to 12 in this same tick, so a second click counts up to 12 ticks
        // later. It resets the timer to 0, which makes a third click start a new pair.
        m->clickTimer = kDoubleClickTicks;
      } else {
        m->clickTimer = 0;
        zoomIn = true;
      }
    }
    if (pressed & kComputerButtonSecond) {
      if (m->secondTimer == 0) {
        m->secondTimer = kDoubleClickTicks;
      } else {
        m->secondTimer = 0;
        zoomOut = true;
      }
    }
    const bool wheelUp = (mouse & MouseButton_WheelUp) && !(m->previousMouse & MouseButton_WheelUp);
    const bool wheelDown = (mouse & MouseButton_WheelDown) && !(m->previousMouse & MouseButton_WheelDown);
    // A wheel move and a double click in the same direction in one tick merge into one step.
    for (const auto& [due, step] : {std::pair{wheelUp || zoomIn, 1}, std::pair{wheelDown || zoomOut, -1}})
      if (due && ZoomBy(step)) {
        ComputerMap_SetLens(m, ComputerMap_GetZoomLens(Zoom()));
        if (m->startup) ComputerStartup_Start(m->startup);
      }
  }
  if (m->clickTimer > 0) --m->clickTimer;
  if (m->secondTimer > 0) --m->secondTimer;
  // A pick decides for itself what to centre on and follow, so following is skipped in that tick.
  // The viewport rectangle is x, y, width, height, with its right and bottom edges outside.
  if (single) {
    ViewportQTask* v = Computer_GetViewport();
    const f32* r = v ? ViewportQTask_GetRect(v) : nullptr;
    if (r && r[0] <= m->clickX && m->clickX < r[0] + r[2] && r[1] <= m->clickY && m->clickY < r[1] + r[3])
      ComputerMap_Pick(m, m->clickX, m->clickY);
  } else if (m->tracked) {
    // The handle yields null once the object is gone; it is then released and the camera stays
    // where it was.
    if (QTask* t = QTaskHandle_Get(m->tracked))
      ComputerMap_CentreOn(m, t);
    else
      StopFollowing(m);
  }
  // Stored even when an item is selected, so a wheel bit seen there is not taken for a new one
  // later.
  m->previousMouse = mouse;
}

void Tick(QTask* task, void*) {
  ComputerMap* m = Self(task);
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
  HandlePointer(m);
  if (World* world = Game_GetWorld()) {
    // Looks up to 450 m down for terrain and puts the camera 225 m above the hit: ground at z
    // 40960 gives a camera z of 962560. Without a hit the height stays.
    TraceResult hit{};
    const f64 length = kGroundTrace;
    DynCubeTree_TraceVerticalMaterial(world, &hit, &g_map.camera, 1, &length, kNoFilterEvent, nullptr, kTerrainOnly);
    if (hit.hit) ComputerMap_CentreAt(m, &hit.hitPoint);
  }
  // Comes after everything that moves the camera and before the view is submitted, so no view from
  // this tick lies outside the limit.
  ComputerMap_KeepInLimit(&g_map.camera);
  SubmitView(m);
  // Each burst of noise fades by 1/30 per tick: a start of 0.3 is used up after 9 ticks. The
  // amount keeps falling below zero until the countdown ends and a new burst is drawn.
  if (m->noiseCountdown != 0) {
    --m->noiseCountdown;
  } else {
    m->noiseAmount = 0.1f + RandomFloat() * 0.4f;
    m->noiseCountdown = 15 + RandomInt(75);
  }
  m->noiseAmount -= 0.033333335f;
  if (m->lineFilter) LineFilter_SetAmount(m->lineFilter, m->noiseAmount);
}

// Returns the first match in list order, not the nearest, and ignores height. The reach shrinks
// with the square root of the lens: about 3.16 m at lens 1 and 0.31 m at lens 0.0096. Each task in
// the list must be a QObj.
QTask* FirstNear(QTaskList* list, const Vec3d& point, f32 lens) {
  if (!list) return nullptr;
  for (u32 i = 0; i < list->count; ++i) {
    QTask* t = list->tasks[i];
    const Vec3d& p = QTask_As<QObj>(t)->position;
    const f64 dx = p.x - point.x, dy = p.y - point.y;
    if (dx * dx + dy * dy < f64(lens) * kNearSquared) return t;
  }
  return nullptr;
}

void LimitCreate(QTask* task, void*) {
  auto* l = QTask_As<DefineComputerLimit>(task);
  l->position[0] = l->position[1] = l->position[2] = 0;
  l->size = 0;
  g_map.limit = l;
}
void LimitDelete(QTask*, void*) { g_map.limit = nullptr; }

}  // namespace

void ComputerMap_Init() {
  g_map.type = Computer_DefineType("ComputerMap", sizeof(ComputerMap), QTask_GetBaseType(), Create, Tick, Delete,
                                   MenuWindow_Render);
  // Object types opt in to being followed by having a handler for this event, which
  // ComputerMap_Track asks.
  g_map.trackableEvent = QTaskEvent_Allocate(g_map.type);
  // The script variable is bound to the field itself, so zoom must stay a 16-bit value and readers
  // go through Zoom() to clamp it.
  Script_BindShort("Computer_nZoomLevel", &g_map.zoom);
  g_map.current = nullptr;
}

// The early return makes a second call, or one without Init, harmless to the script binding and
// the event. Camera and zoom level keep their values.
void ComputerMap_Shutdown() {
  if (g_map.type == kQTaskTypeUndefined) return;
  Script_Unbind("Computer_nZoomLevel");
  if (g_map.trackableEvent >= 0) QTaskEvent_Free(g_map.trackableEvent);
  g_map.trackableEvent = -1;
  Computer_UndefineType(&g_map.type);
  g_map.current = nullptr;
  g_map.player = nullptr;
}

u16 ComputerMap_GetTypeId() { return g_map.type; }

void DefineComputerLimit_Init() {
  // The parent type's id is read here, so the rigid object type must be defined first.
  u16 t = g_map.limitType = Computer_DefineType("DefineComputerLimit", sizeof(DefineComputerLimit),
                                                RigidDynCubeObj_GetTypeId(), LimitCreate, nullptr, LimitDelete, nullptr);
  QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), QTask_NullHandler);
  QTaskType_SetHandler(t, ParamEvent_GetDeclarations(),
                       [](QTask*, void* out) { *static_cast<ParamList**>(out) = g_map.limitParams; });
  // The record holds none of a rigid object's fields: it is never inserted into the world.
  QTaskType_SilenceInherited(t);
  DefineComputerLimit l{};
  ParamList* list = g_map.limitParams = ParamList_Create(2);
  Param_Declare(list, &l, &l.position, i32(ParamType_GetObjectPos()), kParamFlagsDefault, nullptr);
  Param_Declare(list, &l, &l.size, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
  g_map.limit = nullptr;
}

void DefineComputerLimit_Shutdown() {
  if (g_map.limitParams) ParamList_Free(g_map.limitParams);
  g_map.limitParams = nullptr;
  Computer_UndefineType(&g_map.limitType);
  g_map.limit = nullptr;
}

u16 DefineComputerLimit_GetTypeId() { return g_map.limitType; }

ComputerMap* ComputerMap_New(QTask* parent) { return Self(QTask_New(parent, g_map.type, nullptr)); }
ComputerMap* ComputerMap_GetCurrent() { return g_map.current; }
i32 ComputerMap_GetZoomLevel() { return Zoom(); }
void ComputerMap_ResetZoom() { g_map.zoom = 0; }
void ComputerMap_SetPlayer(QTask* player) { g_map.player = player; }
QTask* ComputerMap_GetPlayer() { return g_map.player; }
int ComputerMapEvent_IsTrackable() { return g_map.trackableEvent; }
Vec3d* ComputerMap_GetCameraPosition() { return &g_map.camera; }

// The lens is half the width of ground seen per metre of height. From 225 m, level 0 shows 225 m
// to each side and level 3 about 2.2 m.
f32 ComputerMap_GetZoomLens(i32 level) {
  return std::tan(kZoomAngles[std::clamp(level, 0, kComputerZoomLevels - 1)]);
}

QTask* ComputerMap_GetSelectedCamera(const ComputerMap* page) {
  return page ? QTaskHandle_Get(page->selectedCamera) : nullptr;
}

// Copies the level object's values anew on each call, so later changes to them are seen. The
// result points to one shared record, which the next call overwrites.
const ComputerLimit* ComputerLimit_GetActive() {
  if (!g_map.limit) return nullptr;
  g_map.activeLimit.position = {g_map.limit->position[0], g_map.limit->position[1], g_map.limit->position[2]};
  g_map.activeLimit.size = g_map.limit->size;
  return &g_map.activeLimit;
}

// A real change sets off strong noise, 0.95 or more, and two sounds; the equality test lets
// callers pass the current lens repeatedly.
void ComputerMap_SetLens(ComputerMap* m, f32 lens) {
  if (lens == m->lens) return;
  m->lens = lens;
  m->noiseAmount = 0.95f + RandomFloat() * 0.05f;
  m->noiseCountdown = 15 + RandomInt(75);
  PlaySound("mapcomp_05");
  PlaySound("mapcomp_03");
}

// The second column of baseOrientation is (0, 0, -1), so x and y are copied and z becomes p->z +
// 921600.
void ComputerMap_CentreAt(ComputerMap* m, const Vec3d* p) {
  const Mat3& b = m->baseOrientation;
  g_map.camera.x = p->x - kComputerMapHeight * b.m[0][1];
  g_map.camera.y = p->y - kComputerMapHeight * b.m[1][1];
  g_map.camera.z = p->z - kComputerMapHeight * b.m[2][1];
}

// Does nothing for null or for a type without a bounds handler, leaving the camera where it was.
void ComputerMap_CentreOn(ComputerMap* m, QTask* object) {
  QTaskHandler bounds = object ? QTask_GetHandler(object->type, QTaskEvent_GetBounds) : nullptr;
  if (!bounds) return;
  QObjBounds b{};
  bounds(object, &b);
  ComputerMap_CentreAt(m, &b.position);
}

// Drops the old object first, so a refused one leaves nothing followed. Bounds are required
// because HandlePointer centres on them each tick; the answer starts at 0, so a handler that
// writes nothing means no.
void ComputerMap_Track(ComputerMap* m, QTask* object) {
  StopFollowing(m);
  if (!object || g_map.trackableEvent < 0) return;
  QTaskHandler trackable = QTask_GetHandler(object->type, g_map.trackableEvent);
  if (!QTask_GetHandler(object->type, QTaskEvent_GetBounds) || !trackable) return;
  u8 answer = 0;
  trackable(object, &answer);
  if (answer) m->tracked = QTaskHandle_New(object);
}

// With the limit at x 0 and a size of 200 m, an x of 500000 becomes 409600; z is left alone. The
// size must not be negative, since std::clamp needs its lower bound first.
void ComputerMap_KeepInLimit(Vec3d* p) {
  const ComputerLimit* l = ComputerLimit_GetActive();
  if (!l) return;
  const f64 h = f64(l->size) * 0.5 * 4096.0;
  p->x = l->position.x + std::clamp(p->x - l->position.x, -h, h);
  p->y = l->position.y + std::clamp(p->y - l->position.y, -h, h);
}

void ComputerMap_Pick(ComputerMap* m, f32 px, f32 py) {
  ViewportQTask* v = Computer_GetViewport();
  const ViewRecord* view = v ? ViewportQTask_GetView(v) : Computer_GetView();
  if (!view) return;
  const DisplayMode* mode = Display_GetMode();
  const f64 w = f64(mode->width), h = f64(mode->height);
  const f64 lens = view->lensA;
  // Maps pixels of the whole display, not of the viewport, to slopes from the view axis. At width
  // 640 and lens 1, px 480 gives (960 - 640) / 640 = 0.5, half a metre sideways per metre down.
  const f64 nx = (2 * px - w) * lens / w, ny = (2 * py - h) * Display_GetAspectCorrection() * lens / w;
  const Mat3& o = view->orientation;
  f64 d[3];
  for (int r = 0; r < 3; ++r) d[r] = o.m[r][0] * nx + o.m[r][1] * ny + o.m[r][2];
  const f64 len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  for (f64& c : d) c /= len;
  const Vec3d start = view->position;
  const Vec3d end{start.x + d[0] * kPickLength, start.y + d[1] * kPickLength, start.z + d[2] * kPickLength};
  TraceResult hit{};
  hit.hitPoint = end;
  if (World* world = Game_GetWorld()) DynCubeTree_TraceSegments(world, &hit, &start, &end, 1, kNoFilterEvent, nullptr, ~0u);
  // A miss still needs a point for the searches below, so the far end of the ray stands in for it.
  if (!hit.hit) hit.hitPoint = end;
  const ComputerCarrierFunctions* f = Computer_GetCarrierFunctions();
  // People, mines and cameras are found by distance from the hit point, so a click on the ground
  // beside one is enough. Each list function may be absent.
  QTask* person = FirstNear(f->getPeople ? f->getPeople() : nullptr, hit.hitPoint, m->lens);
  QTask* mine = FirstNear(f->getMines ? f->getMines() : nullptr, hit.hitPoint, m->lens);
  if (mine && f->setOffMine) f->setOffMine(mine);
  QTask* camera = FirstNear(f->getCameraLenses ? f->getCameraLenses() : nullptr, hit.hitPoint, m->lens);
  // With no camera near the click, the earlier selection stays.
  if (camera) {
    if (m->selectedCamera) QTaskHandle_Release(m->selectedCamera);
    m->selectedCamera = QTaskHandle_New(camera);
  }
  if (!hit.hit) {
    StopFollowing(m);
    return;
  }
  // A mine or camera click leaves the map in place, and so does a point outside the limit.
  if (!mine && !camera && InsideLimit(hit.hitPoint)) ComputerMap_CentreAt(m, &hit.hitPoint);
  // A person near the point takes precedence over the object the ray struck. If ComputerMap_Track
  // refuses the person, the camera is still centred there once.
  if (person) {
    ComputerMap_Track(m, person);
    ComputerMap_CentreOn(m, person);
  } else if (hit.task) {
    ComputerMap_Track(m, hit.task);
  } else {
    StopFollowing(m);
  }
}
