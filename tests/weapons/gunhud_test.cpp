// The weapon's heads-up display: the counter by its display type with the clip, rocket, barrel
// and shell pictures, the name from its text resource or as it stands, the icon, the line under
// them and the crosshair, placed on a 640 x 480 screen; the sniper sight and the launcher's
// second counter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/resource.h"
#include "game/game.h"
#include "game/weapons/ammopouch.h"
#include "game/weapons/weapondef.h"
#include "tests/weapons/hud_fixture.h"
#include "weapons/gunhud.h"
#include "weapons/gunweapons.h"

namespace {

constexpr f32 kRight = 630.0f;   // 640 x 0.984375
constexpr f32 kBase = 430.0f;    // 480 x 0.8958333
// The counter starts 4 pixels below the base line on which the name and the icon are stacked.
constexpr f32 kCounterY = 434.0f;
// This comes to 418: the name stands 12 pixels above the base line, and the icon in turn ends 2
// pixels above the name.
constexpr f32 kNameTop = kBase - 2 - 10;

class GunHudTest : public HudTest {
 protected:
  // The base fixture has to run first, since it provides the rifle definition that is changed
  // here. The tests then vary this one definition before they arm the shooter.
  void SetUp() override {
    HudTest::SetUp();
    rifle_->clipSize = 30;
    rifle_->ammoDisplay = AMMODISPLAYTYPE_CLIP;
    rifle_->sightDisplay = SIGHTDISPLAYTYPE_CROSSHAIR;
    std::strcpy(rifle_->hudName, "M16");
    shooter_ = NewShooter();
  }
  // Puts one fresh gun in the shooter's hand with exactly the given rounds in clip and pouch. The
  // id must already be defined, because the definition found is used without a check. A Gun
  // pointer from an earlier call is dead after the next one, as the old task is deleted.
  Gun* Armed(i32 clip, i32 pouch, i32 id = kRifle, u16 type = kQTaskTypeUndefined) {
    WeaponType* def = WeaponType_Find(id);
    // The definition's task type is set before the gun is created, so that creation can make a
    // derived gun such as the M16A2; the default leaves it undefined.
    def->weaponTaskType = type;
    // One weapon at a time: the one in the hand before goes.
    if (QTask* old = ItemSlot_Get(&shooter_->body.items, 0)) {
      // The slot is emptied before the task is deleted, so it does not keep a pointer to a dead
      // gun.
      ItemSlot_Set(&shooter_->body.items, 0, nullptr);
      QTask_Delete(old);
    }
    QTask* t = Gun_Create(&shooter_->body.bone.dyn.qobj.task, 0, id, clip, 1);
    ItemSlot_Set(&shooter_->body.items, 0, t);
    // The pouch belongs to the shooter and outlives each gun, so rounds left from an earlier case
    // would otherwise add to this one.
    AmmoPouch_Clear(&shooter_->pouch);
    if (pouch) AmmoPouch_Add(&shooter_->pouch, kRifleAmmo, pouch);
    return Gun_Of(t);
  }
  // A second definition of the rifle's kind under another id.
  WeaponType* Define(i32 id, const char* name) {
    RunScript(Definition(id, name));
    WeaponType* d = WeaponType_Find(id);
    d->ammoKind = kRifleKind;
    d->clipSize = 1;
    d->roundsPerMinute = 600;
    d->ammoDisplay = AMMODISPLAYTYPE_CLIP;
    return d;
  }
  Shooter* shooter_ = nullptr;
};

// The counter shows the 30 rounds in the pouch, not the 15 in the clip; the clip is shown by its
// picture. Everything is laid out leftwards from x = 630: the counter starts at 630 - 4 - 32 = 594
// and the clip picture at 594 - 8 - 20 = 566.
TEST_F(GunHudTest, AClipWeaponShowsCounterClipNameIconLineAndCrosshair) {
  Draw(Gun_Task(Armed(15, 30)));
  const std::vector<HudText> texts = Texts();
  ASSERT_EQ(texts.size(), 2u);
  // "%-4d": four glyphs of 8 pixels, 4 pixels in from the right edge.
  EXPECT_EQ(texts[0].text, "30  ");
  EXPECT_NEAR(texts[0].x, kRight - 4 - 32, 1e-3);
  EXPECT_NEAR(texts[0].y, kCounterY, 1e-3);
  EXPECT_EQ(texts[1].text, "M16");
  // The name is aligned to the right edge itself, without the counter's 4 pixel margin: three
  // glyphs of 8 pixels start at 606.
  EXPECT_NEAR(texts[1].x, kRight - 24, 1e-3);
  EXPECT_NEAR(texts[1].y, kNameTop, 1e-3);

  const std::vector<HudDraw> clip = Pictures(&screen_->clip20);
  ASSERT_EQ(clip.size(), 1u);
  EXPECT_EQ(clip[0].frame, 30);
  EXPECT_NEAR(clip[0].x, texts[0].x - 8 - 20, 1e-3);
  EXPECT_NEAR(clip[0].y, kCounterY, 1e-3);

  const std::vector<HudDraw> icon = Pictures(Icon("STATUSSCREEN:M16.spr"));
  ASSERT_EQ(icon.size(), 1u);
  EXPECT_NEAR(icon[0].x, kRight - 64, 1e-3);
  EXPECT_NEAR(icon[0].y, kNameTop - 2 - 20, 1e-3);

  // The line is as long as the icon, wider than the name plus 3; green 0.9 at half alpha.
  const std::vector<HudStrip> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NEAR(lines[0].v[0].x, kRight - 0.5f, 1e-3);
  EXPECT_NEAR(lines[0].v[1].x, kRight - 64 - 0.5f, 1e-3);
  EXPECT_NEAR(lines[0].v[0].y, kBase - 0.5f, 1e-3);
  EXPECT_NEAR(lines[0].v[0].green, 0.9f, 1e-5);
  EXPECT_EQ(lines[0].v[0].red, 0.0f);
  EXPECT_EQ(lines[0].v[0].alpha, 0.5f);
  EXPECT_EQ(lines[0].texture, nullptr);

  const std::vector<HudDraw> cross = Pictures(&screen_->crosshair);
  ASSERT_EQ(cross.size(), 1u);
  // Taking half of the 16 x 12 picture from the screen's middle centres the crosshair at (320,
  // 240).
  EXPECT_EQ(cross[0].x, 320.0f - 8);
  EXPECT_EQ(cross[0].y, 240.0f - 6);
  for (const HudStrip& s : g_hudStrips)
    if (s.texture == &screen_->crosshair.textures[0]) {
      EXPECT_EQ(s.v[0].z, 1.0f);
    }
}

// The frame is 60 x missing / clip size, so frame 0 is a full clip and frame 60 an empty one: 29
// of 30 lacks one round and gives 60 / 30 = 2. The rounds are held between 0 and the clip size
// first, so 20 rounds in a clip of 8 still give frame 0.
TEST_F(GunHudTest, TheClipPictureEmptiesWithTheClip) {
  const struct {
    i32 clipSize, rounds, frame;
  } cases[] = {{30, 15, 30}, {30, 0, 60}, {30, 30, 0}, {30, 29, 2},
               // a gun not yet filled counts as empty, a clip above its size as full
               {30, kGunFillAtFirstTick, 60}, {8, 20, 0},
               // a definition without a clip size shows the empty clip, never dividing by zero
               {0, 5, 60}};
  for (const auto& c : cases) {
    rifle_->clipSize = c.clipSize;
    Gun* g = Armed(c.rounds, 3);
    Draw(Gun_Task(g));
    const std::vector<HudDraw> clip = Pictures(&screen_->clip20);
    ASSERT_EQ(clip.size(), 1u) << c.clipSize << " " << c.rounds;
    EXPECT_EQ(clip[0].frame, c.frame) << c.clipSize << " " << c.rounds;
  }
}

// Unlike the rifle's counter, this one adds the clip: one loaded rocket and two in the pouch read
// 3. Once the tube is empty the counter reads the pouch's 2 and the rocket picture is left out.
TEST_F(GunHudTest, TheRocketLauncherCountsItsLoadedRocket) {
  Define(kGunHudRocketWeapon, "WEAPON_ID_TESTLAW");
  Gun* loaded = Armed(1, 2, kGunHudRocketWeapon);
  Draw(Gun_Task(loaded));
  ASSERT_FALSE(Texts().empty());
  EXPECT_EQ(Texts()[0].text, "3   ");
  const std::vector<HudDraw> rocket = Pictures(&screen_->rocket);
  ASSERT_EQ(rocket.size(), 1u);
  EXPECT_EQ(rocket[0].frame, 0);
  EXPECT_NEAR(rocket[0].x, Texts()[0].x - 8 - 40, 1e-3);
  EXPECT_TRUE(Pictures(&screen_->clip20).empty());
  EXPECT_EQ(Pictures(Icon("STATUSSCREEN:LAW80.spr")).size(), 1u);

  Draw(Gun_Task(Armed(0, 2, kGunHudRocketWeapon)));
  EXPECT_EQ(Texts()[0].text, "2   ");
  EXPECT_TRUE(Pictures(&screen_->rocket).empty());
}

TEST_F(GunHudTest, TheBarrelTurnsTenFramesAfterAShotAndStays) {
  rifle_->ammoDisplay = AMMODISPLAYTYPE_BARREL;
  rifle_->clipSize = 6;
  rifle_->roundsPerMinute = 60;  // 30 ticks between shots: the barrel steps every third tick
  Gun* g = Armed(6, 10);
  Draw(Gun_Task(g));
  ASSERT_EQ(Pictures(&screen_->barrel6).size(), 1u);
  EXPECT_EQ(Pictures(&screen_->barrel6)[0].frame, 0);
  Aim aim;
  WeaponTrigger t = Trigger(aim, 1);
  // The trigger event is sent directly, so no run event of the test's own has gone by when the
  // loop draws for the first time. That first drawing must already show frame 1.
  QTask_Call(Gun_Task(g), HumanEvent_Trigger(), &t);
  ASSERT_EQ(g->clipRounds, 5);
  std::vector<i32> frames;
  // Forty ticks cover the whole cooldown of 30 and ten more, so the last entries show that the
  // barrel rests at frame 10 instead of turning back to 0. Drawing comes before running, so entry
  // 0 belongs to the moment of the shot.
  for (int tick = 0; tick < 40; ++tick) {
    Draw(Gun_Task(g));
    frames.push_back(Pictures(&screen_->barrel6).at(0).frame);
    QTask_Call(Gun_Task(g), QTaskEvent_Run, nullptr);
  }
  EXPECT_EQ(frames.front(), 1);
  // The frame may neither fall nor skip. Together with the search for frames 1 to 10 below, this
  // fixes the whole turn, not just its two ends.
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_GE(frames[i], frames[i - 1]);
    EXPECT_LE(frames[i] - frames[i - 1], 1);
  }
  EXPECT_EQ(frames.back(), 10);
  // Each of the ten frames shows.
  for (i32 f = 1; f <= 10; ++f) EXPECT_NE(std::find(frames.begin(), frames.end(), f), frames.end()) << f;
}

