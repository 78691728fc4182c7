/*
 * Implements three menu widgets: a button that is as large as its sprite, a box that shows one
 * picture out of a list, and a box that shows a 3D model in a world and viewport of its own. The
 * picture box compiles two level expressions on load, runs one on Update to fill its list and the
 * other in each tick to choose from it. The model box builds its world and viewport on creation
 * but its object only on level load, and takes them down in reverse dependency order. The define
 * functions must run before a widget is created, as they set the type ids.
 */
#include "game/menu/widgets/menubutton.h"

#include <cstdio>
#include <cstring>

#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/script/symbols.h"
#include "game/menu/widgets/menuwidget.h"
#include "platform/assets2d/draw2d.h"
#include "platform/assets2d/sprite.h"
#include "render/objectdraw.h"
#include "render/screen/screen.h"
#include "render/screen/terradraw.h"
#include "render/screen/viewporttask.h"
#include "world/models/virmodel.h"
#include "world/rigiddyncubeobj.h"
#include "world/dyncubeobj.h"
#include "world/world.h"

namespace {

u16 g_buttonType = kQTaskTypeUndefined;
u16 g_pictureType = kQTaskTypeUndefined;
ParamList* g_buttonParams = nullptr;
ParamList* g_pictureParams = nullptr;
u16 g_modelType = kQTaskTypeUndefined;
ParamList* g_modelParams = nullptr;

constexpr u32 kModelViewNodes = 4096;

void ButtonCreate(QTask* task, void* param) {
  MenuWindow_Create(task, param);
  MenuButton* b = QTask_As<MenuButton>(task);
  b->window.x = 320;
  b->window.y = 240;
  b->spriteName[0] = 0;
  b->sprite = nullptr;
}

void PictureCreate(QTask* task, void* param) {
  MenuWindow_Create(task, param);
  PictureBox* p = QTask_As<PictureBox>(task);
  p->window.x = 320;
  p->window.y = 240;
  p->window.width = 256;
  p->window.height = 192;
  p->window.centreHorizontally = p->window.centreVertically = 1;
  p->entries.count = 0;
  p->selected = 0;
  // Both expressions are initialised here so that Delete can free them even if no level load
  // compiled them.
  LevelExpression_Init(&p->fill);
  LevelExpression_Init(&p->select);
}

void PictureDelete(QTask* task, void*) {
  PictureBox* p = QTask_As<PictureBox>(task);
  LevelExpression_Free(&p->fill);
  LevelExpression_Free(&p->select);
}

void PictureLoad(QTask* task, void* param) {
  PictureBox* p = QTask_As<PictureBox>(task);
  LevelExpression_Compile(&p->fill, task);
  LevelExpression_Compile(&p->select, task);
  MenuWindow_Load(task, param);
}

void PictureUpdate(QTask* task, void* param) {
  PictureBox* p = QTask_As<PictureBox>(task);
  // The old index may not fit the refilled list, so the choice returns to the first entry until
  // the next tick evaluates the select expression.
  p->selected = 0;
  // The list is the fill target only while the expression runs; the null afterwards keeps later
  // script calls from reaching this box.
  PictureBox_SetFilling(&p->entries);
  MenuWidget_Eval(&p->fill, task);
  PictureBox_SetFilling(nullptr);
  // Sprites are looked up after the fill, since the entries' names come from it.
  for (i32 i = 0; i < p->entries.count; ++i)
    p->entries.entries[i].sprite = MenuWidget_FindSprite(&p->window, p->entries.entries[i].spriteName);
  MenuWindow_ForwardUpdate(task, param);
}

void PictureRun(QTask* task, void*) {
  PictureBox* p = QTask_As<PictureBox>(task);
  if (!MenuWidget_HasExpr(&p->select)) return;
  // The expression yields an entry's value, not its position. When no entry matches, the last
  // selection stays.
  const i32 found = MenuEntries_Find(&p->entries, Script_RealToInt(MenuWidget_Eval(&p->select, task)));
  if (found >= 0) p->selected = found;
}

void PictureDraw(QTask* task, void* param) {
  PictureBox* p = QTask_As<PictureBox>(task);
  MenuWindow_Render(task, param);
  const f32 a = MenuWidget_TextFade(&p->window);
  const f32 x0 = (f32)MenuWindow_GetDisplayX(&p->window), y0 = (f32)MenuWindow_GetDisplayY(&p->window);
  const f32 w = (f32)p->window.width, h = (f32)p->window.height;
  // Covers an empty list; an entry whose sprite was not found draws only the frame.
  if (p->entries.count > 0 && p->selected < p->entries.count) {
    // The picture is stretched to the box less two pixels on each side, so the default 256 x 192
    // box shows it at 252 x 188. Corners go top left, top right, bottom left, bottom right.
    if (const Sprite* s = p->entries.entries[p->selected].sprite)
      Draw2D_SpriteQuadAlphaDepth(s, x0 + 2, y0 + 2, x0 + w - 2, y0 + 2, x0 + 2, y0 + h - 2, x0 + w - 2, y0 + h - 2,
                                  128, 128, 128, 1.0f, a, 0, kMenuBlendFlag, 0);
  }
  MenuWindow_DrawFrame(&p->window, 0.5f, a, 0);
}

// ---- ModelViewBox ----
ModelViewBox* ModelBox(QTask* t) { return QTask_As<ModelViewBox>(t); }

void ModelCreate(QTask* task, void* param) {
  MenuWindow_Create(task, param);
  ModelViewBox* b = ModelBox(task);
  b->window.width = 300;
  b->window.height = 200;
  b->window.centreHorizontally = b->window.centreVertically = 1;
  b->exported = 0;
  b->model = nullptr;
  b->object = nullptr;
  b->viewport = nullptr;
  b->viewportHandle = nullptr;
  // Created before the viewport because the terrain drawer below is given this world.
  b->world = World_Create(kModelViewNodes);
  QObj_ResetView(&b->view);
  const Vec3d origin{};
  Mat3 identity{};
  identity.m[0][0] = identity.m[1][1] = identity.m[2][2] = 1.0f;
  QObj_SubmitView(&b->view, &origin, &identity, 1.0f, 1.0f, 300.0f, (i32)Screen_GetFrameCount(), task, 0, 0);
  // Without a menu there is no screen to put the view on.
  if (QTask* screen = b->window.owner ? b->window.owner->parent : nullptr) {
    // The viewport is a child of the menu's parent task, not of this box, so deleting the box does
    // not take it along.
    ViewportQTask* v = ViewportQTask_Create(screen, 0, 0, 1, 1, &b->view, 1.0f);
    TerraDraw_Create(&v->header, b->world);
    ViewportQTask_SetDrawWorld(v, 0);
    b->viewport = &v->header;
    // The viewport's parent may delete it first; Delete asks the handle instead of trusting the
    // plain pointer.
    b->viewportHandle = QTaskHandle_New(b->viewport);
  }
}

// Clearing the pointer lets both a reload and Delete call this, whether or not an object exists.
void ModelDeleteObject(ModelViewBox* b) {
  if (b->object) QTask_Delete(b->object);
  b->object = nullptr;
}

// The object and the viewport both use the world, so they go first and the world last. The handle
// is released even when its viewport is already gone.
void ModelDelete(QTask* task, void*) {
  ModelViewBox* b = ModelBox(task);
  ModelDeleteObject(b);
  if (b->viewportHandle) {
    if (QTask* viewport = QTaskHandle_Get(b->viewportHandle)) QTask_Delete(viewport);
    QTaskHandle_Release(b->viewportHandle);
  }
  b->viewport = nullptr;
  b->viewportHandle = nullptr;
  if (b->world) World_Destroy(b->world);
  b->world = nullptr;
  b->exported = 0;
}

void ModelLoad(QTask* task, void* param) {
  ModelViewBox* b = ModelBox(task);
  // This writes the shared lighting tables, so the ambient level applies to other objects lit from
  // them too, and it is set even when the model is missing.
  Lighting_GetTables()->ambient[kLightingObjects] = {0.5f, 0.5f, 0.5f};
  MenuWindow_Load(task, param);
  ModelDeleteObject(b);  // a second load shows the model once
  b->model = VirModel_Find("minefield");
  // No such model: nothing to show, and no object to set up without one.
  if (!b->model) return;
  b->object = QTask_New(task, RigidDynCubeObj_GetTypeId(), nullptr);
  RigidDynCubeObj_InitTransform(b->world, b->object, b->model);
  World_AddToDrawList(b->world, QTask_As<DynCubeObj>(b->object), 1);
}

void ModelDraw(QTask* task, void* param) {
  ModelViewBox* b = ModelBox(task);
  // A fill of 0 makes the black background fully transparent, leaving just the outline so that the
  // frame does not darken the model.
  MenuWindow_DrawFrame(&b->window, 0.0f, MenuWidget_TextFade(&b->window), 0);
  MenuWindow_Render(task, param);
}

// Only the flag changes here; no script variables are bound for this widget.
void ModelExport(QTask* task, void*) { ModelBox(task)->exported = 1; }
void ModelUnexport(QTask* task, void*) { ModelBox(task)->exported = 0; }

}  // namespace

