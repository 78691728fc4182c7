/*
 * Runs a body's side of the use protocol for one tick: looks for something to use, then ticks
 * whatever is already in use. A single offer passes through the usable list in order, so each
 * object sees the best angles and candidate left by those before it, and what remains at the end
 * becomes the body's candidate. Negative event numbers are treated as unregistered and nothing is
 * sent for them.
 */
#include "humans/humanuse.h"

#include "core/tasklist.h"
#include "humans/humanview.h"

namespace {

// The eye the offers are judged from; a body without a view looks from its own place.
void FillOffer(Human* h, UseOffer* offer) {
  Vec3d eye = Human_Position(h);
  Mat3 eyeMatrix = *Human_GetBodyMatrix(h);
  if (h->view) {
    HumanView_GetPosition(&eye, h->view);
    HumanView_GetOrientation(&eyeMatrix, h->view);
  }
  GameUseQuery& q = offer->query;
  q.position[0] = eye.x;
  q.position[1] = eye.y;
  q.position[2] = eye.z;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) q.orientation[r * 3 + c] = eyeMatrix.m[r][c];
  q.bestPitch = kUseBestAngleStart;
  q.bestHeading = kUseBestAngleStart;
  q.range = kUseMaxDistance;
  q.candidate = nullptr;
  offer->user = h;
  offer->bodyOrientation = *Human_GetBodyMatrix(h);
}

}  // namespace

void Human_UpdateUse(Human* h) {
  // Cleared first, so the exits for an airborne or busy body cannot leave last tick's candidate
  // behind.
  Human_SetUseCandidate(h, nullptr);
  if (!(h->bodyStates.word & HumanCondition_OnGround)) return;
  if (!h->busy) {
    QTaskList* usable = Game_GetUsableList();
    const int event = GameEvent_UseOffer();
    if (usable && event >= 0) {
      UseOffer offer{};
      FillOffer(h, &offer);
      // An object's answer may not remove others from the list; the count is read each step.
      for (u32 i = 0; i < usable->count; ++i) QTask_Call(usable->tasks[i], event, &offer);
      Human_SetUseCandidate(h, offer.query.candidate);
    }
  }
  // A busy body skips the search but still gets here; an airborne one has returned, so its
  // useTicks stands still.
  QTask* used = Human_GetUsedObject(h);
  const int start = GameEvent_UseStart();
  if (!used || start < 0) return;
  UseStart s{};
  s.user = h;
  s.position = Human_Position(h);
  s.trigger = h->animTriggers[0];
  s.currentFrame = &h->currentFrame;
  s.previousFrame = &h->previousFrame;
  s.useTicks = h->useTicks;
  QTask_Call(used, start, &s);
  ++h->useTicks;
}

i32 Human_GetUseAction(QTask* object) {
  const int event = GameEvent_GetUseAction();
  if (!object || event < 0) return UseAction_None;
  UseActionQuery q{UseAction_None};
  QTask_Call(object, event, &q);
  return q.action;
}
