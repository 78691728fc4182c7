// The binoculars: the zoom at the first ready tick, zooming in and out within the limits with
// the zoom sound only while the view changes, the alternate fire's toggle, the tick skipped
// after deselection, the weapon arguments and tuning values; the overlay's range finder,
// compass heading and lock-on markers, and the holder that takes its overlay away.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ai/aidetection.h"
#include "core/resource.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "engine_objects/sound/soundsys.h"
#include "game/computer/computer.h"
#include "game/weapons/config_weapon.h"
#include "platform/settings.h"
#include "tests/weapons/hud_fixture.h"
#include "weapons/binoculars.h"

namespace {

constexpr i32 kBinoculars = 18;
// Degrees to radians, pi / 180. The fields of view are full angles while the view keeps the
// tangent of the half angle, so 70 degrees is compared as tan(35 * kDeg), about 0.7002.
constexpr f32 kDeg = 0.017453292f;
// World units in a metre: a wall at 25 m stands at x = 102400.
constexpr f64 kMetre = 4096.0;

// The overlay's time in milliseconds. It moves only when a test adds to it, so marker ages and
// sizes come out exactly.
u32 g_now = 0;
u32 TestClock() { return g_now; }

// A wall across the x axis that also stops lines of sight.
void WallSight(QTask* t, void* p) {
  auto* q = static_cast<SightQuery*>(p);
  const f64 x = QTask_As<Plate>(t)->dyn.qobj.position.x;
  // A positive product means both ends lie on the same side of the wall. With the wall at 40960, a
  // line from x = 0 to 81920 gives a negative product and is blocked, while one running along x =
  // 0 passes. Only x is compared, so for sight the wall has no edges.
  if ((q->from->x - x) * (q->to->x - x) > 0) return;
  q->blocked = 1;
  q->visibility = 0.0f;
}

class BinocularTest : public HudTest {
 protected:
  void SetUp() override {
    HudTest::SetUp();
    Start("BinocularOverlay", BinocularOverlay_Init, BinocularOverlay_Shutdown);
    Start("Binocular", Binocular_Init, Binocular_Shutdown);
    BinocularOverlay_SetClock(TestClock);
    g_now = 1000;
    std::filesystem::create_directories("common");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before SoundSys_LoadDefinitions reads the folder.
    std::ofstream("common/sounds.qsc")
        << "DefineSound(\"bin_zoom_1\", \"x\", 0.0, 0.0, 0.0, 1.0, 0.0, 10.0, -1, -1, -1, -1.0, 1);\n";
    sounds_ = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
    SoundSys_LoadDefinitions(sounds_, "LOCAL:common/");
    // Minimum 5, maximum 90, default 70 degrees.
    RunScript(Definition(kBinoculars, "WEAPON_ID_BINOCULARS", std::to_string(Binocular_GetTypeId()) + ", 5, 90, 70"));
    // The overlay's texts are in the computer's font.
    savedFont_ = Computer_GetResources()->font1;
    // The computer's resources outlive the test, so the former font is kept and put back in
    // TearDown.
    Computer_GetResources()->font1 = &font_;
    // Derived from the plate type, with a handler for line-of-sight segments set on top.
    wall_ = QTaskType_Define("SightWall", sizeof(Plate), plate_, 0);
    QTaskType_SetHandler(wall_, QTaskEvent_HitSegment, WallSight);
    user_ = NewShooter({0, 0, 0}, HUMAN_TEAM_GOOD);
    Human* h = &user_->body;
    h->view->eyePosition = {0, 0, 0};
    // Comes after the eye position is set, because Look also copies that position into the aim.
    Look(1, 0);
    binoculars_ = Bino(Gun_Create(Human_Task(h), 0, kBinoculars, 0, 1));
    // The gun has to be in the slot for the deselection test, which empties and refills this slot.
    ItemSlot_Set(&h->items, 0, Gun_Task(&binoculars_->gun));
  }
  void TearDown() override {
    // The teardown runs against the order of creation: the slot lets go of the gun before the gun
    // is deleted, and the wall type is undefined only after the last wall of tasks_ is gone.
    ItemSlot_Set(&user_->body.items, 0, nullptr);
    QTask_Delete(Gun_Task(&binoculars_->gun));
    for (auto it = tasks_.rbegin(); it != tasks_.rend(); ++it) QTask_Delete(*it);
    tasks_.clear();
    QTaskType_Undefine(wall_);
    QTask_Delete(sounds_);
    Computer_GetResources()->font1 = savedFont_;
    BinocularOverlay_SetClock(nullptr);
    // The range finder test changes the country, which would otherwise carry over into the next
    // test's units.
    App_SetCountry("");
    HudTest::TearDown();
  }
  static Binocular* Bino(QTask* t) { return QTask_As<Binocular>(t); }
  // The eye looks along (x, y) on the ground plane, up along z.
  void Look(f32 x, f32 y) {
    Mat3& m = user_->body.view->eyeOrientation;
    // The columns are right, ahead and up. Look(1, 0) gives right (0, -1, 0) and ahead (1, 0, 0).
    // (x, y) must have length 1, or the matrix would also scale.
    m = Mat3{{{y, x, 0}, {-x, y, 0}, {0, 0, 1}}, 0};
    // The aim follows the eye, so the trigger and the view point the same way.
    aim_.orientation = m;
    aim_.position = user_->body.view->eyePosition;
  }
  // Sets both input frames, with every channel not listed at zero. A channel only in now is a
  // fresh press, in both it is held down, and only in before it has just been released. The frames
  // stay until the next call, so a fresh press left in place is seen as one again on the next
  // tick.
  void Hold(std::initializer_list<u32> now, std::initializer_list<u32> before = {}) {
    Human* h = &user_->body;
    h->currentFrame = InputFrame{};
    h->previousFrame = InputFrame{};
    for (u32 c : now) h->currentFrame.channels[c] = 1.0f;
    for (u32 c : before) h->previousFrame.channels[c] = 1.0f;
  }
  // One tick with the binoculars ready (or not).
  void Tick1(bool ready = true) {
    WeaponTrigger t = Trigger(aim_, 0, &user_->body);
    t.weaponRaised = ready ? 1 : 0;
    QTask_Call(Gun_Task(&binoculars_->gun), HumanEvent_Trigger(), &t);
  }
  f32 Tan() const { return user_->body.view->tanHalfWidth; }
  // The handle gives null when there is no live sound task behind it, which is how the tests tell
  // silence.
  bool ZoomSounds() const { return QTaskHandle_Get(binoculars_->zoomSound) != nullptr; }
  BinocularOverlay* Overlay() { return Binocular_GetOverlay(binoculars_); }
  // A trigger tick goes before each draw, so inputs left by Hold still act here and the zoom may
  // move.
  void DrawOverlay() {
    Tick1();
    Draw(Gun_Task(&binoculars_->gun));
  }
  std::string RangeText() {
    // Accepts the built-in label and the one the range finder test loads; an empty string means
    // that no range was drawn.
    for (const HudText& t : Texts())
      if (t.text.rfind("RANGE", 0) == 0 || t.text.rfind("Entf", 0) == 0) return t.text;
    return "";
  }
  Plate* Wall(f64 x) {
    QTask* t = QTask_New(nullptr, wall_, nullptr);
    tasks_.push_back(t);
    Plate* p = QTask_As<Plate>(t);
    // Faces back along x towards the user, who stands at the origin.
    p->normal = {-1, 0, 0};
    p->halfSize = 40960.0;
    const Vec3d at{x, 0, 0};
    // The radius is 1.5 times the half side, more than the 57926 units from the centre to a
    // corner, so the whole square lies within the bounds given to the tree.
    DynCubeTree_Insert(world_, &p->dyn, &at, 61440.0f, kDynCubeCategoryObject);
    return p;
  }
  Shooter* Soldier(Vec3d at, i32 team = HUMAN_TEAM_BAD) {
    Shooter* s = NewShooter(at, team);
    Human_Position(&s->body) = at;
    s->body.bone.radius = 2048.0f;
    // The eyes are 0.69 m above the position; the bone radius of half a metre is what the marker's
    // size is worked out from.
    s->body.view->eyePosition = {at.x, at.y, at.z + 2826.24};
    s->body.inWorld = 1;
    return s;
  }

