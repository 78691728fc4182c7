// Hook tables: the records of function pointers that the program hands a lower layer. A test
// walks a record member by member without naming the members, so that one added later is
// walked too; a record that holds anything but function pointers does not compile here.
#pragma once
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>

namespace hook_table_detail {

// Converts to any function pointer and to nothing else.
struct AnyFunction {
  template <class F>
    requires std::is_pointer_v<F> && std::is_function_v<std::remove_pointer_t<F>>
  operator F() const;
};

// How many leading members of the aggregate T take a function pointer.
template <class T, class... Taken>
constexpr std::size_t FunctionMembers() {
  if constexpr (requires { T{Taken{}..., AnyFunction{}}; })
    return FunctionMembers<T, Taken..., AnyFunction>();
  else
    return sizeof...(Taken);
}

using AnyPointer = void (*)();

}  // namespace hook_table_detail

// A record of function pointers and nothing else.
template <class T>
concept HookTable = std::is_aggregate_v<T> && std::is_trivially_copyable_v<T> &&
                    hook_table_detail::FunctionMembers<T>() * sizeof(hook_table_detail::AnyPointer) == sizeof(T);

// The members left null, by position from 0 ("" when every one is set).
template <HookTable T>
std::string HookTable_Unset(const T& table) {
  constexpr std::size_t kCount = sizeof(T) / sizeof(hook_table_detail::AnyPointer);
  std::string unset;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&table);
  for (std::size_t i = 0; i < kCount; ++i) {
    hook_table_detail::AnyPointer member;
    std::memcpy(&member, bytes + i * sizeof member, sizeof member);
    if (!member) unset += (unset.empty() ? "" : " ") + std::to_string(i);
  }
  return unset;
}

// Whether every member is null (a table taken back).
template <HookTable T>
bool HookTable_IsEmpty(const T& table) {
  return HookTable_Unset(table) == HookTable_Unset(T{});
}
