#pragma once

#include "core/task.h"
#include "core/types.h"

// The keyframes either side of `time` among `first` and its later siblings of `type`, whose
// records begin with their task and hold a `keyframeTime`: both are the one standing at `time`
// when there is one; either is null past its end of the timeline.
template <class Key>
void Keyframes_Bracket(QTask* first, u16 type, f32 time, Key** prev, Key** next) {
  *prev = *next = nullptr;
  for (QTask* c = first; c; c = QTask_FindNextSibling(c, type)) {
    Key* k = reinterpret_cast<Key*>(c);
    if (k->keyframeTime == time) {
      *prev = *next = k;
      return;
    }
    if (k->keyframeTime < time && (!*prev || k->keyframeTime > (*prev)->keyframeTime)) *prev = k;
    if (k->keyframeTime > time && (!*next || k->keyframeTime < (*next)->keyframeTime)) *next = k;
  }
}