  Shooter* user_ = nullptr;
  Binocular* binoculars_ = nullptr;
  Aim aim_;
  QTask* sounds_ = nullptr;
  Sprite* savedFont_ = nullptr;
  u16 wall_ = kQTaskTypeUndefined;
};

TEST_F(BinocularTest, TheFirstReadyTickZoomsToTheDefaultFieldOfView) {
  Tick1(false);
  EXPECT_EQ(binoculars_->active, 0);
  // A tangent of 1 is the unzoomed view, 90 degrees across.
  EXPECT_EQ(Tan(), 1.0f);
  Tick1();
  EXPECT_EQ(binoculars_->active, 1);
  EXPECT_EQ(user_->body.view->zoomed, 1);
  EXPECT_NEAR(Tan(), std::tan(35 * kDeg), 1e-6);
  // The jump to the default changes the view but is not a zoom step, so it stays silent.
  EXPECT_FALSE(ZoomSounds());
}

TEST_F(BinocularTest, ZoomingStopsAtTheLimitsAndSoundsOnlyWhileTheViewChanges) {
  Tick1();
  Hold({InputChannel_ZoomOut});
  int changing = 0;
  // With steps of about four per cent, 0.7002 reaches 1.0 after some ten ticks. The remaining ones
  // check that a held key at the limit makes no sound.
  for (int i = 0; i < 60; ++i) {
    const f32 before = Tan();
    Tick1();
    if (Tan() != before) {
      ++changing;
      EXPECT_TRUE(ZoomSounds()) << i;
    } else {
      EXPECT_FALSE(ZoomSounds()) << i;
    }
  }
  EXPECT_GT(changing, 0);
  EXPECT_GE(Tan(), 1.0f);
  // The limit is tested before a step and not clamped after it, so the last step may end up to one
  // step beyond.
  EXPECT_LT(Tan(), 1.0f * 1.04f);
  EXPECT_FALSE(ZoomSounds());

  Hold({InputChannel_ZoomIn});
  // From about 1.0 down to 0.035 takes some 82 steps of 0.96, so the view has long stopped by the
  // end.
  for (int i = 0; i < 200; ++i) Tick1();
  EXPECT_LE(Tan(), std::tan(2 * kDeg));
  EXPECT_GT(Tan(), std::tan(2 * kDeg) * 0.96f);
  EXPECT_FALSE(ZoomSounds());
  // Only the horizontal tangent moves.
  EXPECT_EQ(user_->body.view->tanHalfHeight, kHumanViewTanHalfHeight);
}

TEST_F(BinocularTest, AlternateFireZoomsInUntilReleasedAndASecondPressGoesBackToTheDefault) {
  Tick1();
  const f32 start = Tan();
  Hold({InputChannel_AlternateFire});
  Tick1();
  Hold({InputChannel_AlternateFire}, {InputChannel_AlternateFire});
  for (int i = 0; i < 5; ++i) Tick1();
  // One step for the press and five while held: 0.7002 * 0.96^6 is about 0.548.
  EXPECT_NEAR(Tan(), start * std::pow(0.96f, 6), 1e-5);
  EXPECT_TRUE(ZoomSounds());
  Hold({}, {InputChannel_AlternateFire});  // released: the toggle is set, the view stays
  Tick1();
  EXPECT_EQ(binoculars_->zoomToggle, 1);
  const f32 held = Tan();
  // Clears the previous frame as well, so the release is not seen a second time.
  Hold({});
  Tick1();
  EXPECT_EQ(Tan(), held);
  EXPECT_FALSE(ZoomSounds());
  // With the toggle set, a fresh press returns to the default within one tick instead of starting
  // another zoom.
  Hold({InputChannel_AlternateFire});
  Tick1();
  EXPECT_NEAR(Tan(), start, 1e-6);
}

TEST_F(BinocularTest, AfterDeselectionTheFirstTriggerTickDoesNothing) {
  Tick1();
  Hold({InputChannel_ZoomIn});
  Tick1();
  EXPECT_TRUE(ZoomSounds());
  // Emptying the slot is the deselection. It clears active and ends the sound at once, without a
  // tick.
  ItemSlot_Set(&user_->body.items, 0, nullptr);
  EXPECT_EQ(binoculars_->active, 0);
  EXPECT_FALSE(ZoomSounds());
  ItemSlot_Set(&user_->body.items, 0, Gun_Task(&binoculars_->gun));
  // Set by hand so that the skipped tick shows: had it zoomed, the tangent would be 0.7002 instead
  // of 1.
  user_->body.view->tanHalfWidth = 1.0f;
  Hold({});
  Tick1();
  EXPECT_EQ(binoculars_->active, 0);
  EXPECT_EQ(Tan(), 1.0f);
  Tick1();
  EXPECT_EQ(binoculars_->active, 1);
  // A dead holder puts them down.
  user_->body.dead = 1;
  Tick1();
  EXPECT_EQ(binoculars_->active, 0);
  Draw(Gun_Task(&binoculars_->gun));
  EXPECT_TRUE(g_hudStrips.empty());
}

TEST_F(BinocularTest, TheWeaponConfigurationReplacesTheFieldsOfView) {
  const WeaponType* def = WeaponType_Find(kBinoculars);
  auto* a = static_cast<const BinocularArgs*>(def->weaponArgs);
  ASSERT_NE(a, nullptr);
  // The script's whole degrees are halved as integers: 5 gives 2, while 70 and 90 give 35 and 45.
  // The configuration below keeps the fraction and gets 2.5.
  EXPECT_NEAR(a->minTan, std::tan(2 * kDeg), 1e-6);
  EXPECT_NEAR(a->maxTan, 1.0f, 1e-6);
  EXPECT_NEAR(a->defaultTan, std::tan(35 * kDeg), 1e-6);
  QTask* item = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  tasks_.push_back(item);
  // Only the default is supplied; the minimum and the maximum have to come from the handler.
  TagItemReal32_Create(item, "Binocular - Default FOV (degrees)", 40.0f);
  // A plain task stands in for the configuration task, and the handler is called directly with no
  // receiving task.
  WeaponConfigEventRecord r{reinterpret_cast<WeaponConfigTask*>(item), WeaponType_Find(kBinoculars)};
  QTask_GetHandler(Binocular_GetTypeId(), WeaponConfig_GetEvent())(nullptr, &r);
  // Read again through the definition, so the check holds whether the arguments were changed in
  // place or replaced.
  a = static_cast<const BinocularArgs*>(def->weaponArgs);
  EXPECT_NEAR(a->defaultTan, std::tan(20 * kDeg), 1e-6);
  EXPECT_NEAR(a->maxTan, 1.0f, 1e-6);
  EXPECT_NEAR(a->minTan, std::tan(2.5f * kDeg), 1e-6);
  // The missing values were added with their defaults.
  EXPECT_NE(TagItem_Find(item, "Binocular - Min FOV (degrees)"), nullptr);
}

TEST_F(BinocularTest, TheRangeFinderShowsTheDistanceOrItsReach) {
  const struct {
    const char* country;
    f64 wall;  // metres, 0 for none
    const char* text;
  } cases[] = {{"", 0, "RANGE: 1000+M"},
               {"", 25, "RANGE: 25M"},
               {"USA", 0, "RANGE: 3000+ft"},
               {"USA", 25, "RANGE: 82ft"}};
  for (const auto& c : cases) {
    App_SetCountry(c.country);
    // A wall distance of 0 places none, and the finder then shows its reach with a plus sign. 25 m
    // is 82.02 feet, shown as 82.
    Plate* wall = c.wall > 0 ? Wall(c.wall * kMetre) : nullptr;
    DrawOverlay();
    EXPECT_EQ(RangeText(), c.text) << c.country << " " << c.wall;
    // Taken out of the tree so the next case does not measure to it; the task itself is deleted in
    // TearDown.
    if (wall) DynCubeTree_Remove(world_, &wall->dyn);
  }
  // The label is the loaded text when there is one.
  static char label[] = {'E', 'n', 't', 'f'};
  // The label has no terminating zero, so its end comes from the size given here. It is static, so
  // the bytes stay valid while the resource is registered.
  Resource_AddMemory("weapons/strings/Binoculars/range", sizeof label, label);
  App_SetCountry("");
  DrawOverlay();
  Resource_Remove("weapons/strings/Binoculars/range");
  EXPECT_EQ(RangeText(), "Entf: 1000+M");
  for (const HudText& t : Texts())
    if (t.text == "Entf: 1000+M") {
      EXPECT_NEAR(t.x, 640 * 0.378125f, 1e-3);
      EXPECT_NEAR(t.y, 480 * 0.55f - 10, 1e-3);
    }
}

TEST_F(BinocularTest, TheCompassShowsTheLetterOfTheHeadingInItsMiddle) {
  const struct {
    f32 x, y;
    const char* letter;
  } cases[] = {{0, 1, "N"}, {1, 0, "E"}, {-1, 0, "W"}, {0, -1, "S"}};
  // The compass starts at x = 400 and is 180 wide, so its middle is at 490.
  const f32 middle = 640 * 0.625f + 640 * 0.28125f / 2;
  for (const auto& c : cases) {
    Look(c.x, c.y);
    DrawOverlay();
    std::string nearest;
    f32 best = 1e9f;
    for (const HudText& t : Texts()) {
      // The heading letters are the only texts of interest here; longer ones such as the range are
      // passed over.
      if (t.text.size() != 1) continue;
      // Letters are centred on their tick: the glyph starts half its width left of it.
      const f32 d = std::fabs(t.x + 4 - middle);
      if (d < best) best = d, nearest = t.text;
    }
    EXPECT_EQ(nearest, c.letter) << c.x << " " << c.y;
    EXPECT_LT(best, 1.0f) << c.letter;
  }
  EXPECT_NEAR(BinocularOverlay_Heading({0, 1, 0}), 1.5707964f, 1e-6);
  // South is three quarters of a turn and not minus one quarter: the heading does not go negative
  // here.
  EXPECT_NEAR(BinocularOverlay_Heading({0, -1, 0}), 4.712389f, 1e-5);
}

TEST_F(BinocularTest, AMarkerShrinksAndTurnsOverASoldierInViewAndGoesAfterThreeSeconds) {
  Shooter* enemy = Soldier({20 * kMetre, 0, 0});
  Soldier({-20 * kMetre, 0, 0});  // behind: not in view
  Tick1();  // zoomed: the overlay's camera has the default field of view from the next tick
  DrawOverlay();
  BinocularOverlay* o = Overlay();
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->humansInView, 1);
  EXPECT_EQ(o->markersDrawn, 1);
  const BinocularTracked& r = o->tracked[0];
  EXPECT_EQ(QTaskHandle_Get(r.human), Human_Task(&enemy->body));
  EXPECT_EQ(r.friendly, 0);
  // Straight ahead: the middle of the screen.
  EXPECT_NEAR(r.screen[0], 320.0f, 1e-2);
  EXPECT_NEAR(r.screen[1], 240.0f, 1e-2);
  const f32 radius = r.radius;
  // Size in pixels: half the screen width over the tangent, times radius over distance. 2048 * 320
  // / 0.7002 / 81920 is about 11.4.
  EXPECT_NEAR(radius, 2048.0f * 320.0f / std::tan(35 * kDeg) / f32(20 * kMetre), 1e-3);
  // First drawn at 11 times its radius, red; a quarter second later once, a quarter turn on.
  auto marker = [] {
    std::vector<HudStrip> out;
    // The enemy's marker is told from the other lines by its colour, and its square gives four of
    // them.
    for (const HudStrip& s : Lines())
      if (s.v[0].red == 0.5f && s.v[0].green == 0.0f) out.push_back(s);
    return out;
  };
  std::vector<HudStrip> lines = marker();
  ASSERT_EQ(lines.size(), 4u);
  // Line vertices are shifted by half a pixel, which the 0.5 undoes. The first corner is about 126
  // pixels from the middle.
  EXPECT_NEAR(std::fabs(lines[0].v[0].x + 0.5f - 320.0f), radius * 11, 1e-2);
  g_now += 100;
  DrawOverlay();
  // 300 ms since the first draw, past the 250 ms the marker takes to settle.
  g_now += 200;
  DrawOverlay();
  lines = marker();
  ASSERT_EQ(lines.size(), 4u);
  // A square of half size r turned by a quarter turn has its corners at r again.
  EXPECT_NEAR(std::fabs(lines[0].v[0].x + 0.5f - 320.0f), radius, 1e-2);
  EXPECT_NEAR(std::fabs(lines[0].v[0].y + 0.5f - 240.0f), radius, 1e-2);

