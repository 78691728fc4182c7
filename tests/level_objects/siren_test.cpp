// The siren loaded from level text: its wail while switched on, the damaged sound once it has
// exploded, and its published bytes.
#include <gtest/gtest.h>

#include "core/script/symbols.h"
#include "level_objects/siren.h"
#include "tests/level_objects/security_fixture.h"

namespace {

// Binds on_ by address as the siren's switch, so a test turns it on or off between ticks by
// writing the member; it starts at 0.
class SirenTest : public SecurityTest {
 protected:
  void SetUp() override {
    SecurityTest::SetUp();
    Script_BindInt("siren_on", &on_);
  }
  void TearDown() override {
    Script_Unbind("siren_on");
    SecurityTest::TearDown();
  }
  Siren* LoadSiren(const char* expression, i32 id = 40) {
    // Explodable leaves its call open; the siren's own parameters follow: the wail, the damaged
    // sound and the switch expression.
    LoadObjects(Explodable(id, "Siren", "siren", "0, 0, 0") + ", \"wail\", \"broken\", \"" + expression + "\")");
    return Get<Siren>(id);
  }
  static QTask* T(Siren* s) { return &s->base.object.rigid.dyn.qobj.task; }
  i32 on_ = 0;
};

// Being exploded changes which sound is played, not the switch: a wrecked siren still falls silent
// when off and sounds again when on.
TEST_F(SirenTest, ItWailsWhileOnAndOnceExplodedPlaysItsDamagedSoundInTheSameTick) {
  Siren* s = LoadSiren("siren_on");
  ASSERT_NE(s, nullptr);
  Tick();
  EXPECT_EQ(Playing(T(s)), Names({}));
  on_ = 1;
  Tick();
  EXPECT_EQ(Playing(T(s)), Names({"wail"}));
  Tick(3);
  EXPECT_EQ(Playing(T(s)), Names({"wail"})) << "one instance, kept";
  Shoot(T(s), 1.0f);
  Tick();
  EXPECT_EQ(s->base.isExploded, 1);
  EXPECT_EQ(Playing(T(s)), Names({"broken"}));
  on_ = 0;
  Tick();
  EXPECT_EQ(Playing(T(s)), Names({}));
  on_ = 1;
  Tick();
  EXPECT_EQ(Playing(T(s)), Names({"broken"})) << "never the wail again";
}

// isLastOn holds the value isOn had one tick earlier, so after the first tick on they read 1 and
// 0, and after the second both are 1.
TEST_F(SirenTest, ItPublishesItsStateAndTheStateOfThePreviousTick) {
  LoadSiren("siren_on");
  on_ = 1;
  Tick();
  EXPECT_EQ(Read("Siren_40.isOn"), 1);
  EXPECT_EQ(Read("Siren_40.isLastOn"), 0);
  Tick();
  EXPECT_EQ(Read("Siren_40.isLastOn"), 1);
  EXPECT_EQ(Read("Siren_40.isExploded"), 0);
}

TEST_F(SirenTest, WithoutAnOnExpressionItStaysSilent) {
  Siren* s = LoadSiren("");
  Tick(5);
  EXPECT_EQ(s->isOn, 0);
  EXPECT_EQ(Playing(T(s)), Names({}));
}

}  // namespace
