// The gun fixture with the flat drawing recorded: a 640 x 480 display, a render mode whose
// strip method keeps every strip, and a status screen record of the test's own whose sprites
// are made in memory (each frame's left u is its frame number) with a monospaced font whose
// glyph for a character is frame (character code), eight pixels wide and ten high.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/rendermode.h"
#include "game/shell/statusscreen.h"
#include "platform/assets2d/draw2d.h"
#include "platform/assets2d/sprite.h"
#include "platform/assets2d/text.h"
#include "platform/display/display.h"
#include "tests/weapons/gun_fixture.h"

struct HudStrip {
  u32 kind;
  const TextureRecord* texture;
  std::vector<QVertex> v;
};
inline std::vector<HudStrip> g_hudStrips;

// A picture drawn: its top-left and its frame.
struct HudDraw {
  f32 x, y;
  i32 frame;
};
// A text drawn: the top-left of its first glyph and its characters.
struct HudText {
  f32 x, y;
  std::string text;
};

inline void HudSprite(Sprite* s, i16 width, i16 height, u32 frames) {
  Sprite_Alloc(s, 0, width, height, width, 0, nullptr, frames, 1);
  for (u32 f = 0; f < frames; ++f) Sprite_SetFrame(s, f, 0, width, height, 0, 0, width, 0, f32(f), 0, f32(f) + 1, 1);
}

class HudTest : public GunTest {
 protected:
  static constexpr i32 kGlyph = 8;
  static constexpr i32 kLine = 10;
  static constexpr f32 W = 640.0f, H = 480.0f;

  void SetUp() override {
    GunTest::SetUp();
    saved_ = *Display_GetMode();
    Display_GetMode()->width = u32(W);
    Display_GetMode()->height = u32(H);
    mode_ = RenderMode_Create("HudRecording");
    RenderMode_SetMethod(mode_, QVertex_RegisterStripMethod, [](void* a) -> u32 {
      const auto* s = static_cast<QVertexStrip*>(a);
      g_hudStrips.push_back({s->kind, QVertex_StripTexture, {s->vertices, s->vertices + s->count}});
      return 0;
    });
    RenderMode_Push(mode_);
    g_hudStrips.clear();
    screen_ = new StatusScreenTask{};
    HudSprite(&font_, kGlyph, kLine, 127);
    Sprite_SetMonospaced(&font_, 1);
    font_.grid = TextGrid_Create(256, 1, &font_);
    for (int c = 32; c < 127; ++c) TextGrid_SetCell(font_.grid, c, 0, u8(c + 1));
    screen_->weaponText = Text_Create(&font_, 0, 0, "");
    HudSprite(&screen_->crosshair, 16, 12, 1);
    HudSprite(&screen_->clip20, 20, 30, 61);
    HudSprite(&screen_->barrel6, 24, 24, 60);
    HudSprite(&screen_->shell7, 28, 14, 8);
    HudSprite(&screen_->rocket, 40, 12, 1);
    HudSprite(&screen_->secondRifle, 18, 14, 1);
    for (Sprite& icon : screen_->weaponIcons) HudSprite(&icon, 64, 20, 1);
    record_.screen = screen_;
  }
  void TearDown() override {
    Text_Free(screen_->weaponText);
    for (Sprite* s : {&font_, &screen_->crosshair, &screen_->clip20, &screen_->barrel6, &screen_->shell7,
                      &screen_->rocket, &screen_->secondRifle})
      Sprite_Unload(s);
    for (Sprite& icon : screen_->weaponIcons) Sprite_Unload(&icon);
    delete screen_;
    RenderMode_Pop();
    RenderMode_Free(mode_);
    *Display_GetMode() = saved_;
    GunTest::TearDown();
  }

  void Draw(QTask* weapon) {
    g_hudStrips.clear();
    QTask_Call(weapon, StatusScreen_GetDrawEventId(), &record_);
  }
  // The pictures of one sprite in the order drawn.
  static std::vector<HudDraw> Pictures(const Sprite* s) {
    std::vector<HudDraw> out;
    for (const HudStrip& st : g_hudStrips)
      if (st.texture == &s->textures[0] && st.v.size() == 2) out.push_back({st.v[0].x, st.v[0].y, i32(st.v[0].u)});
    return out;
  }
  static size_t Strips(const Sprite* s) {
    size_t n = 0;
    for (const HudStrip& st : g_hudStrips) n += st.texture == &s->textures[0];
    return n;
  }
  // The texts drawn with the font, glyphs joined while they follow each other on a line.
  std::vector<HudText> Texts() const {
    std::vector<HudText> out;
    f32 nextX = -1e9f, lineY = -1e9f;
    for (const HudStrip& st : g_hudStrips) {
      if (st.texture != &font_.textures[0]) continue;
      const f32 x = st.v[0].x, y = st.v[0].y;
      if (out.empty() || x != nextX || y != lineY) out.push_back({x, y, ""});
      out.back().text += char(i32(st.v[0].u));
      nextX = x + kGlyph;
      lineY = y;
    }
    return out;
  }
  static std::vector<HudStrip> Lines() {
    std::vector<HudStrip> out;
    for (const HudStrip& st : g_hudStrips)
      if (st.kind == QVertexStrip_Line) out.push_back(st);
    return out;
  }
  Sprite* Icon(const char* name) {
    const char* const* names = StatusScreen_GetWeaponIconNames();
    for (int i = 0; i < kStatusScreenWeaponIcons; ++i)
      if (std::string(names[i]) == name) return &screen_->weaponIcons[i];
    return nullptr;
  }

  DisplayMode saved_{};
  i32 mode_ = -1;
  Sprite font_{};
  StatusScreenTask* screen_ = nullptr;
  StatusScreenDrawRecord record_{};
};