// The frame is 7 minus the rounds, not below 0, whatever the clip size: 5 rounds give frame 2. The
// clip size is 8 here, so both 7 and 8 rounds show the full picture.
TEST_F(GunHudTest, TheShellsShowWhatIsMissingOfSeven) {
  rifle_->ammoDisplay = AMMODISPLAYTYPE_SHELL;
  rifle_->clipSize = 8;
  const struct {
    i32 rounds, frame;
  } cases[] = {{5, 2}, {7, 0}, {8, 0}, {0, 7}};
  for (const auto& c : cases) {
    Gun* g = Armed(c.rounds, 1);
    Draw(Gun_Task(g));
    ASSERT_EQ(Pictures(&screen_->shell7).size(), 1u);
    EXPECT_EQ(Pictures(&screen_->shell7)[0].frame, c.frame) << c.rounds;
  }
}

TEST_F(GunHudTest, TheNameComesFromItsTextResourceWhenOneIsLoaded) {
  static char text[] = {'A', 's', 's', 'a', 'u', 'l', 't'};  // no terminating zero
  // The size is passed separately because the text has no terminating zero. The display must stop
  // after these 7 bytes; reading on would lengthen the name and shift its right-aligned start.
  Resource_AddMemory("weapons/strings/M16", sizeof text, text);
  Draw(Gun_Task(Armed(15, 30)));
  // The resource is removed before the first assertion, since a failing ASSERT leaves the test at
  // once and would let the loaded name reach other tests that expect M16.
  Resource_Remove("weapons/strings/M16");
  ASSERT_EQ(Texts().size(), 2u);
  EXPECT_EQ(Texts()[1].text, "Assault");
  EXPECT_NEAR(Texts()[1].x, kRight - 7 * 8, 1e-3);
}

