/*
 * Plays a movie from one static record, driven by repeated calls to Movie_Update. Movie_Play opens
 * the file, sets the display, prepares the decoder, lets the loader add subtitles, starts the
 * sample and hooks the window procedure, in that order because later steps use the sizes and
 * handles of earlier ones. Each update reads the clock, services the sound, decodes up to the due
 * frame and presents it with the current subtitle. Movie_WinProc measures time in the background,
 * which the clock leaves out. Movie_Close undoes whatever part of this was set up.
 */
#include "platform/movie/movie.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/file.h"
#include "core/memory.h"
#include "core/resource.h"
#include "platform/assets2d/sprite.h"
#include "platform/assets2d/text.h"
#include "platform/audio/audio.h"
#include "platform/audio/sound.h"
#include "platform/display/d3d.h"
#include "platform/display/display.h"
#include "platform/host/system.h"
#include "platform/settings.h"
#include "platform/winproc.h"

namespace {

// Serves both as the sound layer's tick rate and as the step of the catch-up loop in Movie_Update;
// the two must agree for the sample to end on time.
constexpr u32 kSoundStepsPerSecond = 60;
constexpr u32 kSubtitleTextLimit = 128;  // a shorter text may name a text resource
constexpr u32 kSubtitleLayer = 0;

Movie g_movie;
// Tick count at which the current pause began. It has meaning only while g_pauseRunning is set,
// since 0 is a possible tick count.
u32 g_pausedSince;
bool g_pauseRunning;

void Report(const char* file, const char* what) {
  char line[512];
  std::snprintf(line, sizeof line, "Couldn't play movie %s: %s\n", file, what);
  HostSys_DebugOutput(line);
}

// The reader's view of an open file of the file system.
i32 IoRead(void* user, u8* buffer, i32 size) {
  if (size <= 0) return 0;
  FSFile* f = static_cast<FSFile*>(user);
  const u32 n = FS_Read(f, buffer, u32(size));
  // Zero bytes are a failure only away from the end: a file's error flag may also be raised by a
  // read that met the end. Otherwise 0 tells the reader that the file is finished.
  if (n == 0 && FS_GetError(f) && !FS_Eof(f)) return -1;
  return i32(n);
}

// Answers with the new absolute position, not with a success code.
i64 IoSeek(void* user, i64 offset, i32 whence) {
  FSFile* f = static_cast<FSFile*>(user);
  if (FS_Seek(f, offset, whence) != 0) return -1;
  return FS_Tell(f);
}

// The name with its extension replaced (a dot after the last folder separator).
void WithExtension(char* out, u32 size, const char* file, const char* extension) {
  std::snprintf(out, size, "%s", file);
  char* dot = std::strrchr(out, '.');
  const char* slash = std::strrchr(out, '/');
  const char* back = std::strrchr(out, '\\');
  const char* colon = std::strrchr(out, ':');
  const char* sep = slash > back ? slash : back;
  if (colon > sep) sep = colon;
  // Only a dot after the last separator is cut: "films/intro.avi" with ".wav" gives
  // "films/intro.wav", and "a.b/intro" gives "a.b/intro.wav".
  if (dot && (!sep || dot > sep)) *dot = 0;
  const size_t used = std::strlen(out);
  // An extension that does not fit with its terminator is left off, so the result stays within
  // `size`.
  if (used + std::strlen(extension) < size) std::memcpy(out + used, extension, std::strlen(extension) + 1);
}

// Can be called repeatedly, as both the end of the sample and Movie_Close come here; the cleared
// pointer makes later calls do nothing.
void StopSound(Movie* m) {
  if (!m->sound) return;
  Sound_StopChannel(m->sound);
  Sound_FreeChannel(m->sound);
  m->sound = nullptr;
  m->soundPlaying = 0;
}

bool ChooseDisplay(Movie* m) {
  const bool fullScreen = App_IsFullScreen();
  const u32 bits = fullScreen ? 16 : 32;
  // A 320 by 240 movie asks for 640 by 480, while one 640 wide keeps its size.
  m->zoom = m->stream.width < 640 ? 2 : 1;
  DisplayMode request{};
  request.width = m->stream.width * m->zoom;
  request.height = m->stream.height * m->zoom;
  request.bitsPerPixel = bits;
  request.backBufferCount = 1;
  request.requestFlag = 1;
  // The movie plays on the display's running driver.
  request.renderMode = Display_IsModeSet() ? Display_GetMode()->renderMode : D3D_GetRenderMode();
  // Full screen takes a mode the display offers; a window takes any size, and so does a display
  // whose modes were never listed.
  if (fullScreen && Display_GetModeCount() > 0 && Display_EnumModes(&request, 15, nullptr) == 0) return false;
  const char* id = Display_GetProfileDeviceId();
  const char* name = Display_GetProfileDeviceName();
  if (id) std::snprintf(request.deviceId, sizeof request.deviceId, "%s", id);
  if (name) std::snprintf(request.deviceName, sizeof request.deviceName, "%s", name);
  Display_SetMode(&request);
  // The decoder's output takes the enlarged size, so the decoder does the doubling and the blit
  // copies pixel for pixel.
  m->output.width = request.width;
  m->output.height = request.height;
  // Decoded as 32-bit RGB; the blit converts to whatever the back buffer holds.
  m->output.bitsPerPixel = 32;
  m->output.redMask = 0xFF0000;
  m->output.greenMask = 0xFF00;
  m->output.blueMask = 0xFF;
  return true;
}

i32 SecondsToMs(f32 seconds) {
  // Whole seconds, as the times are given; NaN and absurd values are held to the clock's range.
  if (!(seconds >= 0.0f)) return 0;
  // 2000000000 still fits in an i32, so the multiplication below cannot overflow.
  if (seconds > 2000000.0f) return 2000000000;
  // The cast drops the fraction first: 2.9 seconds become 2000 ms.
  return i32(seconds) * 1000;
}

i32 MeasureWithFont(void* font, const char* text) { return Text_GetWidth(static_cast<Sprite*>(font), text); }

// Cuts a subtitle's text and creates one text object per line. The output size and the font slot
// must be set before; a font given later does not reach subtitles already laid out.
void LayOutLines(Movie* m, MovieSubtitle* s) {
  Sprite* font = (s->font >= 0 && s->font < i32(kMovieFontSlots)) ? m->fonts[s->font] : nullptr;
  const i32 pictureWidth = i32(m->output.width);
  const i32 x = s->centred ? pictureWidth / 2 : s->x;
  // Text that is not centred may run from its x to the right edge: at x 40 in a picture 640 wide,
  // 600 remain.
  const i32 available = s->centred ? pictureWidth : pictureWidth - s->x;
  s->lineCount = Movie_BreakLines(s->text, available, font ? MeasureWithFont : nullptr, font, s->lines);
  // The text objects stay null, and DrawSubtitle passes over them.
  if (!font) return;  // no font: nothing to draw
  f32 y = f32(s->y);
  for (i32 i = 0; i < s->lineCount; ++i) {
    TextObject* t = Text_Create(font, f32(x), y, s->lines[i]);
    t->flags = 0x8 | (s->centred ? kTextCentre : 0);
    t->red = s->red * 128.0f;
    t->green = s->green * 128.0f;
    t->blue = s->blue * 128.0f;
    t->layer = kSubtitleLayer;
    s->texts[i] = t;
    // Each line starts below the box of the one before, so the spacing follows the font.
    y += f32(Text_GetBoxHeight(t));
  }
}

// Handles one subtitle at a time, in the order they were added. Entries must therefore be added by
// start time; one that overlaps its predecessor waits until that has faded out.
void DrawSubtitle(Movie* m) {
  if (m->currentSubtitle >= m->subtitleCount) return;
  MovieSubtitle* s = &m->subtitles[m->currentSubtitle];
  const i64 now = i64(m->elapsed);
  // Three times of up to 2000000000 ms are added below, which needs 64 bits.
  const i64 start = s->start;
  // With start 1000, display 2000 and fade-out 1000, the subtitle is passed once the clock is
  // beyond 4000. The next one is looked at when the next picture is presented.
  if (now > start + s->display + s->fadeOutTime) {
    ++m->currentSubtitle;
    return;
  }
  if (now < start) return;
  const f32 alpha = Movie_SubtitleAlpha(s, m->elapsed);
  for (i32 i = 0; i < s->lineCount; ++i) {
    TextObject* t = s->texts[i];
    if (!t) continue;
    const u32 flags = t->flags;
    const f32 r = t->red, g = t->green, b = t->blue;
    // The colour is scaled by alpha as well as the alpha being set: at alpha 0.5 a red of 1.0
    // becomes 64.
    t->red = alpha * s->red * 128.0f;
    t->green = alpha * s->green * 128.0f;
    t->blue = alpha * s->blue * 128.0f;
    t->alpha = alpha;
    t->flags = flags | 0x80000;
    Text_Draw(t);
    // Flags and colour return to their laid-out values; alpha is set anew at each draw.
    t->flags = flags;
    t->red = r;
    t->green = g;
    t->blue = b;
  }
}

// Order matters: the picture covers the back buffer, subtitles are drawn over it, then the buffers
// swap. Without a newly decoded frame nothing happens, so fades advance at the rate of presented
// pictures.
void Present(Movie* m) {
  if (m->lastDecoded == m->lastPresented) return;
  BlitPrimitive blit{};
  blit.header.method = Display_GetBlitPrimitive();
  // Four bytes a pixel: a row 640 wide takes 2560 bytes.
  blit.pitch = m->output.width * 4;
  blit.width = m->output.width;
  blit.height = m->output.height;
  blit.pixels = m->decoded;
  Display_DrawPrimitive(&blit.header);
  if (m->hasSubtitles) {
    FrameMemory_Reset();
    Viewport_Activate(&m->viewport, true);
    DrawSubtitle(m);
    Viewport_RenderAll();
  }
  Display_SwapBuffers();
  m->lastPresented = m->lastDecoded;
}

bool DecodeFrame(Movie* m, i32 frame, bool hurryUp) {
  u32 size = 0;
  HostVideoResult r = HostVideo_ReadSample(m->file, frame, m->compressed, m->compressedSize, &size);
  if (r == HostVideo_Ok) r = HostVideo_Decompress(m->file, m->compressed, size, hurryUp, m->decoded);
  if (r != HostVideo_Ok) return false;
  if (hurryUp) ++m->hurriedFrames;
  // Changed only after success, so Present does not show a frame that failed.
  m->lastDecoded = frame;
  return true;
}

u32 Now() { return HostSys_GetTickCount(); }
// The movie's clock stands still while the program is in the background.
u32 ClockNow() { return g_pauseRunning ? g_pausedSince : Now(); }

}  // namespace

