// The bodies' answers to the running game: which bullets pass a body, and the health gauge.
#include <gtest/gtest.h>

#include "game/hitrecord.h"
#include "humans/human.h"
#include "tests/humans/eye_fixture.h"

namespace {

using AnswersTest = EyeTest;

TEST_F(AnswersTest, ABulletPassesTheExcludedTheShooterAndItsTeamMates) {
  Human* target = NewBody({}, 0);
  Human* mate = NewBody({}, 1);
  Human* enemy = NewBody({}, 1);
  // The gun is made under the enemy's task and sits in the second excluded slot of the shooter
  // cases. None of the bodies tested there is that gun, so their answers have to come from the
  // shooter and its team.
  QTask* gun = QTask_New(Human_Task(enemy), QTask_GetBaseType(), nullptr);
  QTask* other = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  const struct {
    const char* name;
    Human* body;
    QTask* excluded0;
    QTask* excluded1;
    QTask* shooter;
    u8 answer;
  } cases[] = {
      {"a body of another team is hit", target, nullptr, gun, Human_Task(enemy), 1},
      {"a team mate of the shooter is passed", mate, nullptr, gun, Human_Task(enemy), 0},
      {"the shooter itself is passed", enemy, nullptr, gun, Human_Task(enemy), 0},
      {"an excluded body is passed", target, Human_Task(target), nullptr, nullptr, 0},
      {"without a shooter every body is hit", mate, nullptr, nullptr, nullptr, 1},
      {"a shooter that is no body has no team", mate, nullptr, nullptr, other, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BulletFilterRecord r{{9, {c.excluded0, c.excluded1, c.shooter}}, 0.25f};
    Human_ShotFilter(Human_Task(c.body), &r);
    EXPECT_EQ(r.filter.answer, c.answer);
  }
  // This task was made without a parent, so the test deletes it; the gun was made under the
  // enemy's task.
  QTask_Delete(other);
}

TEST_F(AnswersTest, TheHealthGaugeIsWhatIsLeftOfTheLimit) {
  // The fraction is (limit - taken) / limit, held at zero from below: 0.25 of 1 leaves 0.75, while
  // 3 of 1 gives 0 and not -2. A limit of zero gives 0 instead of a division by zero.
  const struct {
    f32 taken, limit, fraction;
  } cases[] = {{0.0f, 1.0f, 1.0f}, {0.25f, 1.0f, 0.75f}, {1.0f, 1.0f, 0.0f}, {3.0f, 1.0f, 0.0f}, {0.5f, 0.0f, 0.0f}};
  Human* h = NewBody();
  for (const auto& c : cases) {
    h->damage.damageTaken = c.taken;
    h->damage.damageLimit = c.limit;
    EXPECT_FLOAT_EQ(Human_GetHealthFraction(h), c.fraction) << c.taken << " of " << c.limit;
  }
}

}  // namespace