TEST_F(GunHudTest, AnIdWithoutIconGetsItsNameAndALineAsLongAsTheNamePlusThree) {
  Define(2, "WEAPON_ID_TESTNOICON");
  std::strcpy(WeaponType_Find(2)->hudName, "Nameless rifle");
  Draw(Gun_Task(Armed(1, 1, 2)));
  ASSERT_EQ(Texts().size(), 2u);
  EXPECT_EQ(Texts()[1].text, "Nameless rifle");
  for (Sprite& icon : screen_->weaponIcons) EXPECT_TRUE(Pictures(&icon).empty());
  ASSERT_EQ(Lines().size(), 1u);
  // The name has 14 glyphs of 8 pixels, so the line is 112 + 3 = 115 pixels long. With an icon it
  // would take the icon's length instead.
  EXPECT_NEAR(Lines()[0].v[0].x - Lines()[0].v[1].x, 14 * 8 + 3, 1e-3);
}

// The two settings work independently. The ammunition type decides the counter, name and line, and
// with NONE all three go while the icon stays. The sight type decides the crosshair alone.
TEST_F(GunHudTest, TheDisplayTypesDecideWhatIsDrawn) {
  const struct {
    i32 ammo, sight;
    size_t texts, lines, crosshairs, icons;
  } cases[] = {
      {AMMODISPLAYTYPE_NONE, SIGHTDISPLAYTYPE_CROSSHAIR, 0, 0, 1, 1},
      {AMMODISPLAYTYPE_NORMAL, SIGHTDISPLAYTYPE_NONE, 2, 1, 0, 1},
      {AMMODISPLAYTYPE_GRENADE, SIGHTDISPLAYTYPE_CROSSHAIR, 2, 1, 1, 1},
  };
  for (const auto& c : cases) {
    rifle_->ammoDisplay = c.ammo;
    rifle_->sightDisplay = c.sight;
    Gun* g = Armed(3, 12);
    Draw(Gun_Task(g));
    EXPECT_EQ(Texts().size(), c.texts) << c.ammo;
    EXPECT_EQ(Lines().size(), c.lines) << c.ammo;
    EXPECT_EQ(Pictures(&screen_->crosshair).size(), c.crosshairs) << c.ammo;
    EXPECT_EQ(Pictures(Icon("STATUSSCREEN:M16.spr")).size(), c.icons) << c.ammo;
    EXPECT_TRUE(Pictures(&screen_->clip20).empty()) << c.ammo;
    if (c.texts) {
      // The clip holds 3 and the pouch 12; the counter shows the pouch even when no clip picture
      // is drawn beside it.
      EXPECT_EQ(Texts()[0].text, "12  ");
      EXPECT_NEAR(Texts()[0].x, kRight - 4 - 32, 1e-3);
    }
  }
}

