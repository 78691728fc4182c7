// A module keeps its file-scope state in one record, so that its stop can put all of it back
// to what a first start finds and a second start begins clean.
#pragma once
#include <memory>

// Rebuilt in place: some records hold tables too large for a temporary on the stack.
template <typename T>
void StateRecord_Reset(T* record) {
  std::destroy_at(record);
  std::construct_at(record);
}
