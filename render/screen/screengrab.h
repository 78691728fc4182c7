// The frame grabber: a level object that writes the displayed frames as numbered TGA
// pictures "%s/A%07d.tga" in its folder, one at a keystroke (keypad 8, or S with Print
// Screen) or one per rendered frame while recording (Caps Lock with Print Screen starts,
// Caps Lock, Z and Print Screen stop; or the record parameter). A grab after a start or a
// single request opens a new block at the next free multiple of 100000; the frames of one
// recording follow each other.
//
// Pictures are written only by a ScreenGrab that the draw event reaches (a child of the Screen
// or of a task that passes the draw on). While a grab is active the Flow runs one tick per
// rendered frame.
//
// The folder comes from a level file: it must stay inside the data folder (a device or alias
// path with no ".." and no absolute part); another is refused with a warning and "LOCAL:grab"
// is used.
#pragma once
#include "core/task.h"

struct ScreenGrabTask {
  QTask header;
  char* folder;  // VarString: "LOCAL:grab" when the level gives none
  u8 record;     // bool8: while on, every rendered frame is grabbed
  u8 previousRecord;
};

constexpr u32 kScreenGrabBlock = 100000;
constexpr u32 kTgaHeaderSize = 18;

void ScreenGrab_Init();
void ScreenGrab_Shutdown();
u16 ScreenGrab_GetTypeId();
bool ScreenGrab_IsActive();
// Writes the next picture into the folder (null or empty: "LOCAL:grab"); nothing when no grab
// is active. A folder that cannot be written warns "%s DOESN'T EXIST".
void ScreenGrab_SaveFrame(const char* folder);
// Whether a level file's folder stays inside the data folder.
bool ScreenGrab_IsFolderAllowed(const char* folder);
// The 18-byte header of an uncompressed 24-bit picture with its first row at the top.
void ScreenGrab_WriteTgaHeader(u8 out[kTgaHeaderSize], u16 width, u16 height);