// Missing parts are left out one by one and do not stop the rest: without clip, icon and crosshair
// pictures the counter, name and line are still drawn. A holder that has no pouch counts as having
// 0 rounds.
TEST_F(GunHudTest, AHolderWithoutPouchAndPicturesThatDidNotLoadDrawWhatIsThere) {
  Sprite_Unload(&screen_->clip20);
  Sprite_Unload(&screen_->crosshair);
  Sprite_Unload(Icon("STATUSSCREEN:M16.spr"));
  QTask* bare = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  tasks_.push_back(bare);
  QTask* t = Gun_Create(bare, 0, kRifle, 10, 1);
  Draw(t);
  ASSERT_EQ(Texts().size(), 2u);
  EXPECT_EQ(Texts()[0].text, "0   ");
  // Without an icon the line is the name's.
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_NEAR(Lines()[0].v[0].x - Lines()[0].v[1].x, 3 * 8 + 3, 1e-3);
  // No record, no screen: nothing.
  g_hudStrips.clear();
  // The event is sent here without the Draw helper, so the strips of the previous drawing are
  // cleared by hand first. Both a null record and a record with a null screen must leave the list
  // empty.
  QTask_Call(t, StatusScreen_GetDrawEventId(), nullptr);
  StatusScreenDrawRecord none{nullptr};
  QTask_Call(t, StatusScreen_GetDrawEventId(), &none);
  EXPECT_TRUE(g_hudStrips.empty());
}

