// The intro screen: plays a list of movies one after another with their subtitles (the logo
// movies and the intro at start, the outro after the last mission, the repeating intro the main
// menu asks for when idle). Escape ends the whole list; then the screen asks the flow for the
// main menu and deletes itself.
#pragma once
#include "core/task.h"
#include "core/types.h"

struct Movie;

struct IntroScreenParam {
  i32 count;
  const char* const* list;
  u8 repeating;
};

struct IntroScreenTask {
  QTask header;
  i32 count;
  i32 next;
  const char* const* list;
  Movie* movie;
  void* texts;  // "LANGUAGE:movies.res", or null
  u8 repeating;
};

void IntroScreen_DefineType();
void IntroScreen_Shutdown();
u16 IntroScreen_GetTypeId();
// Mode 0 the intro, 1 the outro; any other is fatal.
void IntroScreen_Start(QTask* screen, u32 mode, u32 repeat);
// The subtitle script's loader handed to the movie player.
bool IntroScreen_LoadSubtitles(Movie* movie, const char* scriptFile);