void MenuButton_Load(QTask* task, void* param) {
  MenuButton* b = QTask_As<MenuButton>(task);
  // The size is set before MenuWindow_Load, because that call may lay out the screen and the
  // layout needs the final width and height. Without a sprite the button is 0 x 0.
  b->sprite = MenuWidget_FindSprite(&b->window, b->spriteName);
  b->window.width = b->sprite ? Sprite_GetWidth(b->sprite) : 0;
  b->window.height = b->sprite ? Sprite_GetHeight(b->sprite) : 0;
  MenuWindow_Load(task, param);
}

// The outcome is left in the window's mouse bytes; the button itself takes no action on a click.
void MenuButton_Run(QTask* task, void*) {
  MenuWindow* w = QTask_As<MenuWindow>(task);
  MenuWindow_HitTest(w, w->x, w->y, w->width, w->height, nullptr, nullptr);
}

void MenuButton_Draw(QTask* task, void* param) {
  MenuButton* b = QTask_As<MenuButton>(task);
  MenuWindow_Render(task, param);
  if (b->sprite)
    Draw2D_SpriteAlphaDepth(b->sprite, (f32)MenuWindow_GetDisplayX(&b->window), (f32)MenuWindow_GetDisplayY(&b->window),
                            128, 128, 128, MenuWidget_TextFade(&b->window), 1.0f, 0, kMenuBlendFlag, 0);
}