// The function hands back the position where a further counter can begin. For the clip that is 630
// - 4 - 32 - 8 - 20 = 566, the left edge of the picture. The 123 rounds do not move it, since the
// counter is padded to four glyphs.
TEST_F(GunHudTest, TheAmmoCounterGivesThePlaceLeftOfItsPicture) {
  f32 x = 0, y = 0;
  Gun* g = Armed(15, 123);
  Gun_DrawAmmoCounter(&x, &y, g, &record_);
  EXPECT_NEAR(x, kRight - 4 - 8 - 20 - 32, 1e-3);
  EXPECT_NEAR(y, kCounterY, 1e-3);
  Define(kGunHudRocketWeapon, "WEAPON_ID_TESTLAW");
  Gun_DrawAmmoCounter(&x, &y, Armed(1, 2, kGunHudRocketWeapon), &record_);
  EXPECT_NEAR(x, kRight - 4 - 8 - 18 - 32, 1e-3);
}

// The derived gun types are started after the base set-up and before a test arms the shooter,
// because their type ids must exist when Armed writes them into the definition.
class DerivedHudTest : public GunHudTest {
 protected:
  void SetUp() override {
    GunHudTest::SetUp();
    Start("GunM16A2", GunM16A2_Init, GunM16A2_Shutdown);
    Start("GunDRAGUNOV", GunDRAGUNOV_Init, GunDRAGUNOV_Shutdown);
  }
};

