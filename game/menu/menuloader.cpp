/*
 * Defines two task types that share no state. The loader reacts to the level-loaded event by
 * loading a menu into the game's screen or deleting the one there, depending on its two button
 * fields. The background counts ticks in its run handler, and its draw handler computes all
 * figures afresh from that count: a placement turns, scales and moves each figure's points, which
 * are then drawn as line strips. Each type must be defined before tasks of it are created.
 */
#include "game/menu/menuloader.h"

#include <cmath>
#include <cstring>

#include "core/file.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "game/game.h"
#include "platform/assets2d/draw2d.h"
#include "render/screen/screen.h"

namespace {

u16 g_loaderType = kQTaskTypeUndefined;
u16 g_fxType = kQTaskTypeUndefined;
// Made by MenuLoader_DefineType, handed out by the declarations handler and freed by
// MenuLoader_Shutdown.
ParamList* g_loaderParams = nullptr;

void LoaderCreate(QTask* task, void*) {
  MenuLoaderTask* l = QTask_As<MenuLoaderTask>(task);
  l->path[0] = '\0';
  l->loadButton = 0;
  l->unloadButton = 0;
}

void FXCreate(QTask* task, void*) { QTask_As<BackgroundFXTask>(task)->time = 0.0f; }
// Time counts run events, not seconds, so the figures stand still whenever the task is not run.
void FXRun(QTask* task, void*) { QTask_As<BackgroundFXTask>(task)->time += 1.0f; }

// ---- Figures, in figure units.
struct Segment {
  f32 x0, y0, x1, y1;
};
struct Circle {
  f32 x, y, radius;
};
// The centre is ox, oy and the edge lengths are eu, ev. The counts are of divisions, so 20 gives
// 21 lines.
struct Grid {
  i32 across, along;
  f32 ox, oy, eu, ev;
};
struct Figure {
  const Segment* lines;
  i32 lineCount;
  const Circle* circles;
  i32 circleCount;
  const Grid* grid;
};

constexpr Grid kGrid1{20, 20, 0, 0, 300, 300};
constexpr Segment kLines2[] = {{0, 70, 0, 300}, {5, 70, 5, 300}, {0, -80, 0, -300}, {90, 0, 300, 0}, {-65, 65, -190, 190}};
constexpr Circle kCircles2[] = {{0, 0, 100}, {28, -28, 60}};
constexpr Segment kLines3[] = {{-300, -100, 300, -100}, {-300, 100, 300, 100}, {-200, 100, -200, -100}, {200, 100, 200, -100}, {0, -400, 0, 150}};
constexpr Circle kCircles3[] = {{0, -100, 200}};
constexpr Figure kFigures[] = {
    {nullptr, 0, nullptr, 0, &kGrid1},
    {kLines2, 5, kCircles2, 2, nullptr},
    {kLines3, 5, kCircles3, 1, nullptr},
};

// A turn and uniform scale as a 2 by 2 matrix, then a shift to cx, cy. The scale is also kept
// alone because circle radii need it without the turn.
struct Placement {
  f32 m0, m1, m2, m3, cx, cy, scale;
};

Placement MakePlacement(f32 angle, f32 scale, f32 cx, f32 cy) {
  const f32 c = std::cos(angle), s = std::sin(angle);
  return {scale * c, scale * s, -scale * s, scale * c, cx, cy, scale};
}

// With angle 0, scale 2 and centre (10, 20), the point (1, 3) lands on (12, 26).
void Apply(const Placement& p, f32 px, f32 py, f32* x, f32* y) {
  *x = px * p.m0 + py * p.m2 + p.cx;
  *y = px * p.m1 + py * p.m3 + p.cy;
}

constexpr i32 kCircleMaxSegments = 40;

QVertex Vertex(f32 x, f32 y) { return {x, y, 1.0f, 0, 0, 0.075f, 0.0f, 1.0f, 0.0f}; }

void Line(f32 x0, f32 y0, f32 x1, f32 y1) {
  QVertex v[2] = {Vertex(x0, y0), Vertex(x1, y1)};
  Menu_DrawLineStrip(v, 2, kMenuBlendFlag);
}

// Draws lines, then circles, then the grid; a figure leaves out a kind with a zero count or a null
// grid.
void DrawFigure(const Figure& f, const Placement& p) {
  for (i32 i = 0; i < f.lineCount; ++i) {
    f32 x0, y0, x1, y1;
    Apply(p, f.lines[i].x0, f.lines[i].y0, &x0, &y0);
    Apply(p, f.lines[i].x1, f.lines[i].y1, &x1, &y1);
    Line(x0, y0, x1, y1);
  }
  for (i32 i = 0; i < f.circleCount; ++i) {
    f32 cx, cy;
    Apply(p, f.circles[i].x, f.circles[i].y, &cx, &cy);
    const f32 r = f.circles[i].radius * p.scale;
    // The factor is 2 pi / 20, so a segment spans about 20 units of the circumference: radius 100
    // gives 31 segments. The cap of 40 is reached from a radius of about 127 and keeps the ring
    // within its array.
    i32 n = (i32)(r * 0.31415927f);
    if (n > kCircleMaxSegments) n = kCircleMaxSegments;
    QVertex ring[kCircleMaxSegments + 1];
    // A radius below about 3.2 gives no segments. It is drawn as a single point, which also keeps
    // n from dividing by zero below.
    if (n < 1) {
      ring[0] = Vertex(cx, cy);
      Menu_DrawLineStrip(ring, 1, kMenuBlendFlag);
      continue;
    }
    for (i32 k = 0; k < n; ++k) {
      const f32 a = 2.0f * 3.14159265f * (f32)k / (f32)n;
      ring[k] = Vertex(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    // The first vertex is copied rather than computed at the full angle, so rounding cannot leave
    // a gap.
    ring[n] = ring[0];
    Menu_DrawLineStrip(ring, (u32)n + 1, kMenuBlendFlag);
  }
  if (const Grid* g = f.grid) {
    f32 cx, cy;
    Apply(p, g->ox, g->oy, &cx, &cy);
    // u and v are the grid's two edges after turning and scaling. Half of each taken from the
    // centre gives the starting corner.
    const f32 ux = g->eu * p.m0, uy = g->eu * p.m1;
    const f32 vx = g->ev * p.m2, vy = g->ev * p.m3;
    const f32 sx = cx - (ux + vx) / 2, sy = cy - (uy + vy) / 2;
    for (i32 k = 0; k <= g->across; ++k) {
      const f32 x = sx + (f32)k * vx / 20, y = sy + (f32)k * vy / 20;
      Line(x, y, x + ux, y + uy);
    }
    for (i32 k = 0; k <= g->along; ++k) {
      const f32 x = sx + (f32)k * ux / 20, y = sy + (f32)k * uy / 20;
      Line(x, y, x + vx, y + vy);
    }
  }
}

}  // namespace

void MenuLoader_DefineType() {
  g_loaderType = QTaskType_Define("MenuLoader", sizeof(MenuLoaderTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_loaderType, QTaskEvent_Create, LoaderCreate);
  QTaskType_SetHandler(g_loaderType, QTaskEvent_Delete, QTask_NullHandler);
  QTaskType_SetHandler(g_loaderType, QTaskEvent_Run, QTask_NullHandler);
  QTaskType_SetHandler(g_loaderType, ParamEvent_GetDeclarations(),
                       [](QTask*, void* out) { *static_cast<ParamList**>(out) = g_loaderParams; });
  QTaskType_SetHandler(g_loaderType, ParamEvent_LevelLoaded(), MenuLoader_OnLevelLoaded);
  // This local only lends the addresses against which the fields are declared; no real task is
  // involved.
  MenuLoaderTask l{};
  // With the read flag off, a level file cannot set the buttons, so they keep the 0 from
  // LoaderCreate until something else presses them.
  constexpr u8 kNotRead = kParamFlagsDefault & ~kParamFlagRead;
  g_loaderParams = ParamList_Create(3);
  Param_Declare(g_loaderParams, &l, &l.path, (i32)ParamType_GetString256(), kParamFlagsDefault, nullptr);
  Param_Declare(g_loaderParams, &l, &l.loadButton, (i32)ParamType_GetPushButton(), kNotRead, nullptr);
  Param_Declare(g_loaderParams, &l, &l.unloadButton, (i32)ParamType_GetPushButton(), kNotRead, nullptr);
}

void MenuLoader_Shutdown() {
  ParamList_Free(g_loaderParams);
  g_loaderParams = nullptr;
  QTaskType_Undefine(g_loaderType);
  g_loaderType = kQTaskTypeUndefined;
}

u16 MenuLoader_GetTypeId() { return g_loaderType; }

// Does nothing without a running game and its screen. With both buttons set the load comes first,
// and the removal then looks for a menu on the same screen.
void MenuLoader_OnLevelLoaded(QTask* task, void*) {
  MenuLoaderTask* l = QTask_As<MenuLoaderTask>(task);
  GameTask* game = Game_GetGame();
  QTask* screen = game ? game->gameScreen : nullptr;
  if (l->loadButton && screen) {
    // The resolved path serves only this check. MenuManager_Load treats a script that does not
    // load as fatal, so a path whose device is not found is turned away here.
    char resolved[kFSPathSize];
    FS_ResolveAlias(resolved, l->path, 0);
    if (FS_FindDevice(resolved))
      MenuManager_Load(screen, l->path, 0, 1, 0);
  }
  if (l->unloadButton && screen) {
    if (QTask* menu = QTask_FindChild(screen, MenuManager_GetTypeId())) {
      // The IDs are cleared while the menu's tasks still exist, so that no ID is left leading to a
      // deleted one.
      Level_ClearTaskIDs(menu);
      MenuManager_DeleteTask(menu);
    }
  }
}

void BackgroundFX_DefineType() {
  g_fxType = QTaskType_Define("BackgroundFX", sizeof(BackgroundFXTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_fxType, QTaskEvent_Create, FXCreate);
  QTaskType_SetHandler(g_fxType, QTaskEvent_Run, FXRun);
  QTaskType_SetHandler(g_fxType, QTaskEvent_Delete, QTask_NullHandler);
  QTaskType_SetHandler(g_fxType, ParamEvent_LevelLoaded(), QTask_NullHandler);
  QTaskType_SetHandler(g_fxType, Screen_GetDrawEvent(), BackgroundFX_Draw);
}

void BackgroundFX_Shutdown() {
  QTaskType_Undefine(g_fxType);
  g_fxType = kQTaskTypeUndefined;
}

u16 BackgroundFX_GetTypeId() { return g_fxType; }
QTask* BackgroundFX_New(QTask* parent) { return QTask_New(parent, g_fxType, nullptr); }

void BackgroundFX_DrawFigures(f32 t) {
  // The scale swings between 1.0 and 1.5 here, between 1.0 and 1.3 for the second figure and
  // between 1.0 and 3.0 for the third. The second turns the opposite way to the others.
  DrawFigure(kFigures[0], MakePlacement(0.002f * t, 1.25f + 0.25f * std::cos(0.005f * t), 200, 300));
  DrawFigure(kFigures[1], MakePlacement(-t / 700.0f, 1.15f + 0.15f * std::cos(0.0025f * t), 400, 250));
  DrawFigure(kFigures[2], MakePlacement(t / 900.0f, 2.0f + std::sin(t / 300.0f), 150, 250));
}

// The two passes nearly coincide, as one tick turns the grid by only 0.002 radians. Time is read
// and not changed, so drawing twice in a tick gives the same picture.
void BackgroundFX_Draw(QTask* task, void*) {
  const f32 t = QTask_As<BackgroundFXTask>(task)->time;
  BackgroundFX_DrawFigures(t);
  BackgroundFX_DrawFigures(t + 1.0f);
}