// The lines point into `text`, which must be writable and outlive them. An empty text gives one
// empty line.
i32 Movie_BreakLines(char* text, i32 available, MovieMeasureFn measure, void* user,
                     const char* lines[kMovieSubtitleLines]) {
  char* w = text;
  // Closes the gaps left by carriage returns in the same buffer; the write position cannot
  // overtake the read position.
  for (char* r = text; *r; ++r)
    if (*r != '\r') *w++ = *r;
  *w = 0;
  i32 count = 0;
  char* start = text;
  char* lastSpace = nullptr;
  for (char* p = text; count < i32(kMovieSubtitleLines) - 1; ++p) {
    const char c = *p;
    if (c == '\n') {
      *p = 0;
      lines[count++] = start;
      start = p + 1;
      lastSpace = nullptr;
      continue;
    }
    // A width can matter only where a word ends, at a space or at the end of the text.
    if (c != ' ' && c != 0) continue;
    if (measure) {
      *p = 0;
      const i32 width = measure(user, start);
      *p = c;
      // If "the quick fox" is too wide at its end, the last space is the one after "quick": the
      // line becomes "the quick" and "fox" starts the next. A single word wider than the room has
      // no such space and stays whole.
      if (width > available && lastSpace) {
        // The line ends at the space before the word that ran over; the word starts the next.
        *lastSpace = 0;
        lines[count++] = start;
        start = lastSpace + 1;
        lastSpace = nullptr;
        // The loop's increment brings p back to the start of the moved word, so it is measured
        // again on its new line. This also keeps p from stepping past the terminator.
        p = start - 1;
        continue;
      }
    }
    // Tested after the measuring, because the last word may still have to move to a new line.
    if (c == 0) break;
    lastSpace = p;
  }
  lines[count++] = start;  // the rest, also past the last break allowed
  return count;
}

