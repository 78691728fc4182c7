// Button and picture widgets: MenuButton, a single sprite that list widgets use as their
// arrows; PictureBox, a framed picture chosen from those a fill expression adds; ModelViewBox,
// a framed box over a small 3D view of a model in a world of its own.
#pragma once
#include "core/level/levelexpr.h"
#include "core/types.h"
#include "game/menu/menuwindow.h"
#include "game/menu/widgets/menuentries.h"
#include "world/qobj.h"

struct Sprite;
struct World;
struct VirModel;

constexpr u32 kPictureBoxMaxEntries = 32;

struct MenuButton {
  MenuWindow window;
  char spriteName[32];
  Sprite* sprite;
};

struct PictureBoxEntry {
  char spriteName[64];
  i32 id;
  Sprite* sprite;
};
using PictureBoxEntries = MenuEntryTable<PictureBoxEntry, kPictureBoxMaxEntries>;

struct PictureBox {
  MenuWindow window;
  PictureBoxEntries entries;
  i32 selected;
  LevelExpression fill;
  LevelExpression select;
};

struct ModelViewBox {
  MenuWindow window;
  u8 exported;
  World* world;
  QTask* viewport;  // under the menu manager's parent, showing `view`
  QTaskHandle viewportHandle;  // the viewport goes with its own parent, maybe before the box
  ViewRecord view;
  VirModel* model;
  QTask* object;  // the RigidDynCubeObj showing the model, null without the model
};

void MenuButton_DefineType();
void MenuButton_Shutdown();
u16 MenuButton_GetTypeId();
// A button under the parent, owned by it; list widgets make theirs without a parent.
QTask* MenuButton_New(QTask* parent);
// Its sprite by its name, and its size from the sprite (0 x 0 without one).
void MenuButton_Load(QTask* button, void* param);
void MenuButton_Run(QTask* button, void* param);
void MenuButton_Draw(QTask* button, void* param);

void ModelViewBox_DefineType();
void ModelViewBox_Shutdown();
u16 ModelViewBox_GetTypeId();

void PictureBox_DefineType();
void PictureBox_Shutdown();
u16 PictureBox_GetTypeId();

// The table a picture box's update fills while its fill expression runs (null outside a fill).
void PictureBox_SetFilling(PictureBoxEntries* entries);
// Adds {sprite name, id} to the picture box being filled unless the id is there.
void PictureBox_AddEntry(const char* spriteName, i32 id);