  // Out of view: kept for three seconds, then freed.
  Look(-1, 0);
  // Two seconds since the enemy was last seen, so its entry is still kept though it gets no
  // marker.
  g_now += 2000;
  DrawOverlay();
  EXPECT_NE(QTaskHandle_Get(Overlay()->tracked[0].human), nullptr);
  EXPECT_EQ(Overlay()->markersDrawn, 1) << "the soldier behind is in view now";
  Look(0, 1);
  // Now 3.5 seconds, over the limit. All entries are searched, since a freed one may be taken by
  // another soldier.
  g_now += 1500;
  DrawOverlay();
  for (const BinocularTracked& t : Overlay()->tracked) EXPECT_NE(QTaskHandle_Get(t.human), Human_Task(&enemy->body));
}

TEST_F(BinocularTest, ASoldierBehindAWallGetsNoMarkerAndAFriendIsGreen) {
  Soldier({20 * kMetre, 0, 0});
  Wall(10 * kMetre);
  DrawOverlay();
  // The soldier still counts as in view; the wall only marks the entry as hidden and keeps the
  // marker away.
  EXPECT_EQ(Overlay()->humansInView, 1);
  EXPECT_EQ(Overlay()->markersDrawn, 0);
  EXPECT_EQ(Overlay()->tracked[0].hidden, 1);

  Look(0, 1);
  // The line to this friend runs along x = 0, on the near side of the wall, so it is not blocked.
  Soldier({0, 20 * kMetre, 0}, HUMAN_TEAM_GOOD);
  DrawOverlay();
  EXPECT_EQ(Overlay()->markersDrawn, 1);
  size_t green = 0;
  for (const HudStrip& s : Lines()) green += s.v[0].green == 1.0f && s.v[0].red == 0.0f;
  EXPECT_EQ(green, 4u);
}