// With start 1000 and a fade-in of 500, the alpha at 1250 is 1 - 250 / 500 = 0.5.
f32 Movie_SubtitleAlpha(const MovieSubtitle* s, u32 elapsed) {
  const i64 now = elapsed, start = s->start;
  f32 alpha = 1.0f;
  // A fade of no time is no fade.
  if (s->fadeIn != -1 && s->fadeInTime > 0 && now < start + s->fadeInTime)
    alpha = 1.0f - f32(start + s->fadeInTime - now) / f32(s->fadeInTime);
  // Placed second, so fading out wins where the two fades overlap. With the fade starting at 3000
  // and lasting 1000, the alpha at 3250 is 0.75.
  if (s->fadeOut != -1 && s->fadeOutTime > 0 && now >= start + s->display)
    alpha = f32(start + s->display + s->fadeOutTime - now) / f32(s->fadeOutTime);
  // Times before the start or after the fade-out give values outside the range, which are held to
  // 0 and 1.
  return alpha < 0.0f ? 0.0f : alpha > 1.0f ? 1.0f : alpha;
}

// Rounds down, so a frame is due only once its time has come: 1000 ms at 2997 over 100 gives frame
// 29.
i64 Movie_DueFrame(u32 elapsedMs, u32 rate, u32 scale) {
  if (rate == 0 || scale == 0) return 0;
  return i64(u64(elapsedMs) * rate / (1000ull * scale));
}

