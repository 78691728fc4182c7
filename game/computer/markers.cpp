/*
 * Draws the markers of the map computer. The drawer task, ComputerObject, walks the task lists its
 * filter selects and sends each task the map draw event with one shared MapMarkerRecord; a handler
 * adds its position and look to the record and calls a helper here that projects it to the screen.
 * A ComputerHilight does not draw itself: while its condition holds, it fills in a look and passes
 * the record to the tasks it names. Map lines take another way, through a callback after each
 * world draw pass. ComputerObject_DefineEvents must come before both Inits, which attach handlers
 * by event id.
 */
#include "game/computer/markers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/resource.h"
#include "core/script/scriptfile.h"
#include "core/script/symbols.h"
#include "core/tasklist.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "game/computer/computer.h"
#include "platform/assets2d/draw2d.h"
#include "platform/assets2d/sprite.h"
#include "platform/assets2d/text.h"
#include "platform/display/display.h"
#include "platform/display/transcontext.h"
#include "core/level/loader.h"
#include "game/computer/computermap.h"
#include "game/game.h"
#include "engine_objects/physics/vehicle.h"
#include "render/effects/lines3d.h"
#include "render/qcube.h"
#include "world/models/model.h"
#include "render/screen/screen.h"

namespace {

constexpr f32 kMarkerDepth = 532.48f;
constexpr u32 kMarkerFlags = 0x400C0000;
constexpr f32 kMinMarkerSize = 3072.0f;
constexpr u32 kHilights = 32;

struct Module {
  u16 hilightType = kQTaskTypeUndefined;
  ParamList* params = nullptr;
  QTaskList* registry = nullptr;
  // An id of -1 means the event is not allocated, which ComputerObject_DefineEvents and DrawLines
  // both test for.
  int drawEvent = -1, detailEvent = -1, lineEvent = -1;
  u16 drawerType = kQTaskTypeUndefined;
};
Module g_mark;

// The marker sprites the drawer's last pass drew, for what looks at the map from outside.
constexpr u32 kDrawnMarkers = 64;
struct {
  const Sprite* sprites[kDrawnMarkers];
  u32 count = 0;
} g_drawn;

void NoteDrawn(const Sprite* sprite) {
  // Sprites past the 64th are still drawn but no longer noted, so the counts taken from this list
  // stop there.
  if (g_drawn.count < kDrawnMarkers) g_drawn.sprites[g_drawn.count++] = sprite;
}

const f32 kTextColours[4][3] = {{128, 16, 16}, {16, 96, 16}, {48, 96, 48}, {128, 128, 128}};
const f32 kShapeColours[5][3] = {{255, 0, 0}, {255, 255, 0}, {0, 255, 0}, {64, 255, 64}, {0, 0, 255}};
// Outlines in units of the marker's size, x and y in turn, each closed by repeating its first
// point. The two triangles have their tip at negative y, and the large one is three times the
// small one.
const f32 kBox[] = {-1, -1, 1, -1, 1, 1, -1, 1, -1, -1};
const f32 kSmall[] = {0, -2.5f, 1.5f, 1, -1.5f, 1, 0, -2.5f};
const f32 kLarge[] = {0, -7.5f, 4.5f, 3, -4.5f, 3, 0, -7.5f};

// The names offered for a highlight's sprite. Its address goes into the parameter declaration, so
// the one instance lives at file scope.
struct HighlightChoices {
  i32 count;
  const char* const* names;
};
HighlightChoices g_choices{0, nullptr};

ComputerHilight* Self(QTask* t) { return QTask_As<ComputerHilight>(t); }

void Create(QTask* task, void*) {
  ComputerHilight* h = Self(task);
  std::memset(h->position, 0, sizeof h->position);
  LevelExpression_Init(&h->condition);
  h->spriteName = nullptr;
  h->idList[0] = 0;
  h->idCount = 0;
  h->sprite = nullptr;
  // ComputerHilight_Init registers this name and the colour's as -1, so the texts agree with the
  // kind and colour set here.
  std::strcpy(h->kindText, "MARKER_NONE");
  h->kind = -1;
  std::strcpy(h->colourText, "MARKER_COLOR_NONE");
  h->colour = -1;
  h->label1[0] = h->label2[0] = 0;
  QTaskList_Add(g_mark.registry, task);
}

void Delete(QTask* task, void*) {
  ComputerHilight* h = Self(task);
  LevelExpression_Free(&h->condition);
  QTaskList_Remove(g_mark.registry, task);
  if (h->spriteName) Mem_Free(h->spriteName);
  h->spriteName = nullptr;
}

void LevelLoaded(QTask* task, void*) {
  ComputerHilight* h = Self(task);
  // The texts come from level parameters and may fill their arrays, so each is ended by force
  // before anything reads it as a string.
  h->idList[sizeof h->idList - 1] = h->kindText[sizeof h->kindText - 1] = h->colourText[sizeof h->colourText - 1] = 0;
  h->label1[sizeof h->label1 - 1] = h->label2[sizeof h->label2 - 1] = 0;
  h->idCount = ComputerHilight_ParseIds(h->idList, h->ids);
  h->sprite = nullptr;
  ComputerResources* r = Computer_GetResources();
  // A name that matches no highlight leaves the sprite null, and the sprite helpers then draw
  // nothing for this marker.
  if (h->spriteName && r)
    for (i32 i = 0; i < kComputerHighlights; ++i)
      if (r->highlightNames[i] && std::strcmp(r->highlightNames[i], h->spriteName) == 0) {
        h->sprite = &r->highlights[i];
        break;
      }
  // The kind and colour are script expressions, evaluated once at load with the MARKER constants
  // registered in ComputerHilight_Init.
  h->kind = Script_EvalIntString(h->kindText);
  h->colour = Script_EvalIntString(h->colourText);
  LevelExpression_Compile(&h->condition, task);
}

void DrawOnMap(QTask* task, void* param) {
  ComputerHilight* h = Self(task);
  auto* r = static_cast<MapMarkerRecord*>(param);
  const f64 v = LevelExpression_Evaluate(&h->condition, task);
  // The value is cut to a whole number, so 0.5 counts as off and -1 as on. The finite test comes
  // first because converting a NaN or an infinity to an integer is undefined.
  if (!std::isfinite(v) || i64(v) == 0) return;
  r->sprite = h->sprite;
  r->kind = h->kind;
  r->colour = h->colour;
  r->label1 = h->label1;
  r->label2 = h->label2;
  for (i32 i = 0; i < h->idCount; ++i) {
    QTask* t = Level_GetTaskByID(h->ids[i]);
    // A highlight that lists its own id would otherwise call this handler again without end.
    if (!t || t == task) continue;
    if (QTaskHandler handler = QTask_GetHandler(t->type, g_mark.drawEvent)) handler(t, r);
  }
}

const char* TextOf(const char* name, char* buffer, size_t size) {
  if (Resource_IsLoaded(name)) {
    u32 n = 0;
    // The resource's text is read by its length, not up to a terminator, and copied so that the
    // resource can be flushed before returning. A name that is not loaded gives "RM: " and the
    // name.
    if (const char* t = static_cast<const char*>(Resource_Load(name, &n))) {
      std::snprintf(buffer, size, "%.*s", int(n), t);
      Resource_Flush(t);
      return buffer;
    }
  }
  std::snprintf(buffer, size, "RM: %s", name);
  return buffer;
}

// Every task in the list gets the same record, so what one handler writes is still there for the
// next unless that one sets it again. A null list is simply skipped.
void SendToList(QTaskList* list, MapMarkerRecord* record) {
  if (!list) return;
  for (u32 i = 0; i < list->count; ++i) {
    QTask* t = list->tasks[i];
    if (QTaskHandler handler = QTask_GetHandler(t->type, g_mark.drawEvent)) handler(t, record);
  }
}

void DrawerDraw(QTask* task, void*) {
  const u32 filter = QTask_As<ComputerObject>(task)->filter;
  ViewportQTask* viewport = Computer_GetViewport();
  const ViewRecord* view = viewport ? ViewportQTask_GetView(viewport) : Computer_GetView();
  // Cleared before the early return, so a pass that draws nothing leaves a count of zero and not
  // the last pass's sprites.
  g_drawn.count = 0;
  if (!filter || !view) return;
  MapMarkerRecord record;
  MapMarkerRecord_Reset(&record);
  // The record keeps a pointer to this local array, so handlers may use the record during the pass
  // but must not hold on to it.
  const f64 position[3] = {view->position.x, view->position.y, view->position.z};
  record.cameraPosition = position;
  record.cameraOrientation = &view->orientation;
  record.lens = view->lensA;
  const ComputerCarrierFunctions* f = Computer_GetCarrierFunctions();
  if (filter & kComputerMarkPeople) SendToList(f->getPeople ? f->getPeople() : nullptr, &record);
  if (filter & kComputerMarkVehicles) SendToList(Game_GetVehicleList(), &record);
  if (filter & kComputerMarkHilights) SendToList(g_mark.registry, &record);
  // Cameras appear from zoom level 1 on. The selected one gets the detail event after all lenses
  // have had the draw event.
  if ((filter & kComputerMarkCameras) && ComputerMap_GetZoomLevel() >= 1) {
    SendToList(f->getCameraLenses ? f->getCameraLenses() : nullptr, &record);
    ComputerMap* page = ComputerMap_GetCurrent();
    if (QTask* selected = ComputerMap_GetSelectedCamera(page))
      if (QTaskHandler handler = QTask_GetHandler(selected->type, g_mark.detailEvent)) handler(selected, &record);
  }
  if (filter & kComputerMarkProximity) {
    SendToList(Game_GetProximityList(), &record);
    SendToList(f->getGunHolders ? f->getGunHolders() : nullptr, &record);
  }
}

// A vehicle in the world marks itself with a yellow box as large as its model, at zoom levels
// 1 and 2.
void VehicleMarker(QTask* task, void* param) {
  const i32 zoom = ComputerMap_GetZoomLevel();
  auto* v = QTask_As<Vehicle>(task);
  if (zoom < 1 || zoom > 2 || !v->active) return;
  auto* r = static_cast<MapMarkerRecord*>(param);
  const RigidDynCubeObj& o = v->physics.rigid;
  // The marker helpers read the position as three doubles in a row starting at x.
  r->objectPosition = &o.dyn.qobj.position.x;
  r->objectOrientation = &o.orientation;
  // The largest of the three scales is used so that the box covers the model: a radius of 4000
  // with scales 1, 2 and 1 gives 8000.
  r->radius = Model_GetRadius(o.model) * std::max({o.scale[0], o.scale[1], o.scale[2]});
  r->kind = 0;
  r->colour = 1;
  ComputerMap_DrawMarker(r);
}

// An object whose model carries a map line (points 10 and 11) draws it into the view being
// drawn: white for a door, grey for anything else.
void RigidMapLine(QTask* task, void*) {
  const auto* o = QTask_As<RigidDynCubeObj>(task);
  // Point 11 is used below, so the model needs at least 12 attach points, numbered from 0.
  if (!o->model || o->model->levelCount < 1 || Model_GetAttachPointCount(o->model->lod[0]) <= 11) return;
  Vec3d a, b;
  Model_GetAttachPointRotated(&a, o, 10);
  Model_GetAttachPointRotated(&b, o, 11);
  const Vec3d& p = o->dyn.qobj.position;
  // The attach points come back turned with the object but relative to it, so its position is
  // added to get world points.
  const Vec3d from{p.x + a.x, p.y + a.y, p.z + a.z}, to{p.x + b.x, p.y + b.y, p.z + b.z};
  // The type is looked up by name only once it is known to exist. The comparison is exact, so a
  // type derived from Door draws grey.
  const bool door = QTaskType_Exists("Door") && task->type == QTaskType_FindByName("Door");
  const f32 c = door ? 1.0f : 0.5f;
  const f32 colour[3] = {c, c, c};
  Line3D_DrawNow(&from, &to, colour, 1.0f, colour, 1.0f);
}

// After each world draw pass: the objects drawn in it draw their map lines.
void DrawLines(const VisibleEntry* list, u32 count) {
  if (g_mark.lineEvent < 0) return;
  // The list mixes entries of several events, and only those of the draw event lead to a map line.
  for (u32 i = 0; i < count; ++i)
    if (list[i].event == QTaskEvent_Draw && list[i].task)
      if (QTaskHandler handler = QTask_GetHandler(list[i].task->type, g_mark.lineEvent)) handler(list[i].task, nullptr);
}

}  // namespace

