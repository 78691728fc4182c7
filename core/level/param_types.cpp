/*
 * Keeps the table of parameter types and the operations on them, defines the standard types and
 * stores notes attached to tasks. A type id indexes a record holding one handler per operation;
 * the ParamType_ wrappers pass a field and an operation's argument to ParamType_CallHandler, which
 * picks the handler. ParamTypes_Init must run first because it clears the table and allocates the
 * operation ids, then ParamTypes_DefineStandard fills in the types, parents before the types
 * derived from them. Notes live apart from this, in hash buckets keyed by task address, with
 * handles telling whether the task still exists.
 */
#include "core/level/param_types.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/error.h"
#include "core/math.h"
#include "core/memory.h"
#include "core/script/symbols.h"
#include "core/task.h"

namespace {

ParamTypeRecord g_types[kParamTypeMax];
u8 g_eventTaken[kParamTypeEventMax];

// The operation ids are slots in a record's handler array; -1 means not allocated and fails
// ValidEvent.
i8 g_evToText = -1;
i8 g_evParse = -1;
i8 g_evStore = -1;
i8 g_evLoad = -1;
i8 g_evSize = -1;
i8 g_evArgCount = -1;

bool ValidId(i32 id) { return id >= 0 && id < kParamTypeMax; }
bool ValidEvent(i8 event) { return event >= 0 && event < kParamTypeEventMax; }

// Serves the fatal message of ParamType_CallHandler. Null means the event was allocated by someone
// other than ParamTypes_Init and has no name here.
const char* EventName(i8 event) {
  if (event == g_evParse) return "Parse";
  if (event == g_evArgCount) return "ArgCount";
  if (event == g_evSize) return "Size";
  if (event == g_evStore) return "Store";
  if (event == g_evLoad) return "Load";
  if (event == g_evToText) return "ToText";
  return nullptr;
}

// Propagation follows parent links; a chain longer than the table can only be a cycle made by
// re-using a freed parent's id, so the depth bound ends it.
void SetHandlerAt(i32 id, i8 event, ParamTypeHandler handler, int depth) {
  // The handler also replaces whatever the derived types hold for this event, so a derived type's
  // own handler must be installed after its parent's.
  g_types[id].handlers[event] = handler;
  if (depth >= kParamTypeMax) return;
  for (i32 i = 0; i < kParamTypeMax; ++i)
    if (g_types[i].inUse && g_types[i].parent == id && i != id)
      SetHandlerAt(i, event, handler, depth + 1);
}

// ---- helpers of the handlers ----

void Append(void* param, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(void* param, const char* format, ...) {
  auto* out = static_cast<ParamToText*>(param);
  if (!out || !out->text || out->capacity == 0) return;
  // Appending starts at the current terminator, so successive calls build one text. With capacity
  // 8 and "1.5" already there, 5 bytes remain: vsnprintf writes at most 4 characters and the
  // terminator and drops the rest.
  const size_t used = strnlen(out->text, out->capacity);
  if (used >= out->capacity) return;  // no terminator inside: nothing safe to append to
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(out->text + used, out->capacity - used, format, ap);
  va_end(ap);
}

void AppendReals(void* param, const f32* v, int n) {
  for (int i = 0; i < n; ++i) Append(param, i ? ", %f" : "%f", double(v[i]));
}

ParamCursor* Cursor(void* param) { return static_cast<ParamCursor*>(param); }

// Checks and reads n reals from the cursor into out, then advances it.
template <typename T>
void ReadReals(ParamCursor* c, T* out, int n) {
  // All n arguments are checked before the first write, so a short call does not leave the field
  // half filled. Reading three reals at next = 3 takes arguments 3 to 5 and leaves next at 6 for
  // the following parameter.
  Param_CheckArgCount(c, n);
  for (int i = 0; i < n; ++i) out[i] = T(Script_GetRealArg(c->args, c->next + u32(i)));
  c->next += u32(n);
}

i32 ReadInt(ParamCursor* c) {
  Param_CheckArgCount(c, 1);
  const i32 v = Script_GetIntArg(c->args, c->next);
  c->next += 1;
  return v;
}

void SetU32(void* param, u32 v) { *static_cast<u32*>(param) = v; }
// Store and Load receive the address of a buffer pointer, as ParamType_Store and ParamType_Load
// pass it; this takes off that extra level.
void* Dest(void* param) { return *static_cast<void**>(param); }

// Byte-for-byte forms: Size, Store and Load of an N-byte field.
template <u32 N>
void FixedSize(void*, void* param) { SetU32(param, N); }
template <u32 N>
void FixedStore(void* field, void* param) { std::memcpy(Dest(param), field, N); }
template <u32 N>
void FixedLoad(void* field, void* param) { std::memcpy(field, Dest(param), N); }

template <u32 N>
void ArgCountOf(void*, void* param) { SetU32(param, N); }

// ---- numbers ----

void Real32_Parse(void* field, void* param) { ReadReals(Cursor(param), static_cast<f32*>(field), 1); }
void Real32_ToText(void* field, void* param) { AppendReals(param, static_cast<f32*>(field), 1); }

void Real32x3_Parse(void* field, void* param) { ReadReals(Cursor(param), static_cast<f32*>(field), 3); }
void Real32x3_ToText(void* field, void* param) { AppendReals(param, static_cast<f32*>(field), 3); }

// The level file gives three angles, but the field holds the matrix built from them.
void Real32x9_Parse(void* field, void* param) {
  f32 abc[3];
  ReadReals(Cursor(param), abc, 3);
  Mat3_FromAngles(*static_cast<Mat3*>(field), abc[0], abc[1], abc[2]);
}
// Prints the nine matrix elements, not the three angles that Parse takes.
void Real32x9_ToText(void* field, void* param) {
  AppendReals(param, &static_cast<Mat3*>(field)->m[0][0], 9);
}

void Quat32_Parse(void* field, void* param) {
  f32 abc[3];
  ReadReals(Cursor(param), abc, 3);
  Quat_FromAngles(*static_cast<Quat*>(field), abc[0], abc[1], abc[2]);
}
// The three angles back from the quaternion, through the matrix elements that the inverse
// needs; the near-singular case when the cosine term is at most 0.0001.
void Quat32_ToText(void* field, void* param) {
  const Quat& q = *static_cast<Quat*>(field);
  const f64 x = q.x, y = q.y, z = q.z, w = q.w;
  const f64 m00 = 1 - 2 * (y * y + z * z), m10 = 2 * (x * y + w * z);
  const f64 m20 = 2 * (x * z - w * y), m21 = 2 * (y * z + w * x), m22 = 1 - 2 * (x * x + y * y);
  const f64 m11 = 1 - 2 * (x * x + z * z), m12 = 2 * (y * z - w * x);
  // This is the size of the middle angle's cosine. As it nears zero, m00, m10, m21 and m22 all
  // approach zero too, and the two outer angles could no longer be told apart by atan2.
  const f64 cy = std::sqrt(m00 * m00 + m10 * m10);
  f64 a, b, c;
  if (cy > 0.0001) {
    a = std::atan2(m21, m22);
    b = std::atan2(-m20, cy);
    c = std::atan2(m10, m00);
  } else {
    // Here the outer angles turn about the same axis, so c is fixed at 0 and a carries their
    // combined turn.
    a = std::atan2(-m12, m11);
    b = std::atan2(-m20, cy);
    c = 0;
  }
  // atan2 answers between minus pi and pi; negative angles move up a full turn, so -0.5 becomes
  // about 5.783185.
  if (a < 0) a += kMathTwoPi;
  if (b < 0) b += kMathTwoPi;
  if (c < 0) c += kMathTwoPi;
  Append(param, "%f, %f, %f", a, b, c);
}

void Real64_Parse(void* field, void* param) { ReadReals(Cursor(param), static_cast<f64*>(field), 1); }
void Real64_ToText(void* field, void* param) { Append(param, "%f", *static_cast<f64*>(field)); }

void Real64x3_Parse(void* field, void* param) { ReadReals(Cursor(param), static_cast<f64*>(field), 3); }
void Real64x3_ToText(void* field, void* param) {
  const f64* v = static_cast<f64*>(field);
  Append(param, "%f, %f, %f", v[0], v[1], v[2]);
}

// Eleven consecutive floats, which is where the 44 bytes and 11 arguments of the type's definition
// come from.
void GraphEnvelope_Parse(void* field, void* param) {
  ReadReals(Cursor(param), static_cast<f32*>(field), 11);
}
void GraphEnvelope_ToText(void* field, void* param) {
  AppendReals(param, static_cast<f32*>(field), 11);
}

void Int32_Parse(void* field, void* param) { *static_cast<i32*>(field) = ReadInt(Cursor(param)); }
void Int32_ToText(void* field, void* param) { Append(param, "%d", *static_cast<i32*>(field)); }

// Keeps the low 16 bits without a range check: 70000 is stored as 4464.
void Int16_Parse(void* field, void* param) {
  *static_cast<i16*>(field) = i16(u16(u32(ReadInt(Cursor(param)))));
}
void Int16_ToText(void* field, void* param) { Append(param, "%d", int(*static_cast<i16*>(field))); }

// Stores the low byte as given, so 2 stays 2 and is not turned into 1.
void Bool8_Parse(void* field, void* param) {
  *static_cast<u8*>(field) = u8(u32(ReadInt(Cursor(param))));
}
void Bool8_ToText(void* field, void* param) { Append(param, "%d", int(*static_cast<u8*>(field))); }

// ---- fixed strings: char[N], always terminated ----

template <u32 N>
void FixString_Parse(void* field, void* param) {
  ParamCursor* c = Cursor(param);
  Param_CheckArgCount(c, 1);
  Script_GetStringArg(c->args, c->next, static_cast<char*>(field), N);
  c->next += 1;
}
// Counts the text and its terminator, exactly the bytes that FixString_Store writes: "door" in a
// String16 gives 5. The N - 1 bound keeps the result within N even if the field has no terminator.
template <u32 N>
void FixString_Size(void* field, void* param) {
  SetU32(param, u32(strnlen(static_cast<char*>(field), N - 1)) + 1);
}
template <u32 N>
void FixString_Store(void* field, void* param) {
  const size_t n = strnlen(static_cast<char*>(field), N - 1);
  char* dest = static_cast<char*>(Dest(param));
  std::memcpy(dest, field, n);
  dest[n] = 0;
}
// At most the field's size, terminated.
template <u32 N>
void FixString_Load(void* field, void* param) {
  const char* src = static_cast<const char*>(Dest(param));
  // Longer text is cut to fit: 20 characters loaded into a String16 keep the first 15, and the
  // terminator goes to index 15.
  const size_t n = strnlen(src, N - 1);
  std::memcpy(field, src, n);
  static_cast<char*>(field)[n] = 0;
}
template <u32 N>
void FixString_ToText(void* field, void* param) {
  // The precision bounds the read, so a field without a terminator is not read past its end.
  Append(param, "%.*s", int(strnlen(static_cast<char*>(field), N - 1)), static_cast<char*>(field));
}

// ---- heap strings: char* to a Mem_Alloc copy, null for the empty text ----

constexpr u32 kVarStringBuffer = 1024;

char*& TextField(void* field) { return *static_cast<char**>(field); }

// The field owns its copy, so it must hold null or a Mem_Alloc block before the first call; an
// uninitialised pointer would be freed. The old copy goes first, so text must not point into it.
// Empty text is stored as null.
void SetHeapText(void* field, const char* text) {
  char*& p = TextField(field);
  if (p) Mem_Free(p);
  p = nullptr;
  const size_t n = std::strlen(text);
  if (n == 0) return;
  p = static_cast<char*>(Mem_Alloc(n + 1, 4));
  std::memcpy(p, text, n + 1);
}

// The text passes through a stack buffer because its length is unknown beforehand; the heap copy
// then takes only the length plus one.
void VarString_Parse(void* field, void* param) {
  ParamCursor* c = Cursor(param);
  Param_CheckArgCount(c, 1);
  char buffer[kVarStringBuffer];
  Script_GetStringArg(c->args, c->next, buffer, kVarStringBuffer);
  c->next += 1;
  SetHeapText(field, buffer);
}
// A null field counts as the empty text and needs 1 byte for the terminator, which VarString_Store
// writes in the same case.
void VarString_Size(void* field, void* param) {
  const char* p = TextField(field);
  SetU32(param, p ? u32(std::strlen(p)) + 1 : 1);
}
void VarString_Store(void* field, void* param) {
  const char* p = TextField(field);
  if (!p) p = "";
  std::memcpy(Dest(param), p, std::strlen(p) + 1);
}
void VarString_Load(void* field, void* param) {
  SetHeapText(field, static_cast<const char*>(Dest(param)));
}
void HeapString_ToText(void* field, void* param) {
  const char* p = TextField(field);
  Append(param, "%s", p ? p : "");
}

// ---- task notes ----

void QTaskNote_Store(void* field, void* param) {
  char* dest = static_cast<char*>(Dest(param));
  // The whole block is cleared first because the type has a fixed size: bytes after a short note
  // would otherwise keep whatever the buffer held.
  std::memset(dest, 0, kQTaskNoteLength + 1);
  // Notes are looked up by address, so field has to be the task itself for a note to be found.
  const char* note = QTaskNote_Find(field);
  std::memcpy(dest, note, strnlen(note, kQTaskNoteLength));
}

// ---- the standard table ----

i32 g_quat32 = -1, g_real32 = -1, g_real32x3 = -1, g_real32x9 = -1, g_real64 = -1,
    g_real64x3 = -1, g_int32 = -1, g_int16 = -1, g_varString = -1, g_string16 = -1,
    g_string32 = -1, g_string256 = -1, g_levelExpression = -1, g_qtaskNote = -1, g_bool8 = -1,
    g_graph = -1, g_graphEnvelope = -1, g_scriptFile = -1, g_bitfield = -1, g_pitchGraph = -1,
    g_rgb = -1, g_angle = -1, g_degrees = -1, g_objectPos = -1, g_pushButton = -1,
    g_dropDownCombo = -1;

// ParamTypes_UndefineStandard walks this table, so a new standard type needs an entry here or its
// record stays in use.
i32* const kStandardIds[] = {
    &g_quat32,     &g_real32,     &g_real32x3,  &g_real32x9,       &g_real64,
    &g_real64x3,   &g_int32,      &g_int16,     &g_varString,      &g_string16,
    &g_string32,   &g_string256,  &g_levelExpression, &g_qtaskNote, &g_bool8,
    &g_graph,      &g_graphEnvelope, &g_scriptFile, &g_bitfield,  &g_pitchGraph,
    &g_rgb,        &g_angle,      &g_degrees,   &g_objectPos,      &g_pushButton,
    &g_dropDownCombo};

// DefineWith's callers fill this by position, so the order of the members matters.
struct Ops {
  ParamTypeHandler parse, argCount, size, store, load, toText;
};

// Defines a type without a parent. A null operation stays absent and makes a call to it fatal,
// while ParamType_EmptyHandler makes the call do nothing. The operation ids must be allocated
// already, since ParamType_SetHandler refuses -1.
i32 DefineWith(const char* name, const Ops& ops) {
  const i32 id = ParamType_Define(name, -1);
  ParamType_SetHandler(id, g_evParse, ops.parse);
  ParamType_SetHandler(id, g_evArgCount, ops.argCount);
  ParamType_SetHandler(id, g_evSize, ops.size);
  ParamType_SetHandler(id, g_evStore, ops.store);
  ParamType_SetHandler(id, g_evLoad, ops.load);
  ParamType_SetHandler(id, g_evToText, ops.toText);
  return id;
}

// N is the field's size in bytes and Args the number of script arguments; they are independent, as
// a Real32x9 takes 40 bytes but only 3 arguments.
template <u32 N, u32 Args>
Ops FixedOps(ParamTypeHandler parse, ParamTypeHandler toText) {
  return {parse, ArgCountOf<Args>, FixedSize<N>, FixedStore<N>, FixedLoad<N>, toText};
}

template <u32 N>
Ops FixStringOps() {
  return {FixString_Parse<N>, ArgCountOf<1>, FixString_Size<N>, FixString_Store<N>,
          FixString_Load<N>, FixString_ToText<N>};
}

}  // namespace

// ---- operation ids ----

i8 ParamTypeEvent_ToText() { return g_evToText; }
i8 ParamTypeEvent_Parse() { return g_evParse; }
i8 ParamTypeEvent_Store() { return g_evStore; }
i8 ParamTypeEvent_Load() { return g_evLoad; }
i8 ParamTypeEvent_Size() { return g_evSize; }
i8 ParamTypeEvent_ArgCount() { return g_evArgCount; }

// Hands out the lowest free slot, so a freed id is given out again. Running out is fatal.
i8 ParamTypeEvent_Allocate() {
  for (int i = 0; i < kParamTypeEventMax; ++i) {
    if (!g_eventTaken[i]) {
      g_eventTaken[i] = 1;
      return i8(i);
    }
  }
  Sys_Fatal("Unable to allocate parameter event");
}

void ParamTypeEvent_Free(i8 id) {
  if (ValidEvent(id)) g_eventTaken[id] = 0;
}

void ParamTypes_Init() {
  // Clearing both tables discards every type and operation defined before, so this has to precede
  // all definitions. The six operations then receive ids 0 to 5 in the order below.
  std::memset(g_eventTaken, 0, sizeof g_eventTaken);
  std::memset(g_types, 0, sizeof g_types);
  ParamEvent_AllocateEvents();
  g_evToText = ParamTypeEvent_Allocate();
  g_evParse = ParamTypeEvent_Allocate();
  g_evStore = ParamTypeEvent_Allocate();
  g_evLoad = ParamTypeEvent_Allocate();
  g_evSize = ParamTypeEvent_Allocate();
  g_evArgCount = ParamTypeEvent_Allocate();
}

void ParamTypes_Shutdown() {
  for (i8* ev : {&g_evToText, &g_evParse, &g_evStore, &g_evLoad, &g_evSize, &g_evArgCount}) {
    // An id that is already -1 is ignored, and i8(255) below is -1 again, so a repeated shutdown
    // frees nothing twice.
    ParamTypeEvent_Free(*ev);
    *ev = i8(255);
  }
  ParamEvent_FreeEvents();
}

// ---- type records ----

i32 ParamType_Define(const char* name, i32 parent) {
  if (parent != -1 && !ValidId(parent)) Sys_Fatal("Undefined parameter type.");
  for (i32 id = 0; id < kParamTypeMax; ++id) {
    ParamTypeRecord& r = g_types[id];
    if (r.inUse) continue;
    if (parent != -1)
      r = g_types[parent];
    else
      r = ParamTypeRecord{};
    r.inUse = 1;
    r.name = name;
    r.parent = parent;
    return id;
  }
  Sys_Fatal("Unable to allocate parameter type");
}

// Only releases the slot. Derived types go on working because they hold their own copies of the
// handlers.
void ParamType_Undefine(i32 id) {
  if (ValidId(id)) g_types[id].inUse = 0;
}

void ParamType_SetHandler(i32 id, i8 event, ParamTypeHandler handler) {
  if (!ValidId(id)) Sys_Fatal("Undefined parameter type.");
  if (!ValidEvent(event)) Sys_Fatal("Invalid parameter type event %d", int(event));
  SetHandlerAt(id, event, handler, 0);
}

// The single way into a handler; an unknown type, a bad event and an absent operation are each
// fatal, so the wrappers below need no checks of their own.
void ParamType_CallHandler(void* field, i32 id, i8 event, void* param) {
  if (!ValidId(id) || !g_types[id].inUse) Sys_Fatal("Undefined parameter type.");
  if (!ValidEvent(event)) Sys_Fatal("Invalid parameter type event %d", int(event));
  const ParamTypeRecord& r = g_types[id];
  ParamTypeHandler h = r.handlers[event];
  if (!h) {
    const char* op = EventName(event);
    if (op)
      Sys_Fatal("Parameter type \"%s\" has no %s operation", r.name ? r.name : "", op);
    Sys_Fatal("Parameter type \"%s\" has no handler for event %d", r.name ? r.name : "",
              int(event));
  }
  h(field, param);
}

// The pointer leads into the shared table: once the type is undefined, a later definition may fill
// the same record with another type.
const ParamTypeRecord* ParamType_GetRecord(i32 id) {
  return ValidId(id) && g_types[id].inUse ? &g_types[id] : nullptr;
}

const char* ParamType_GetName(i32 id) {
  const ParamTypeRecord* r = ParamType_GetRecord(id);
  return r ? r->name : nullptr;
}

// Duplicate names are not refused by ParamType_Define; the lowest id wins here.
i32 ParamType_FindByName(const char* name) {
  for (i32 id = 0; id < kParamTypeMax; ++id)
    if (g_types[id].inUse && g_types[id].name && std::strcmp(g_types[id].name, name) == 0)
      return id;
  return -1;
}

void ParamType_EmptyHandler(void*, void*) {}

void ParamType_Parse(void* field, i32 id, ParamCursor* cursor) {
  ParamType_CallHandler(field, id, g_evParse, cursor);
}
u32 ParamType_GetArgCount(void* field, i32 id) {
  // Starts at 0 because an empty handler writes nothing: Graph, whose ArgCount is empty, therefore
  // answers 0.
  u32 n = 0;
  ParamType_CallHandler(field, id, g_evArgCount, &n);
  return n;
}
u32 ParamType_GetSize(void* field, i32 id) {
  u32 n = 0;
  ParamType_CallHandler(field, id, g_evSize, &n);
  return n;
}
void ParamType_Store(void* field, i32 id, void* dest) {
  ParamType_CallHandler(field, id, g_evStore, &dest);
}
void ParamType_Load(void* field, i32 id, const void* src) {
  // The cast only fits the handlers' common signature; the Load handlers here just read through
  // the pointer.
  void* p = const_cast<void*>(src);
  ParamType_CallHandler(field, id, g_evLoad, &p);
}
void ParamType_ToText(void* field, i32 id, ParamToText* out) {
  ParamType_CallHandler(field, id, g_evToText, out);
}

// Looks ahead without moving the cursor: with next = 3 and n = 3 it requires arguments 3, 4 and 5.
// The reader advances next itself.
void Param_CheckArgCount(ParamCursor* cursor, i32 n) {
  for (i32 i = 0; i < n; ++i) {
    if (!Script_HasArg(cursor->args, cursor->next + u32(i)))
      Sys_Fatal("Too few parameters in line %d of file '%s'", int(cursor->line),
                cursor->file ? cursor->file : "");
  }
}

// ---- the standard types ----

void ParamTypes_DefineStandard() {
  ParamTypeHandler empty = ParamType_EmptyHandler;

  g_quat32 = DefineWith("Quat32", FixedOps<20, 3>(Quat32_Parse, Quat32_ToText));
  g_real32 = DefineWith("Real32", FixedOps<4, 1>(Real32_Parse, Real32_ToText));
  g_real32x3 = DefineWith("Real32x3", FixedOps<12, 3>(Real32x3_Parse, Real32x3_ToText));
  g_real32x9 = DefineWith("Real32x9", FixedOps<40, 3>(Real32x9_Parse, Real32x9_ToText));
  g_real64 = DefineWith("Real64", FixedOps<8, 1>(Real64_Parse, Real64_ToText));
  g_real64x3 = DefineWith("Real64x3", FixedOps<24, 3>(Real64x3_Parse, Real64x3_ToText));
  g_int32 = DefineWith("Int32", FixedOps<4, 1>(Int32_Parse, Int32_ToText));
  g_int16 = DefineWith("Int16", FixedOps<2, 1>(Int16_Parse, Int16_ToText));
  // VarString adds nothing to a text, whereas LevelExpression below prints its string.
  g_varString = DefineWith("VarString", {VarString_Parse, ArgCountOf<1>, VarString_Size,
                                         VarString_Store, VarString_Load, empty});
  g_string16 = DefineWith("String16", FixStringOps<16>());
  g_string32 = DefineWith("String32", FixStringOps<32>());
  g_string256 = DefineWith("String256", FixStringOps<256>());
  // The text lives in a heap copy like VarString's, so that no read can exceed a buffer.
  g_levelExpression = DefineWith("LevelExpression", {VarString_Parse, ArgCountOf<1>, VarString_Size,
                                                     VarString_Store, VarString_Load,
                                                     HeapString_ToText});
  // A note cannot be parsed from a level file, as the null entry makes that fatal, and Load leaves
  // the task's note alone. Only Store does real work with the text.
  g_qtaskNote = DefineWith("QTaskNote", {nullptr, ArgCountOf<1>, FixedSize<kQTaskNoteLength + 1>,
                                         QTaskNote_Store, empty, empty});
  g_bool8 = DefineWith("bool8", FixedOps<1, 1>(Bool8_Parse, Bool8_ToText));
  // Parse is installed by the navigation graph module.
  g_graph = DefineWith("Graph", {nullptr, empty, FixedSize<0>, empty, empty, empty});
  g_graphEnvelope =
      DefineWith("GraphEnvelope", FixedOps<44, 11>(GraphEnvelope_Parse, GraphEnvelope_ToText));

  // These types differ from their parents in name and id only. They copy the handlers at this
  // point, so the parents must be complete, and a handler set on a parent later still reaches them
  // through ParamType_SetHandler.
  g_scriptFile = ParamType_Define("ScriptFile", g_string256);
  g_bitfield = ParamType_Define("Bitfield", g_int32);
  g_pitchGraph = ParamType_Define("PitchGraph", g_graphEnvelope);
  g_rgb = ParamType_Define("RGB", g_real32x3);
  g_angle = ParamType_Define("Angle", g_real32);
  g_degrees = ParamType_Define("Degrees", g_real32);
  g_objectPos = ParamType_Define("ObjectPos", g_real64x3);
  g_pushButton = ParamType_Define("PushButton", g_bool8);
  g_dropDownCombo = ParamType_Define("DropDownCombo", g_varString);
}

void ParamTypes_UndefineStandard() {
  // Parents may go before their children, since a record does not consult its parent when called.
  for (i32* id : kStandardIds) {
    ParamType_Undefine(*id);
    *id = -1;
  }
}

// Before definition these getters return -1 as a u32, 4294967295. Converted back to i32 it is -1
// again, which Param_Declare rejects as an undefined type.
u32 ParamType_GetPushButton() { return u32(g_pushButton); }
u32 ParamType_GetDropDownCombo() { return u32(g_dropDownCombo); }
u32 ParamType_GetScriptFile() { return u32(g_scriptFile); }
u32 ParamType_GetAngle() { return u32(g_angle); }
u32 ParamType_GetDegrees() { return u32(g_degrees); }
u32 ParamType_GetRGB() { return u32(g_rgb); }
u32 ParamType_GetReal32() { return u32(g_real32); }
u32 ParamType_GetReal32x3() { return u32(g_real32x3); }
u32 ParamType_GetReal32x9() { return u32(g_real32x9); }
u32 ParamType_GetReal64() { return u32(g_real64); }
u32 ParamType_GetReal64x3() { return u32(g_real64x3); }
u32 ParamType_GetInt32() { return u32(g_int32); }
u32 ParamType_GetInt16() { return u32(g_int16); }
u32 ParamType_GetVarString() { return u32(g_varString); }
u32 ParamType_GetString16() { return u32(g_string16); }
u32 ParamType_GetString32() { return u32(g_string32); }
u32 ParamType_GetString256() { return u32(g_string256); }
u32 ParamType_GetBool8() { return u32(g_bool8); }
u32 ParamType_GetObjectPos() { return u32(g_objectPos); }
u32 ParamType_GetGraph() { return u32(g_graph); }

// ---- task notes ----

namespace {
// The link must stay the first member: list nodes are cast straight to entries, and the node's
// address is also the block that gets freed.
struct QTaskNoteEntry {
  ListNode link;
  QTaskHandle handle;
  char text[kQTaskNoteLength + 1];
};

List g_noteBuckets[kQTaskNoteBuckets];
// Set once the bucket lists are initialised; until then they must not be walked.
bool g_notesReady = false;

u32 NoteBucket(const void* key) { return u32(reinterpret_cast<uintptr_t>(key) % kQTaskNoteBuckets); }

void FreeNote(QTaskNoteEntry* e) {
  List_Remove(&e->link);
  QTaskHandle_Release(e->handle);
  Mem_Free(e);
}

// Frees the bucket's dead entries and returns the key's entry, or null.
QTaskNoteEntry* FindNote(const void* key) {
  if (!g_notesReady) return nullptr;
  QTaskNoteEntry* found = nullptr;
  List& bucket = g_noteBuckets[NoteBucket(key)];
  for (ListNode* n = List_First(&bucket); n->next;) {
    // Taken before the entry can be freed, because FreeNote releases the node that holds the link.
    ListNode* next = n->next;
    auto* e = reinterpret_cast<QTaskNoteEntry*>(n);
    // The handle, not the address, decides whether an entry still counts, so a new task at a dead
    // one's address does not inherit its note. The loop continues after a match so that the rest
    // of the bucket is swept too.
    QTask* task = QTaskHandle_Get(e->handle);
    if (!task)
      FreeNote(e);
    else if (task == key)
      found = e;
    n = next;
  }
  return found;
}
}  // namespace

// Resets the list heads without freeing entries, so existing notes must be released through
// QTaskNote_FreeAll first.
void QTaskNote_InitTable() {
  for (List& b : g_noteBuckets) List_Init(&b);
  g_notesReady = true;
}

// The buckets stay initialised and empty, so notes can be set again afterwards.
void QTaskNote_FreeAll() {
  if (!g_notesReady) return;
  for (List& b : g_noteBuckets)
    while (ListNode* n = List_RemHead(&b)) {
      auto* e = reinterpret_cast<QTaskNoteEntry*>(n);
      QTaskHandle_Release(e->handle);
      Mem_Free(e);
    }
}

// A task has at most one entry: a second call overwrites the text in place. Text beyond
// kQTaskNoteLength characters is cut, and an empty text keeps its entry.
void QTaskNote_Set(QTask* task, const char* text) {
  if (!g_notesReady) QTaskNote_InitTable();
  QTaskNoteEntry* e = FindNote(task);
  if (!e) {
    e = static_cast<QTaskNoteEntry*>(Mem_Alloc(sizeof(QTaskNoteEntry), alignof(QTaskNoteEntry)));
    e->handle = QTaskHandle_New(task);
    List_AddTail(&g_noteBuckets[NoteBucket(task)], &e->link);
  }
  const size_t n = strnlen(text, kQTaskNoteLength);
  std::memcpy(e->text, text, n);
  e->text[n] = 0;
}

// The result points into the entry: a later QTaskNote_Set for the task changes it, and it dangles
// once the entry is freed, so it should not be kept.
const char* QTaskNote_Find(const void* key) {
  QTaskNoteEntry* e = FindNote(key);
  return e ? e->text : "";
}

// Also counts notes of dead tasks whose bucket has not been searched since they died.
u32 QTaskNote_Count() {
  if (!g_notesReady) return 0;
  u32 n = 0;
  for (const List& b : g_noteBuckets) n += List_Count(&b);
  return n;
}