TEST_F(BinocularTest, TheOverlayDrawsItsFrameInTwoMirroredHalvesTwelveBarsAndTheCross) {
  Sprite* frame = Game_RegisterSprite("binoculars.spr");
  HudSprite(frame, 160, 120, 1);
  // The bars have no fixed height to compare with, so their range and colour are checked over many
  // draws.
  for (int draw = 0; draw < 50; ++draw) {
    DrawOverlay();
    std::vector<HudStrip> halves, bars;
    for (const HudStrip& st : g_hudStrips) {
      if (st.texture == &frame->textures[0]) halves.push_back(st);
      // The bars are the untextured strips; the cross is made of lines and is not counted here.
      if (!st.texture && st.kind == QVertexStrip_Strip) bars.push_back(st);
    }
    // s = 640 / 160 = 4: the left half from (-4, -4), the right one from (644, -4), both to the
    // middle line and 4 below the screen.
    ASSERT_EQ(halves.size(), 2u);
    EXPECT_EQ(halves[0].v[0].x, -4.0f);
    EXPECT_EQ(halves[1].v[0].x, 644.0f);
    for (const HudStrip& h : halves) {
      EXPECT_EQ(h.v[0].y, -4.0f);
      EXPECT_EQ(h.v[3].x, 320.0f);
      EXPECT_EQ(h.v[3].y, 484.0f);
    }
    // Each bar stands on the same base line, as high as its level of an eighth of the screen.
    ASSERT_EQ(bars.size(), 12u);
    for (size_t i = 0; i < bars.size(); ++i) {
      EXPECT_NEAR(bars[i].v[0].x, 80.0f + 10.0f * f32(i), 1e-3);
      EXPECT_NEAR(bars[i].v[1].x - bars[i].v[0].x, 4.0f, 1e-3);
      EXPECT_NEAR(bars[i].v[1].y, 366.0f + 60.0f, 1e-3);
      // The height gives the level back: a bar 30 pixels high has level 0.5 and so a red of 0.25.
      const f32 level = (bars[i].v[1].y - bars[i].v[0].y) / 60.0f;
      EXPECT_GE(level, 0.0f);
      EXPECT_LE(level, 1.0f);
      EXPECT_NEAR(bars[i].v[0].red, level * 0.5f, 1e-4);
      EXPECT_EQ(bars[i].v[0].alpha, 0.5f);
    }
  }
  // The cross: a line across the screen at its middle and one down it.
  bool across = false, down = false;
  for (const HudStrip& l : Lines()) {
    across |= l.v[0].x == -0.5f && l.v[1].x == 639.5f && l.v[0].y == 239.5f;
    down |= l.v[0].y == -0.5f && l.v[1].y == 479.5f && l.v[0].x == 319.5f;
  }
  EXPECT_TRUE(across);
  EXPECT_TRUE(down);
  Sprite_Unload(frame);
}

TEST_F(BinocularTest, AHolderWhoseExpressionTurnsFalseTakesItsOverlayAway) {
  i32 gate = 1;
  // The script reads the variable through this address, so the name is unbound before gate goes
  // out of scope.
  Script_BindInt("holder_gate", &gate);
  Load("Task_New(7, \"BinocularOverlayHolder\", \"holder\", \"holder_gate * 2\");\n");
  auto* h = Get<BinocularOverlayHolder>(7);
  ASSERT_NE(h, nullptr);
  QTask* shown = QTask_New(nullptr, BinocularOverlay_GetTypeId(), nullptr);
  h->overlay = QTaskHandle_New(shown);
  // A handle of the test's own, since the holder's may be given up together with the overlay.
  QTaskHandle watch = QTaskHandle_New(shown);
  Tick();
  // The expression gives 2, but the holder stores it as true or false.
  EXPECT_EQ(h->value, 1);
  EXPECT_EQ(QTaskHandle_Get(watch), shown) << "shown while the expression holds";
  gate = 0;
  Tick();
  EXPECT_EQ(h->value, 0);
  EXPECT_EQ(QTaskHandle_Get(watch), nullptr);
  QTaskHandle_Release(watch);
  Script_Unbind("holder_gate");
}

}  // namespace