u32 Movie_LengthMs(u32 frames, u32 rate, u32 scale) {
  if (rate == 0) return 0;
  // 300 frames at 2997 over 100 last 10010 ms, rounded down.
  const u64 ms = u64(frames) * 1000ull * scale / rate;
  return ms > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(ms);
}

// Clears the record without freeing what it holds, so no movie may be open at this point. Frame
// numbers start at -1 because 0 is a real frame.
void Movie_Init() {
  std::memset(&g_movie, 0, sizeof g_movie);
  g_movie.lastDecoded = g_movie.lastPresented = -1;
  g_pausedSince = 0;
  g_pauseRunning = false;
}

void Movie_Exit() {
  if (g_movie.file || g_movie.winProcRegistered) Movie_Close(&g_movie);
}

Movie* Movie_Play(const char* file, MovieSubtitleLoader loader) {
  Movie* m = &g_movie;
  if (m->file || m->winProcRegistered) Movie_Close(m);  // one movie at a time
  std::memset(m, 0, sizeof *m);
  g_pausedSince = 0;
  g_pauseRunning = false;
  m->lastDecoded = m->lastPresented = -1;
  if (!file) return nullptr;
  // A movie that is not there is simply skipped; one that is there and fails is reported.
  FSFile* f = FS_Open(file, "r");
  if (!f) return nullptr;
  // Stored before the reader is opened, so Movie_Close also closes the file when that fails.
  m->fileHandle = f;
  HostVideoIo io{f, IoRead, IoSeek, i64(FS_Size(f))};
  HostVideoResult r = HostVideo_Open(&io, &m->file);
  if (r != HostVideo_Ok) {
    Report(file, HostVideo_ResultText(r));
    Movie_Close(m);
    return nullptr;
  }
  HostVideo_GetInfo(m->file, &m->stream);
  // Both values are divisors in the frame and length formulas, and without them no frame could be
  // timed.
  if (m->stream.rate == 0 || m->stream.scale == 0) {
    Report(file, HostVideo_ResultText(HostVideo_ErrFormat));
    Movie_Close(m);
    return nullptr;
  }
  m->length = Movie_LengthMs(m->stream.length, m->stream.rate, m->stream.scale);
  Sound_SetTickRate(i32(kSoundStepsPerSecond));
  if (!ChooseDisplay(m)) {
    Movie_Close(m);
    return nullptr;
  }
  // Setting the mode passes window messages on: a closing program may have closed the movie.
  if (!m->file) return nullptr;
  r = HostVideo_BeginDecompress(m->file, &m->output);
  if (r != HostVideo_Ok) {
    Report(file, HostVideo_ResultText(r));
    Movie_Close(m);
    return nullptr;
  }
  // A compressed frame never exceeds an uncompressed picture of the stream.
  const u64 raw = u64(m->stream.width) * m->stream.height * 4;
  // The larger of the two sizes is used: 320 by 240 gives 307200 bytes unless the stream names
  // more.
  m->compressedSize = u32(raw > m->stream.imageSize ? raw : m->stream.imageSize);
  m->compressed = static_cast<u8*>(Mem_Alloc(m->compressedSize, 16));
  m->decoded = static_cast<u32*>(Mem_Alloc(size_t(m->output.width) * m->output.height * 4, 16));
  std::memset(m->decoded, 0, size_t(m->output.width) * m->output.height * 4);
  if (loader) {
    char script[kFSPathSize];
    WithExtension(script, sizeof script, file, ".qsc");
    // Set before the loader runs, so that Movie_Close frees the viewport, fonts and texts of a
    // script that fails halfway.
    m->hasSubtitles = 1;
    Viewport_Create(&m->viewport, 1);
    const f32 rect[4] = {0.0f, 0.0f, f32(m->output.width), f32(m->output.height)};
    Viewport_SetRect(&m->viewport, rect);
    if (!loader(m, script)) {
      Report(file, "its subtitle script failed");
      Movie_Close(m);
      return nullptr;
    }
    // The loader may have closed the movie while it ran, which leaves the file pointer null.
    if (!m->file) return nullptr;
  }
  if (Sound_IsAvailable()) {
    char sample[kFSPathSize];
    WithExtension(sample, sizeof sample, file, ".wav");
    char base[kSoundBaseNameSize];
    Sound_GetBaseName(base, sample);
    const u32 hash101 = Sound_HashName101(base);
    const u32 hash = Sound_HashName(base);
    SoundParams params;
    SoundParams_Reset(&params);
    // Movie_Update sets the sound layer's tick as this base plus the steps serviced, so it is
    // taken just before the sample starts.
    m->soundTickBase = Sound_GetCurrentTick();
    m->sound = Sound_Play(hash101, hash, 0x1, &params);
    // A null channel leaves the movie to play silently.
    if (m->sound) m->soundPlaying = 1;
  }
  App_AddWinProc(Movie_WinProc);
  m->winProcRegistered = 1;
  m->videoPlaying = 1;
  return m;
}