// The launcher's grenades are a separate ammunition kind in the same pouch, so the rifle's counter
// still reads 30 beside the 4. The second counter is drawn after the name, which makes it the
// third text. It ends at 566 and so starts at 534, with its own picture at 534 - 8 - 18 = 508.
TEST_F(DerivedHudTest, TheLauncherShowsItsGrenadesLeftOfTheCounter) {
  RunScript("DefineAmmoType(9, \"AMMO_ID_M203\", \"s\", \"l\", 99, 1.5, 255, 128, 0, 10, 20, 30, 0, \"c\", \"s\");\n");
  Gun* g = Armed(15, 30, kRifle, GunM16A2_GetTypeId());
  AmmoPouch_Add(&shooter_->pouch, 9, 4);
  Draw(Gun_Task(g));
  const std::vector<HudText> texts = Texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].text, "30  ");
  EXPECT_EQ(texts[2].text, "4   ");
  // Its right end at the place left of the clip picture, and the second picture 8 pixels left.
  EXPECT_NEAR(texts[2].x, kRight - 4 - 8 - 20 - 32 - 32, 1e-3);
  EXPECT_NEAR(texts[2].y, kCounterY, 1e-3);
  const std::vector<HudDraw> second = Pictures(&screen_->secondRifle);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NEAR(second[0].x, texts[2].x - 8 - 18, 1e-3);
  EXPECT_EQ(Pictures(&screen_->clip20).size(), 1u);
}

TEST_F(DerivedHudTest, TheSniperSightReplacesTheDisplayWhileZoomed) {
  Sprite* quarter = Game_RegisterSprite("snipersight.spr");
  Sprite* across = Game_RegisterSprite("snipersight_x.spr");
  Sprite* down = Game_RegisterSprite("snipersight_y.spr");
  HudSprite(quarter, 160, 120, 1);
  HudSprite(across, 4, 6, 1);
  HudSprite(down, 6, 4, 1);
  Gun* g = Armed(5, 5, kRifle, GunDRAGUNOV_GetTypeId());
  Draw(Gun_Task(g));
  EXPECT_EQ(Texts().size(), 2u);
  EXPECT_EQ(Strips(quarter), 0u);

  // The zoom is set directly on the gun's state, so the same gun is drawn once without and once
  // with it. Zoomed, the sight takes the place of counter, name and crosshair.
  QTask_As<GunZoom>(Gun_Task(g))->zoomed = 1;
  Draw(Gun_Task(g));
  EXPECT_TRUE(Texts().empty());
  EXPECT_TRUE(Pictures(&screen_->crosshair).empty());
  std::vector<HudStrip> quads;
  for (const HudStrip& s : g_hudStrips)
    if (s.texture == &quarter->textures[0]) quads.push_back(s);
  ASSERT_EQ(quads.size(), 4u);
  // s = 640 / 160 = 4: each quarter runs from its screen corner pushed out by 4 to the centre.
  const f32 corners[4][2] = {{-4, -4}, {644, -4}, {-4, 484}, {644, 484}};
  // The quarters come in the order top left, top right, bottom left, bottom right. Vertex 0 is the
  // outer corner and vertex 3 the screen's centre in each of them, so the one picture is mirrored
  // to fill all four.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(quads[i].v[0].x, corners[i][0]) << i;
    EXPECT_EQ(quads[i].v[0].y, corners[i][1]) << i;
    EXPECT_EQ(quads[i].v[3].x, 320.0f) << i;
    EXPECT_EQ(quads[i].v[3].y, 240.0f) << i;
  }
  // The two hair lines are stretched along the screen but keep their thickness: the 6 pixel high
  // one covers 240 - 3 to 240 + 3 over the full width, and the 6 pixel wide one starts at 320 - 3
  // = 317 and runs the full height.
  for (const HudStrip& s : g_hudStrips) {
    if (s.texture == &across->textures[0]) {
      EXPECT_EQ(s.v[0].x, 0.0f);
      EXPECT_EQ(s.v[0].y, 237.0f);
      EXPECT_EQ(s.v[3].x, 640.0f);
      EXPECT_EQ(s.v[3].y, 243.0f);
    }
    if (s.texture == &down->textures[0]) {
      EXPECT_EQ(s.v[0].x, 317.0f);
      EXPECT_EQ(s.v[0].y, 0.0f);
      EXPECT_EQ(s.v[3].y, 480.0f);
    }
  }
  for (Sprite* s : {quarter, across, down}) Sprite_Unload(s);
}

}  // namespace
