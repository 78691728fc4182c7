// Entry widgets: InputBox, a one-line text field with its own editing keys and an optional
// password display ("%s.zData"); ToggleBox, a switch between "Yes" and "No" ("%s.isOn");
// AsciiBox, a framed, read-only view of a text file, word-wrapped and scrolled by a SlideBar.
#pragma once
#include "core/level/levelexpr.h"
#include "core/types.h"
#include "game/menu/menuwindow.h"

struct Sprite;
struct TextObject;

constexpr u32 kInputBoxTextSize = 80;

struct InputBox {
  MenuWindow window;
  char text[kInputBoxTextSize];
  LevelExpression value, apply, enter;
  u8 exported;
  u8 editing;
  u8 password;
  Sprite* font;
  TextObject* textObject;
  i32 cursor;     // 0 .. the text's length
  i32 maxLength;  // the text holds at most maxLength - 1 characters (and at most 79)
  i32 ticks;      // the box's own tick count, the clock of the cursor's blink
};

struct ToggleBox {
  MenuWindow window;
  QTask* halves[2];  // plain windows without a parent: "Yes" and "No"
  TextObject* yes;
  TextObject* no;
  i32 on;  // "%s.isOn"
  u8 exported;
  LevelExpression value, apply;
};

struct AsciiBox {
  MenuWindow window;
  char fontName[32];
  char fileName[32];
  Sprite* font;
  TextObject* text;
  char* buffer;  // NUL, the file's bytes, NUL; null when nothing is loaded
  u32 bufferSize;
  char* firstLine;
  i32 lineCount;
  i32 firstLineIndex;
  i32 lineHeight;
  u8 exported;
  QTask* bar;  // SlideBar without a parent
};

void InputBox_DefineType();
void InputBox_Shutdown();
u16 InputBox_GetTypeId();
void ToggleBox_DefineType();
void ToggleBox_Shutdown();
u16 ToggleBox_GetTypeId();
void AsciiBox_DefineType();
void AsciiBox_Shutdown();
u16 AsciiBox_GetTypeId();

// The text an input box's update fills while its value expression runs (null outside).
void InputBox_SetFilling(char* text);
// Copies the string into the text of the input box being filled, cut to 79 characters;
// nothing outside such an evaluation.
void InputBox_SetText(const char* text);
// One key of an editing box (the key queue's codes); what the box's tick does with each key.
void InputBox_Key(QTask* box, i32 key);

// Wraps the text in place to lines of at most maxWidth pixels (a single word wider stays
// whole): line ends become NUL bytes. Returns the line count, 0 for a null or empty text.
i32 AsciiBox_WrapText(TextObject* text, char* string, i32 maxWidth);