// Must be called often enough to keep up, as each call presents at most one picture.
bool Movie_Update(Movie* m) {
  if (!m || !m->file) return false;
  const u32 now = ClockNow();
  if (!m->clockStarted) {
    // Time spent in the background before the first picture does not count.
    m->clockStarted = 1;
    // If the program is already in the background, this is the moment the pause began; the whole
    // pause is then added on return and cancels out.
    m->startTime = now;
    m->pausedTotal = 0;
  } else
    m->elapsed = now - m->pausedTotal - m->startTime;
  if (m->soundPlaying) {
    if (Sound_IsPlaying(m->sound)) {
      // The stream's end is timed in these steps, not in the flow's ticks, which run unpaced
      // while a movie plays.
      const u64 due = u64(m->elapsed) * kSoundStepsPerSecond / 1000;
      SoundParams params;
      SoundParams_Reset(&params);
      // Catches up on every step missed since the last call: at 500 ms 30 steps are due, so with
      // 27 serviced three follow.
      while (m->soundTicks < due) {
        ++m->soundTicks;
        Sound_SetCurrentTick(m->soundTickBase + i32(m->soundTicks));
        Sound_UpdateChannel(m->sound, &params);
      }
    } else {
      StopSound(m);
    }
  }
  // Read again because servicing the sound may have taken time, and the frame should match the
  // present moment.
  m->elapsed = ClockNow() - m->pausedTotal - m->startTime;
  if (m->videoPlaying) {
    if (m->elapsed >= m->length) {
      // The picture ends here, but the sample may go on and keep the movie alive.
      m->videoPlaying = 0;
    } else {
      i64 due = Movie_DueFrame(m->elapsed, m->stream.rate, m->stream.scale);
      if (due >= i64(m->stream.length)) due = i64(m->stream.length) - 1;
      // Nothing is decoded when the due frame was already shown, which also covers the standing
      // clock of a pause.
      if (due != m->lastDecoded && due > m->lastDecoded) {
        // Frames passed over still go through the decoder, hurried; the due one in full.
        // Frames without a sample of their own repeat a picture and need no decoding.
        for (;;) {
          // With frame 10 decoded and 13 due, samples at 11 and 12 are hurried through and 13 is
          // decoded in full and shown.
          const i64 next = HostVideo_NextSampleFrame(m->file);
          if (next < 0 || next >= due) break;  // the due frame's read tells a broken stream
          if (!DecodeFrame(m, i32(next), true)) return false;
        }
        if (!DecodeFrame(m, i32(due), false)) return false;
        Present(m);
        return true;
      }
    }
  }
  return m->soundPlaying || m->videoPlaying;
}

