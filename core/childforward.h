// The tick handler that grouping task types install so that the tick reaches their children
// (the screen, viewports, menu windows, containers and the like). The walk is the task
// system's deletion-safe one: a child may delete itself or a later sibling in its handler.
#pragma once
#include "core/task.h"

// Sends the tick event, with no parameter, to each direct child in child order; a child whose
// type has no tick handler is skipped, and its own handler decides about its children.
void Task_RunChildren(QTask* task, void* param = nullptr);
