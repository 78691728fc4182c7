// The fill targets of the list, scroll-list, text, picture and input boxes: a box sets its
// table while its fill (or value) expression runs, and the options back-end's calls add to it.
// Kept apart from the widgets so that the back-end needs nothing else of them.
#include <cstdio>

#include "game/menu/widgets/menubutton.h"
#include "game/menu/widgets/menuentry.h"
#include "game/menu/widgets/menulist.h"
#include "game/menu/widgets/menutext.h"

namespace {

ListBoxEntries* g_listFilling = nullptr;
ScrollListEntries* g_scrollFilling = nullptr;
TextBoxEntries* g_textFilling = nullptr;
PictureBoxEntries* g_pictureFilling = nullptr;
char* g_inputFilling = nullptr;

// Adds the entry with its text copied into `field`, cut to the field.
template <typename Entry, u32 N, u32 Size>
void Add(MenuEntryTable<Entry, N>* table, i32 id, char (Entry::*field)[Size], const char* text) {
  if (Entry* e = MenuEntries_Add(table, id)) std::snprintf(e->*field, Size, "%s", text ? text : "");
}

}  // namespace

void ListBox_SetFilling(ListBoxEntries* entries) { g_listFilling = entries; }
void ScrollListBox_SetFilling(ScrollListEntries* entries) { g_scrollFilling = entries; }
void TextBox_SetFilling(TextBoxEntries* entries) { g_textFilling = entries; }
void PictureBox_SetFilling(PictureBoxEntries* entries) { g_pictureFilling = entries; }
void InputBox_SetFilling(char* text) { g_inputFilling = text; }

void ListBox_AddEntry(const char* text, i32 id) { Add(g_listFilling, id, &ListBoxEntry::text, text); }
void ScrollListBox_AddEntry(const char* textKey, i32 id) { Add(g_scrollFilling, id, &ScrollListEntry::textKey, textKey); }
void TextBox_AddEntry(const char* textKey, i32 id) { Add(g_textFilling, id, &TextBoxEntry::textKey, textKey); }
void PictureBox_AddEntry(const char* spriteName, i32 id) {
  Add(g_pictureFilling, id, &PictureBoxEntry::spriteName, spriteName);
}

void InputBox_SetText(const char* text) {
  if (g_inputFilling) std::snprintf(g_inputFilling, kInputBoxTextSize, "%s", text ? text : "");
}