void MenuButton_DefineType() {
  g_buttonType = MenuWidget_DefineType(
      "MenuButton", sizeof(MenuButton),
      {ButtonCreate, nullptr, MenuButton_Run, MenuButton_Draw, MenuButton_Load, nullptr, nullptr, nullptr, nullptr,
       nullptr},
      1, &g_buttonParams);
  // A temporary record, used for the addresses of its fields: the record and field pointers
  // together tell where the parameter lies in a real widget.
  MenuButton b{};
  MenuWidget_Declare(g_buttonParams, &b, &b.spriteName, ParamType_GetString32());
}

void MenuButton_Shutdown() { MenuWidget_Undefine(&g_buttonType, &g_buttonParams); }

u16 MenuButton_GetTypeId() { return g_buttonType; }

// The parent is also passed as the create parameter, so a parent that is not null becomes the
// window's owner and no search up the tree takes place.
QTask* MenuButton_New(QTask* parent) { return QTask_New(parent, g_buttonType, parent); }

void PictureBox_DefineType() {
  g_pictureType = MenuWidget_DefineType("PictureBox", sizeof(PictureBox),
                                        {PictureCreate, PictureDelete, PictureRun, PictureDraw, PictureLoad,
                                         PictureUpdate, nullptr, nullptr, nullptr, nullptr},
                                        4, &g_pictureParams);
  // The four declarations match the count of 4 given to the type above; change both together.
  PictureBox p{};
  MenuWidget_Declare(g_pictureParams, &p, &p.window.width, ParamType_GetInt32());
  MenuWidget_Declare(g_pictureParams, &p, &p.window.height, ParamType_GetInt32());
  MenuWidget_Declare(g_pictureParams, &p, &p.fill, ParamType_GetVarString());
  MenuWidget_Declare(g_pictureParams, &p, &p.select, ParamType_GetVarString());
}

void PictureBox_Shutdown() { MenuWidget_Undefine(&g_pictureType, &g_pictureParams); }

u16 PictureBox_GetTypeId() { return g_pictureType; }

void ModelViewBox_DefineType() {
  g_modelType = MenuWidget_DefineType("ModelViewBox", sizeof(ModelViewBox),
                                      {ModelCreate, ModelDelete, nullptr, ModelDraw, ModelLoad, nullptr, nullptr,
                                       nullptr, ModelExport, ModelUnexport},
                                      2, &g_modelParams);
  // Only the size can be set from level data; the model's name is fixed in ModelLoad.
  ModelViewBox b{};
  MenuWidget_Declare(g_modelParams, &b, &b.window.width, ParamType_GetInt32());
  MenuWidget_Declare(g_modelParams, &b, &b.window.height, ParamType_GetInt32());
}
void ModelViewBox_Shutdown() { MenuWidget_Undefine(&g_modelType, &g_modelParams); }
u16 ModelViewBox_GetTypeId() { return g_modelType; }
