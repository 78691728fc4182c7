// Least body of the player's weapon states, standing in until the module is built: every state
// rests and does nothing, and the animation code is only remembered.
#include "humans/humanplayerweapon.h"

namespace {

i32 Rest(StateTableRunner*, QTask*) { return 0; }
i32 EnterRest(StateTableRunner* r, QTask*) {
  r->current = Rest;
  return 0;
}

}  // namespace

const StateTableFn PlayerWeaponStateTable[PlayerWeaponState_Count] = {
    EnterRest, EnterRest, EnterRest, EnterRest, EnterRest, EnterRest, EnterRest,
    EnterRest, EnterRest, EnterRest, EnterRest, EnterRest, EnterRest};

void HumanPlayer_PlayWeaponAnimation(HumanPlayer* p, i32 code) {
  p->weaponAnimation = code;
  if (code == 0) p->posture = 0;
}
