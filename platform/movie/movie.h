// The movie player: one AVI movie full screen at a time, on its own millisecond clock that stops
// while the program is in the background, dropping frames to keep up.
//
// The display switches to a mode of the movie's size (doubled below 640 pixels wide); each due
// frame is decoded at that size and blitted to the back buffer, then the buffers swap. Frames
// that were skipped are decoded in hurry-up mode, so inter-frame codecs stay correct without
// converting pictures nobody sees. A sample beside the movie ("name.wav") plays streamed, its
// end timed by the movie's clock; a script beside it ("name.qsc") may add timed, fading
// subtitles.
#pragma once
#include "core/types.h"
#include "platform/display/viewport.h"
#include "platform/host/video.h"
#include "platform/host/window.h"

struct Sprite;
struct SoundChannel;
struct TextObject;

constexpr u32 kMovieFontSlots = 4;
constexpr u32 kMovieSubtitles = 32;
constexpr u32 kMovieSubtitleLines = 8;

struct MovieSubtitle {
  i32 font;
  i32 x, y;
  i32 fadeIn, fadeOut;  // -1: no fade
  i32 start, display, fadeInTime, fadeOutTime;  // milliseconds
  i32 lineCount;
  f32 red, green, blue;  // 1.0: the font's own colour
  char* text;            // heap
  const char* lines[kMovieSubtitleLines];
  TextObject* texts[kMovieSubtitleLines];
  u8 centred;
};

// What the subtitle script hands over.
struct MovieSubtitleDesc {
  const char* text;  // a text resource's name, or the text itself
  i32 font;
  i32 x, y;
  i32 fadeIn, fadeOut;
  f32 red, green, blue;
  f32 start, display, fadeInTime, fadeOutTime;  // seconds
  u8 centred;
};

struct Movie {
  u32 elapsed;      // milliseconds of the movie's clock
  u32 startTime;    // 0 until the first update
  u32 pausedTotal;  // milliseconds spent in the background
  u32 length;       // milliseconds
  u32 soundTicks;   // 60-per-second steps of the companion sample serviced
  i32 lastDecoded, lastPresented;
  u8 videoPlaying, soundPlaying, winProcRegistered;
  u8 clockStarted;  // the start time is taken (a tick count of 0 is a time like any other)
  HostVideoFile* file;
  HostVideoStreamInfo stream;
  HostVideoOutputFormat output;
  u32 zoom;
  u8* compressed;
  u32 compressedSize;
  u32* decoded;  // 32-bit 0xRRGGBB pixels of the output size
  SoundChannel* sound;
  i32 soundTickBase;  // the sound layer's tick when the sample started
  // Subtitles.
  u8 hasSubtitles;
  Viewport viewport;
  Sprite* fonts[kMovieFontSlots];
  MovieSubtitle subtitles[kMovieSubtitles];
  u32 subtitleCount;
  u32 currentSubtitle;
  u32 hurriedFrames;  // frames decoded without a picture, for the debug text and tests
  void* fileHandle;   // the open file the reader reads through
};

using MovieSubtitleLoader = bool (*)(Movie* movie, const char* scriptFile);

void Movie_Init();
void Movie_Exit();
// Null when the movie cannot be opened, has no video stream, an unsupported format, no display
// mode or no decompressor, or when the loader answers false; the reason goes to the debug output
// for a file that exists.
Movie* Movie_Play(const char* file, MovieSubtitleLoader loader);
// False once picture and sound have both ended, or when a frame cannot be read or decoded.
bool Movie_Update(Movie* movie);
void Movie_Close(Movie* movie);
bool Movie_IsPlaying();
void Movie_SetSubtitleFont(Movie* movie, i32 slot, const char* font);
void Movie_AddSubtitle(Movie* movie, const MovieSubtitleDesc* desc);
HostResult Movie_WinProc(HostWindow* window, u32 message, HostWParam wParam, HostLParam lParam);

// The frame due at a time of the movie's clock, and the length of a movie: rate and scale are
// kept apart (a rate of 2997 over a scale of 100 is 29.97 frames a second), in 64 bits.
// Cuts the text in place into lines: at line feeds, and before a word that would make a line
// wider than `available` (measure null: line feeds only); carriage returns are dropped; after
// seven breaks the rest is the last line. The line count.
using MovieMeasureFn = i32 (*)(void* user, const char* text);
i32 Movie_BreakLines(char* text, i32 available, MovieMeasureFn measure, void* user,
                     const char* lines[kMovieSubtitleLines]);
// A shown subtitle's alpha at a time of the movie's clock: fading in, fully there, fading out.
f32 Movie_SubtitleAlpha(const MovieSubtitle* subtitle, u32 elapsedMs);

i64 Movie_DueFrame(u32 elapsedMs, u32 rate, u32 scale);
u32 Movie_LengthMs(u32 frames, u32 rate, u32 scale);
