// A readable listing of a task tree, one line per task: its type, LevelQTaskID, display name
// and each declared parameter as its type writes it as text. What level designers check their
// files with (tolvar-script level), and what tests compare trees with.
#pragma once
#include <string>

#include "core/task.h"

std::string LevelDump_Tree(QTask* root);
