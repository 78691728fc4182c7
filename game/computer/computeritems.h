// The items of the map computer's pages: a sprite button with an optional label and a text.
#pragma once
#include "game/computer/menuitem.h"

struct Sprite;
struct TextObject;

constexpr f32 kComputerItemDepth = 522.48f;

struct ComputerButtonItem {
  MenuItem item;
  MenuItemRect rect;
  f32 spriteX, spriteY;
  u8 on;
  u8 previousOn;
  TextObject* label;  // owned, or none
  Sprite* normal;
  Sprite* selected;
  Sprite* selectedOn;
};

struct ComputerTextItem {
  MenuItem item;
  MenuItemRect rect;
  TextObject* text;  // owned, or none without a font
  i32 colour;
  f32 x, y;
  f32 width, height;
};

void ComputerButtonItem_Init();
void ComputerButtonItem_Shutdown();
void ComputerTextItem_Init();
void ComputerTextItem_Shutdown();
u16 ComputerButtonItem_GetTypeId();
u16 ComputerTextItem_GetTypeId();

ComputerButtonItem* ComputerButtonItem_Create(QTask* parent, i32 id, i32 up, i32 down, i32 left, i32 right, u8 skip,
                                              f32 x, f32 y, u8 on, Sprite* font, const char* label, Sprite* normal,
                                              Sprite* selected, Sprite* selectedOn, MenuItemCallback callback);
void ComputerButtonItem_SetPosition(ComputerButtonItem* item, f32 x, f32 y);
ComputerTextItem* ComputerTextItem_Create(QTask* parent, i32 id, i32 up, i32 down, i32 left, i32 right, u8 skip, f32 x,
                                          f32 y, Sprite* font, const char* text, i32 colour,
                                          MenuItemCallback callback);
// A text resource's text, or "RM: %s" with its name when none of that name is loaded.
const char* Computer_LookUpText(const char* name, char* buffer, u32 size);
// A font of the current level's in-game menu, or none.
Sprite* Computer_MenuFont(const char* name);
// Defines a type of the device with its create, tick, delete and screen-draw handlers (none:
// not set); Computer_UndefineType undefines it once and marks it undefined.
u16 Computer_DefineType(const char* name, u32 size, u16 parent, QTaskHandler create, QTaskHandler tick,
                        QTaskHandler remove, QTaskHandler draw);
void Computer_UndefineType(u16* type);
