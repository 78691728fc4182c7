// List widgets: ListBox (a one-line spinner between two arrow buttons), ScrollListBox (a
// framed list with a scroll bar, double click and a keyboard mode of its own) and SlideBar (a
// value from 0 to 1, continuous or in steps, with two arrows and a thumb). The lists are
// filled by their fill expression and publish the chosen entry's id as "%s.nActiveID".
#pragma once
#include "core/level/levelexpr.h"
#include "core/types.h"
#include "game/menu/menuwindow.h"
#include "game/menu/widgets/menuentries.h"

struct Sprite;
struct TextObject;

constexpr u32 kListBoxMaxEntries = 64;

struct ListBoxEntry {
  i32 id;
  char text[40];
};
using ListBoxEntries = MenuEntryTable<ListBoxEntry, kListBoxMaxEntries>;

struct ScrollListEntry {
  i32 id;
  char textKey[64];
  const char* text;
};
using ScrollListEntries = MenuEntryTable<ScrollListEntry, kListBoxMaxEntries>;

struct ListBox {
  MenuWindow window;
  char spriteName[32];
  char fontName[32];
  QTask* buttons[2];  // left and right arrows, without a parent
  ListBoxEntries entries;
  i32 selected;
  i32 selectedId;  // "%s.nActiveID"
  i32 textWidth;
  u8 exported;
  TextObject* text;
  LevelExpression fill, select, apply, change;
};

struct SlideBar {
  MenuWindow window;
  char spriteName[32];
  Sprite* thumb;
  QTask* buttons[2];  // left or upper, right or lower; without a parent
  f64 value;          // 0 .. 1, "%s.vValue"
  f32 step;
  i32 trackLength;
  i32 intValue;  // "%s.nValue"
  u8 horizontal;
  u8 exported;
  LevelExpression valueExpr, apply, change, stepExpr, stepsExpr;
  i32 stepCount;  // 0: continuous
};

struct ScrollListBox {
  MenuWindow window;
  ScrollListEntries entries;
  char fontName[32];
  i32 selected;
  i32 selectedId;  // "%s.nActiveID"
  i32 lastClick;   // the list's tick of the last click, -1 none
  i32 ticks;       // the list's own tick count, the clock of the double click
  u8 exported;
  u8 barShown;
  u8 keyboardMode;
  Sprite* font;
  TextObject* text;
  LevelExpression fill, select, apply, action;
  i32 lineHeight;
  QTask* bar;    // SlideBar without a parent
  QTask* inner;  // MenuWindow without a parent: the rows' rectangle
};

void ListBox_DefineType();
void ListBox_Shutdown();
u16 ListBox_GetTypeId();
void ScrollListBox_DefineType();
void ScrollListBox_Shutdown();
u16 ScrollListBox_GetTypeId();
void SlideBar_DefineType();
void SlideBar_Shutdown();
u16 SlideBar_GetTypeId();

// The table a list's update fills while its fill expression runs (null outside a fill).
void ListBox_SetFilling(ListBoxEntries* entries);
void ScrollListBox_SetFilling(ScrollListEntries* entries);
// Adds {text, id} to the list being filled unless the id is there; the text is cut to the
// entry's 39 characters.
void ListBox_AddEntry(const char* text, i32 id);
void ScrollListBox_AddEntry(const char* textKey, i32 id);

// A vertical bar "slidevert" of track length 50 and 3 steps under the parent, owned by owner.
QTask* SlideBar_New(QTask* parent, QTask* owner);
void SlideBar_Setup(QTask* bar, i32 x, i32 y, i32 ignored, i32 height, i32 steps);
// With s > 0 steps: trunc((s - 1) x value + 0.5), else 0.
i32 SlideBar_GetIntValue(const QTask* bar);
// With s > 0 steps: value := (n + 0.5) / s, else nothing.
void SlideBar_SetIntValue(QTask* bar, i32 n);
// A value held to the bar: 0 .. 1, on a step with steps, 0 for a bar of one step.
f64 SlideBar_Snap(const SlideBar* bar, f64 value);
