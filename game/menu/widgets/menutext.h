// Text widgets: MenuText, MenuTextConditional, TextBox and TypeWriterBox.
#pragma once
#include "core/types.h"
#include "game/menu/widgets/menuentries.h"

constexpr u32 kTextBoxMaxEntries = 32;

struct TextBoxEntry {
  char textKey[256];
  i32 id;
  const char* text;
};
using TextBoxEntries = MenuEntryTable<TextBoxEntry, kTextBoxMaxEntries>;

// The table a text box's update fills while its fill expression runs (null outside a fill).
void TextBox_SetFilling(TextBoxEntries* entries);
// Adds {text key, id} to the text box being filled unless the id is there; past 32 entries
// nothing is added.
void TextBox_AddEntry(const char* textKey, i32 id);