// Works on a movie set up only in part, since each piece is tested before it is released. The
// unhooking comes first, so no activation message reaches the record while it is taken apart.
void Movie_Close(Movie* m) {
  if (!m) return;
  if (m->winProcRegistered) App_RemoveWinProc(Movie_WinProc);
  if (m->hasSubtitles) {
    for (u32 i = 0; i < m->subtitleCount; ++i) {
      MovieSubtitle& s = m->subtitles[i];
      // Texts go before the fonts they were created with.
      for (i32 l = 0; l < s.lineCount; ++l)
        if (s.texts[l]) Text_Free(s.texts[l]);
      Mem_Free(s.text);
    }
    for (Sprite*& font : m->fonts)
      if (font) {
        Sprite_Destroy(font);
        font = nullptr;
      }
    Viewport_Free(&m->viewport);
  }
  StopSound(m);
  if (m->compressed) Mem_Free(m->compressed);
  if (m->decoded) Mem_Free(m->decoded);
  // The reader works through the open file, so it is closed before that file.
  if (m->file) HostVideo_Close(m->file);
  if (m->fileHandle) FS_Close(static_cast<FSFile*>(m->fileHandle));
  std::memset(m, 0, sizeof *m);
  m->lastDecoded = m->lastPresented = -1;
  g_pausedSince = 0;
  g_pauseRunning = false;
}

// True from a successful Movie_Play on, before the first update.
bool Movie_IsPlaying() { return g_movie.videoPlaying || g_movie.soundPlaying; }

void Movie_SetSubtitleFont(Movie* m, i32 slot, const char* font) {
  // A filled slot is kept, because texts already laid out use its font.
  if (!m || !font || slot < 0 || slot >= i32(kMovieFontSlots) || m->fonts[slot]) return;
  m->fonts[slot] = Sprite_Create(font);
}

void Movie_AddSubtitle(Movie* m, const MovieSubtitleDesc* d) {
  // Past the last entry the subtitles are dropped.
  if (!m || !d || m->subtitleCount >= kMovieSubtitles) return;
  MovieSubtitle* s = &m->subtitles[m->subtitleCount++];
  std::memset(s, 0, sizeof *s);
  s->font = d->font;
  s->x = d->x;
  s->y = d->y;
  s->fadeIn = d->fadeIn;
  s->fadeOut = d->fadeOut;
  s->red = d->red;
  s->green = d->green;
  s->blue = d->blue;
  s->centred = d->centred;
  s->start = SecondsToMs(d->start);
  s->display = SecondsToMs(d->display);
  s->fadeInTime = SecondsToMs(d->fadeInTime);
  s->fadeOutTime = SecondsToMs(d->fadeOutTime);
  const char* given = d->text ? d->text : "";
  const void* resource = nullptr;
  u32 size = 0;
  // The length is tested first, so a long text is not looked up as a name.
  if (std::strlen(given) < kSubtitleTextLimit && Resource_IsLoaded(given)) resource = Resource_Load(given, &size);
  if (resource) {
    // A private copy with room for a terminator: Movie_BreakLines writes into the text, and the
    // resource is flushed below.
    s->text = static_cast<char*>(Mem_Alloc(size + 1, 1));
    std::memcpy(s->text, resource, size);
    s->text[size] = 0;
    Resource_Flush(resource);
  } else {
    // Room for the four characters of the prefix and the terminator: "Hello" takes 10 bytes.
    const size_t n = std::strlen(given) + 5;
    s->text = static_cast<char*>(Mem_Alloc(n, 1));
    std::snprintf(s->text, n, "RM: %s", given);
  }
  // Comes last, since it reads the position, colour, font and text filled in above.
  LayOutLines(m, s);
}

HostResult Movie_WinProc(HostWindow*, u32 message, HostWParam wParam, HostLParam) {
  if (message != HostMsg_Activate) return 1;
  // The low word tells whether the window is active, the high word whether it is minimised.
  const bool active = (wParam & 0xFFFF) != 0;
  const bool minimised = ((wParam >> 16) & 0xFFFF) != 0;
  const u32 now = Now();
  // Leaving at 5000 and returning at 8000 adds 3000 to the paused time, so the clock goes on from
  // where it stood. Before the clock has started nothing is added, as the start time is yet to be
  // taken.
  if (g_pauseRunning) {
    // Reactivation ends the pause; so does a second deactivation.
    if (g_movie.clockStarted) g_movie.pausedTotal += now - g_pausedSince;
    g_pauseRunning = false;
    g_pausedSince = 0;
  } else if (!active || minimised) {
    g_pauseRunning = true;
    g_pausedSince = now;
  }
  return 1;
}