void ComputerObject_Init() {
  u16 t = g_mark.drawerType = QTaskType_Define("ComputerObject", sizeof(ComputerObject), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(t, QTaskEvent_Create, [](QTask* task, void*) {
    QTask_As<ComputerObject>(task)->filter = 0;
    // The callback lives as long as the drawer task, so map lines are drawn only while a
    // ComputerObject exists.
    QCube_AddCallback(DrawLines);
  });
  QTaskType_SetHandler(t, QTaskEvent_Delete, [](QTask*, void*) { QCube_RemoveCallback(DrawLines); });
  QTaskType_SetHandler(t, Screen_GetDrawEvent(), DrawerDraw);
  // Types derived from these take the handlers over unless they set their own.
  if (Vehicle_GetTypeId() != kQTaskTypeUndefined)
    QTaskType_SetHandler(Vehicle_GetTypeId(), g_mark.drawEvent, VehicleMarker);
  // Both types must be defined before this Init runs, as a type still undefined is passed over and
  // its objects get no marker or line.
  if (RigidDynCubeObj_GetTypeId() != kQTaskTypeUndefined)
    QTaskType_SetHandler(RigidDynCubeObj_GetTypeId(), g_mark.lineEvent, RigidMapLine);
}

void ComputerObject_Shutdown() {
  if (g_mark.drawerType != kQTaskTypeUndefined) QTaskType_Undefine(g_mark.drawerType);
  g_mark.drawerType = kQTaskTypeUndefined;
}

u16 ComputerObject_GetTypeId() { return g_mark.drawerType; }
QTask* ComputerObject_New(QTask* parent) { return QTask_New(parent, g_mark.drawerType, nullptr); }
void ComputerObject_SetFilter(QTask* drawer, u32 bits) {
  if (drawer) QTask_As<ComputerObject>(drawer)->filter = bits;
}

// Puts the record into a state in which no helper draws: no position, no sprite, and kind and
// colour -1. The camera fields and the lens are left alone, so the caller has to set them.
void MapMarkerRecord_Reset(MapMarkerRecord* r) {
  r->objectPosition = nullptr;
  r->objectOrientation = nullptr;
  r->radius = 0.0f;
  r->sprite = nullptr;
  r->kind = -1;
  r->colour = -1;
  r->label1 = r->label2 = nullptr;
}

void ComputerObject_DefineEvents() {
  if (g_mark.drawEvent >= 0) return;  // defined once for the run
  g_mark.drawEvent = QTaskEvent_Allocate(0);
  g_mark.detailEvent = QTaskEvent_Allocate(0);
  g_mark.lineEvent = QTaskEvent_Allocate(0);
}

// Setting each id back to -1 lets ComputerObject_DefineEvents allocate again and makes DrawLines
// return at once.
void ComputerObject_FreeEvents() {
  for (int* e : {&g_mark.drawEvent, &g_mark.detailEvent, &g_mark.lineEvent}) {
    if (*e >= 0) QTaskEvent_Free(*e);
    *e = -1;
  }
}

int ComputerObject_GetDrawEventId() { return g_mark.drawEvent; }
int ComputerObjectEvent_DrawDetail() { return g_mark.detailEvent; }
int ComputerObjectEvent_DrawLine() { return g_mark.lineEvent; }

void ComputerHilight_Init() {
  // The type derives from EditorRigidObj, so that type has to be defined first.
  u16 t = g_mark.hilightType = QTaskType_Define("ComputerHilight", sizeof(ComputerHilight), EditorRigidObj_GetTypeId(), 0);
  QTaskType_SetHandler(t, QTaskEvent_Create, Create);
  QTaskType_SetHandler(t, QTaskEvent_Delete, Delete);
  QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), LevelLoaded);
  QTaskType_SetHandler(t, ParamEvent_GetDeclarations(), [](QTask*, void* out) { *static_cast<ParamList**>(out) = g_mark.params; });
  QTaskType_SetHandler(t, g_mark.drawEvent, DrawOnMap);
  g_mark.registry = QTaskList_Create(kHilights);
  ComputerResources* r = Computer_GetResources();
  g_choices = {kComputerHighlights, r ? r->highlightNames : nullptr};
  // A blank instance that only lends its addresses: each declaration gets the base and a field,
  // which together give the field's place in a task.
  ComputerHilight h{};
  ParamList* l = g_mark.params = ParamList_Create(8);
  Param_Declare(l, &h, &h.position, i32(ParamType_GetObjectPos()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &h, &h.condition.source, i32(ParamType_GetVarString()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &h, &h.idList, i32(ParamType_GetString256()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &h, &h.spriteName, i32(ParamType_GetDropDownCombo()), kParamFlagsDefault, &g_choices);
  Param_Declare(l, &h, &h.kindText, i32(ParamType_GetString32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &h, &h.colourText, i32(ParamType_GetString32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &h, &h.label1, i32(ParamType_GetString256()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &h, &h.label2, i32(ParamType_GetString256()), kParamFlagsDefault, nullptr);
  // The values are the ones ComputerMap_DrawMarker tests: MARKER_BOX is kind 0, MARKER_COLOR_BLUE
  // is row 4 of kShapeColours, and -1 draws no shape.
  static const struct {
    const char* name;
    i32 value;
  } kConstants[] = {{"MARKER_NONE", -1},        {"MARKER_BOX", 0},         {"MARKER_COLOR_NONE", -1},
                    {"MARKER_COLOR_RED", 0},    {"MARKER_COLOR_YELLOW", 1}, {"MARKER_COLOR_GREEN", 2},
                    {"MARKER_COLOR_BLUE", 4}};
  for (const auto& c : kConstants) Script_RegisterIntConstant(c.name, c.value);
}

void ComputerHilight_Shutdown() {
  // The names are removed only if the type is defined, so a second shutdown does not unregister
  // them again.
  for (const char* n : {"MARKER_NONE", "MARKER_BOX", "MARKER_COLOR_NONE", "MARKER_COLOR_RED", "MARKER_COLOR_YELLOW",
                        "MARKER_COLOR_GREEN", "MARKER_COLOR_BLUE"})
    if (g_mark.hilightType != kQTaskTypeUndefined) Script_UnregisterSymbol(n);
  if (g_mark.params) ParamList_Free(g_mark.params);
  g_mark.params = nullptr;
  if (g_mark.hilightType != kQTaskTypeUndefined) QTaskType_Undefine(g_mark.hilightType);
  g_mark.hilightType = kQTaskTypeUndefined;
  if (g_mark.registry) QTaskList_Destroy(g_mark.registry);
  g_mark.registry = nullptr;
}

u16 ComputerHilight_GetTypeId() { return g_mark.hilightType; }
QTaskList* ComputerHilight_GetList() { return g_mark.registry; }

// Reads ids and ranges from text: "3-6 9" gives 3, 4, 5, 6, 9. A dash only sets a flag, and the
// next number then fills in what lies between it and the last id stored. Null or empty text gives
// 0, and reading stops once out is full.
i32 ComputerHilight_ParseIds(const char* text, i32 out[kComputerHilightIds]) {
  i32 count = 0;
  bool range = false;
  for (const char* p = text; p && *p && count < i32(kComputerHilightIds);) {
    if (*p == ' ') {
      ++p;
    } else if (*p == '-') {
      range = true;
      ++p;
    } else if (*p >= '0' && *p <= '9') {
      // Each number is bounded: a long run of digits stays at the largest id.
      i64 n = 0;
      while (*p >= '0' && *p <= '9') {
        if (n < 0x7FFFFFFF) n = n * 10 + (*p - '0');
        ++p;
      }
      if (n > 0x7FFFFFFF) n = 0x7FFFFFFF;
      if (range && count > 0) {
        // The loop adds the ids strictly between the two ends, as the upper one is stored below. A
        // falling range such as "6-3" adds nothing here and gives just 6 and 3.
        for (i64 id = i64(out[count - 1]) + 1; id < n && count < i32(kComputerHilightIds); ++id) out[count++] = i32(id);
        range = false;
      }
      if (count < i32(kComputerHilightIds)) out[count++] = i32(n);
    } else {
      // Any other character, such as a comma, cancels a pending range.
      range = false;
      ++p;
    }
  }
  return count;
}

// Perspective projection of a camera-space point around the middle of the screen. With a width of
// 640, a lens of 0.5 and c = (100, 0, 1000), the scale is 320 / 500 = 0.64 and x is 384. The depth
// is not tested here, so callers must discard results whose depth is not above 0.
void Computer_WorldToMap(f32* x, f32* y, const f32 c[3], const MapMarkerRecord* r) {
  const DisplayMode* m = Display_GetMode();
  const f32 w = f32(m->width), h = f32(m->height);
  const f32 s = (w / 2) / (c[2] * r->lens);
  *x = w / 2 + s * c[0];
  *y = h / 2 + f32(Display_GetAspectCorrection()) * s * c[1];
}

void Computer_ProjectPoint(f32* x, f32* y, f32* depth, const f64 p[3], const MapMarkerRecord* r) {
  // The difference is taken in double precision and only then narrowed, which keeps small offsets
  // exact enough far from the world's origin.
  const Vec3f d{f32(p[0] - r->cameraPosition[0]), f32(p[1] - r->cameraPosition[1]), f32(p[2] - r->cameraPosition[2])};
  const Vec3f c = r->cameraOrientation ? Mat3_Transform(*r->cameraOrientation, d) : d;
  const f32 cam[3] = {c.x, c.y, c.z};
  if (depth) *depth = c.z;
  Computer_WorldToMap(x, y, cam, r);
}

// The angle of the object's y axis in the ground plane, from 0 up to a full turn: an axis along +y
// gives 0, one along +x gives -pi/2 and so 3/2 pi. A null matrix or a vertical axis gives 0.
f32 ComputerMap_MarkerHeading(const Mat3* m) {
  if (!m) return 0.0f;
  const f32 fx = m->m[0][1], fy = m->m[1][1];
  if (fx == 0.0f && fy == 0.0f) return 0.0f;
  f32 a = std::atan2(-fx, fy);
  if (a < 0.0f) a += 6.2831853f;
  return a;
}

void ComputerMap_DrawMarkerSprite(const MapMarkerRecord* r) {
  if (!r->sprite || !r->objectPosition) return;
  f32 x, y, z;
  Computer_ProjectPoint(&x, &y, &z, r->objectPosition, r);
  if (!(z > 0.0f)) return;  // at or above the map camera
  // The sprite is centred on a spot 10 pixels left of the point: one 32 pixels wide starts 26
  // pixels left of it.
  x -= f32(Sprite_GetWidth(r->sprite)) / 2 + 10;
  y -= f32(Sprite_GetHeight(r->sprite)) / 2;
  Draw2D_SpriteAlphaDepth(r->sprite, x, y, 128, 128, 128, 1.0f, kMarkerDepth, 0, kMarkerFlags, -1);
  NoteDrawn(r->sprite);
}

void ComputerMap_DrawMarkerFrame(const MapMarkerRecord* r, u32 frame) {
  // The frame count is tested for zero because the frame is taken modulo it below; with 4 frames,
  // frame 6 shows frame 2.
  if (!r->sprite || !r->sprite->frames || r->sprite->frameCount == 0 || !r->objectPosition) return;
  f32 x, y, z;
  Computer_ProjectPoint(&x, &y, &z, r->objectPosition, r);
  if (!(z > 0.0f)) return;
  x -= f32(Sprite_GetWidth(r->sprite)) / 2;
  y -= f32(Sprite_GetHeight(r->sprite)) / 2;
  Draw2D_SpriteAlphaDepth(r->sprite, x, y, 128, 128, 128, 1.0f, kMarkerDepth, frame % r->sprite->frameCount,
                          kMarkerFlags, -1);
  NoteDrawn(r->sprite);
}

u32 ComputerMap_CountMarkersDrawn(const Sprite* sprite) {
  u32 n = 0;
  for (u32 i = 0; i < g_drawn.count; ++i) n += g_drawn.sprites[i] == sprite ? 1 : 0;
  return n;
}

void ComputerMap_DrawMarker(const MapMarkerRecord* r) {
  // Kinds outside the three shapes and colours outside the table draw nothing.
  if (r->kind < 0 || r->kind > 2 || r->colour < 0 || r->colour > 4 || !r->objectPosition) return;
  // Small objects get a minimum size, so their markers stay visible on the map.
  const f32 size = r->radius > kMinMarkerSize ? r->radius : kMinMarkerSize;
  f32 x, y, z;
  Computer_ProjectPoint(&x, &y, &z, r->objectPosition, r);
  if (!(z > 0.0f)) return;
  f32 sx = 0, sy = 0;
  // Turns the size at this depth into pixel scales for x and y, by which the unit outline is then
  // stretched.
  TransContext_ProjectVector(&sx, &sy, size, size, z);
  const f32* points = r->kind == 0 ? kBox : r->kind == 1 ? kSmall : kLarge;
  const u32 count = r->kind == 0 ? 5 : 4;
  const f32* c = kShapeColours[r->colour];
  Draw2D_PolyLine(points, count, x, y, kMarkerDepth, c[0], c[1], c[2], 0.75f, -ComputerMap_MarkerHeading(r->objectOrientation),
                  sx, sy, kMarkerFlags, -1);
}

// Zoom level 1 shows the first label, levels 2 and 3 the second, and any other level none.
void ComputerMap_DrawMarkerLabel(const MapMarkerRecord* r, i32 zoomLevel) {
  const char* name = zoomLevel == 1 ? r->label1 : (zoomLevel == 2 || zoomLevel == 3) ? r->label2 : nullptr;
  if (!name || !name[0] || !r->objectPosition) return;
  f32 x, y, z;
  Computer_ProjectPoint(&x, &y, &z, r->objectPosition, r);
  if (!(z > 0.0f)) return;
  char text[512];
  ComputerResources* res = Computer_GetResources();
  Sprite* font = res ? res->font4 : nullptr;
  if (!font) return;
  ComputerText_DrawWrapped(i32(x), i32(y), kMarkerDepth, 128, 0, TextOf(name, text, sizeof text), font, 0);
}

void Computer_GetTextColour(i32 index, f32 out[3]) {
  // An index outside the table takes the nearest row, so 7 reads row 3 and -1 row 0.
  const i32 i = index < 0 ? 0 : index > 3 ? 3 : index;
  for (int k = 0; k < 3; ++k) out[k] = kTextColours[i][k];
}

// Draws the text word by word with a single text object and returns the y below the last line, so
// that a caller can stack blocks. Empty text still takes one line; without a font y comes back
// unchanged.
i32 ComputerText_DrawWrapped(i32 x, i32 y, f32 depth, i32 width, i32, const char* text, Sprite* font, i32 colour) {
  if (!font) return y;
  const i32 lineHeight = Text_GetHeight(font);
  TextObject* t = Text_Create(font, f32(x), f32(y), "");
  t->flags |= 0x40000;
  t->depth = depth;
  f32 c[3];
  Computer_GetTextColour(colour, c);
  t->red = c[0];
  t->green = c[1];
  t->blue = c[2];
  t->layer = -1;
  i32 cx = x, cy = y, remaining = width;
  char word[256];
  for (const char* p = text ? text : ""; *p;) {
    // A word runs to its space, the space included; words past 255 characters are cut.
    size_t n = 0;
    while (p[n] && p[n] != ' ') ++n;
    if (p[n] == ' ') ++n;
    const size_t kept = n < sizeof word - 1 ? n : sizeof word - 1;
    std::memcpy(word, p, kept);
    word[kept] = 0;
    p += n;
    const i32 w = Text_GetWidth(font, word);
    // A word must be narrower than what is left, so an exact fit wraps too. With a width of 400
    // and words of 150, two fit and leave 100, and the third starts a new line. The word's
    // trailing space counts towards its width.
    if (!(remaining > w)) {
      cx = x;
      cy += lineHeight;
      remaining = width;
    }
    remaining -= w;
    Text_SetString(t, word);
    t->x = f32(cx);
    t->y = f32(cy);
    Text_Draw(t);
    cx += w;
  }
  Text_Free(t);
  return cy + lineHeight;
}
