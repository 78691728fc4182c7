// HumanCamera: the game's camera that follows a human body in first or third person. Every
// Human enters the camera's list of humans at creation and leaves it at deletion.
#pragma once
#include "core/task.h"

void HumanCamera_AddHuman(QTask* human);
void HumanCamera_RemoveHuman(QTask* human);
