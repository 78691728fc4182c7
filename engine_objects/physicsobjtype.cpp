/*
 * Keeps a table of rigid-body types, one record for each model, filled by running definition
 * scripts and searched by model name. PhysicsObjType_LoadDir walks a folder, OnEntry passes
 * matching files to PhysicsObjType_ParseConfigFile, and running such a script calls
 * PhysicsObjType_ScriptDefine back for each definition. A record's task type may add a block of
 * its own, which is sized, parsed and freed through three type-level events. PhysicsObjType_Init
 * has to come before loading, since it allocates those events and registers the script function.
 * PhysicsObjType_UnloadAll has to come before PhysicsObjType_Shutdown, which gives the events
 * back.
 */
#include "engine_objects/physicsobjtype.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "core/error.h"
#include "core/file.h"
#include "core/memory.h"
#include "core/script/scriptfile.h"
#include "core/task.h"
#include "engine_objects/physics/physicsobj.h"
#include "platform/settings.h"
#include "world/magicobj.h"
#include "world/models/model.h"
#include "world/models/virmodel.h"

namespace {

// Entries below g_count are in use. Lookups return pointers into this array, so they lose their
// meaning once PhysicsObjType_UnloadAll empties the table.
PhysicsObjType g_records[kPhysicsObjTypeMax];
u32 g_count = 0;
int g_eventParse = -1;
int g_eventSize = -1;
int g_eventFree = -1;

// The script being run, for the errors of its definitions.
const char* g_file = nullptr;
// Set while a task type parses its block, so that Vehicle_ParsePhysicsParams can name the model in
// its errors.
const PhysicsObjType* g_defining = nullptr;

// A folder nested deeper than this is not walked (a link back up would never end).
constexpr int kMaxFolderDepth = 32;
int g_depth = 0;

const char* FileName() { return g_file ? g_file : "(definition script)"; }

// The range and defined checks come first because the type indexes g_QTaskTypes. A negative event,
// as before PhysicsObjType_Init, also gives null, which callers take as "nothing to call".
QTaskHandler TypeHandler(u16 type, int event) {
  if (type >= kQTaskMaxTypes || event < 0 || !g_QTaskTypes[type].defined) return nullptr;
  return QTask_GetHandler(type, event);
}

// Takes the argument position by reference and steps it, so successive calls read successive
// arguments.
f32 Real(const ScriptArgs* args, u32& next) { return f32(Script_GetRealArg(args, next++)); }

// The casts to unsigned char are required: std::tolower is undefined for negative values, which
// plain char can hold.
bool EndsWithNoCase(const char* s, size_t n, const char* tail) {
  const size_t t = std::strlen(tail);
  if (n < t) return false;
  for (size_t i = 0; i < t; ++i)
    if (std::tolower((unsigned char)s[n - t + i]) != std::tolower((unsigned char)tail[i])) return false;
  return true;
}

void OnEntry(const FSFindEntry* entry, void*) {
  if (!entry || !entry->path) return;
  if (entry->isFolder) {
    // The top folder is read at depth 1, so a folder found at depth 32 is skipped.
    if (g_depth < kMaxFolderDepth) PhysicsObjType_LoadDir(entry->path);
    return;
  }
  const char* name = entry->path;
  for (const char* p = entry->path; *p; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') name = p + 1;
  const size_t n = std::strlen(name);
  const char* ext = App_GetPrecompiledScripts() ? "qvm" : "qsc";
  // The length test refuses a name made of nothing but the extension's letters.
  if (n > std::strlen(ext) && EndsWithNoCase(name, n, ext)) PhysicsObjType_ParseConfigFile(entry->path);
}

}  // namespace

int PhysicsObjTypeEvent_ParseArgs() { return g_eventParse; }
int PhysicsObjTypeEvent_GetArgsSize() { return g_eventSize; }
int PhysicsObjTypeEvent_FreeArgs() { return g_eventFree; }

void PhysicsObjType_Init() {
  g_eventParse = QTaskEvent_AllocatePlain(QTask_GetBaseType());
  g_eventSize = QTaskEvent_AllocatePlain(QTask_GetBaseType());
  g_eventFree = QTaskEvent_AllocatePlain(QTask_GetBaseType());
  g_count = 0;
  if (Script_IsInitialised())
    Script_RegisterIntFunction("DefinePhysicsObjType", PhysicsObjType_ScriptDefine, 0, -1);
}

void PhysicsObjType_Shutdown() {
  if (Script_IsInitialised()) Script_UnregisterSymbol("DefinePhysicsObjType");
  for (int* e : {&g_eventFree, &g_eventSize, &g_eventParse}) {
    if (*e >= 0) QTaskEvent_Free(*e);
    *e = -1;
  }
}

// Arguments 0 to 9 are fixed; then come six for each contact, the two rest thresholds and the task
// type's own values. With 2 contacts, the contacts take 10 to 21, the thresholds 22 and 23, and
// the type's block starts at 24.
ScriptValue* PhysicsObjType_ScriptDefine(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  if (g_count >= kPhysicsObjTypeMax)
    Sys_Fatal("%s: more than %u physics object types are defined", FileName(), kPhysicsObjTypeMax);
  PhysicsObjType r{};
  const i32 type = Script_GetIntArg(args, 0);
  r.value = Script_GetIntArg(args, 1);
  u32 next = 2;
  r.mass = Real(args, next);
  for (f32& e : r.extents) e = Real(args, next);
  Script_GetStringArg(args, 6, r.name, sizeof r.name);
  Script_GetStringArg(args, 7, r.text, sizeof r.text);
  Script_GetStringArg(args, 8, r.model, sizeof r.model);
  // The range is tested before the table is indexed. The model name has been read by now, so the
  // error can show it.
  if (type < 0 || type >= kQTaskMaxTypes || !g_QTaskTypes[type].defined ||
      !(QTaskType_IsA(u16(type), PhysicsObj_GetTypeId()) || QTaskType_IsA(u16(type), MagicObj_GetTypeId())))
    Sys_Fatal("%s: physics object type of model %s names task type %d, which is no physics object type",
              FileName(), r.model, type);
  r.taskType = u16(type);
  // The comparison is exact, case included, as in PhysicsObjType_FindByModel, so a lookup has one
  // possible match.
  for (u32 i = 0; i < g_count; ++i)
    if (std::strcmp(g_records[i].model, r.model) == 0)
      Sys_Fatal("Physics obj model %s is defined multiple times.", r.model);
  r.contactCount = Script_GetIntArg(args, 9);
  // Must precede the loop, which writes into a fixed array.
  if (r.contactCount < 0 || r.contactCount > i32(kPhysicsObjTypeMaxContacts))
    Sys_Fatal("%s: physics object type of model %s has %d contact points, at most %u", FileName(), r.model,
              r.contactCount, kPhysicsObjTypeMaxContacts);
  next = 10;
  for (i32 i = 0; i < r.contactCount; ++i) {
    PhysicsObjTypeContact& c = r.contacts[i];
    c.point = Script_GetIntArg(args, next++);
    c.kind = Script_GetIntArg(args, next++);
    c.value = Script_GetIntArg(args, next++);
    c.restitution = Real(args, next);
    c.realValue = Real(args, next);
    c.friction = Real(args, next);
    if (c.point < 0)
      Sys_Fatal("%s: physics object type of model %s: contact %d names model point %d", FileName(), r.model, i,
                c.point);
  }
  r.restSpeed = Real(args, next);
  r.restSpin = Real(args, next);
  r.extra = nullptr;

  // Counted before the type parses its block, so that the block is freed with the table even
  // when the type refuses the definition.
  PhysicsObjType& slot = g_records[g_count++];
  slot = r;
  // A type without a size handler, or one that reports 0 bytes, leaves extra null. Otherwise the
  // block is zeroed first, so fields its parser does not set read as zero.
  if (QTaskHandler size = TypeHandler(r.taskType, g_eventSize)) {
    u32 bytes = 0;
    size(nullptr, &bytes);
    if (bytes > 0) {
      slot.extra = Mem_Alloc(bytes, 4);
      std::memset(slot.extra, 0, bytes);
      PhysicsObjTypeParseArgs parse{slot.extra, args, next};
      // Clears g_defining however the scope is left, so later errors cannot name this record.
      struct Defining {
        explicit Defining(const PhysicsObjType* r) { g_defining = r; }
        ~Defining() { g_defining = nullptr; }
      } defining(&slot);
      if (QTaskHandler parseArgs = TypeHandler(r.taskType, g_eventParse)) parseArgs(nullptr, &parse);
    }
  }
  ScriptValue_SetInt(out, 1);
  return out;
}

const char* PhysicsObjType_GetScriptName() { return FileName(); }

// Reads ten handling values, a count, seven values for each drag point, then a length and two
// angles: 28 arguments with 2 drag points. Lengths are scaled by 4096 into units. A full angle of
// 90 degrees is stored as a half angle of about 0.785 radians.
void Vehicle_ParsePhysicsParams(void* block, u32* next, const ScriptArgs* args) {
  VehicleParams* v = static_cast<VehicleParams*>(block);
  u32 i = *next;
  for (f32& h : v->handling) h = Real(args, i);
  const i32 d = Script_GetIntArg(args, i++);
  if (d < 0 || d > i32(kVehicleMaxDragPoints))
    Sys_Fatal("%s: vehicle physics of model %s has %d drag points, at most %u", FileName(),
              g_defining ? g_defining->model : "", d, kVehicleMaxDragPoints);
  v->dragPointCount = d;
  for (i32 k = 0; k < d; ++k) {
    f32 e[7];
    for (f32& x : e) x = Real(args, i);
    RigidBody_SetDragPoint(&v->dragPoints[k], e[0], e[1] * 4096.0f, e[2] * 4096.0f, e[3] * 4096.0f, e[4], e[5],
                           e[6]);
  }
  v->length = Real(args, i) * 4096.0f;
  v->halfAngleA = Real(args, i) * 0.5f * 0.017453292f;
  v->halfAngleB = Real(args, i) * 0.5f * 0.017453292f;
  *next = i;
}

void PhysicsObjType_ParseConfigFile(const char* file) {
  // The whole path is searched, so a match in a folder name skips the file too. The test comes
  // before the load because a failed load is fatal.
  if (std::strstr(file, "vssver")) return;
  ScriptRecord* script = Script_Load(file);
  if (!script) Sys_Fatal("PhysicsObjType_ParseConfigFile(): Couldn't load script: %s", file);
  struct Running {  // also when a fatal error leaves the run
    const char* outer = g_file;
    explicit Running(const char* f) { g_file = f; }
    ~Running() { g_file = outer; }
  } running(file);
  Script_Run(script);
  Script_Unload(script);
}

void PhysicsObjType_LoadDir(const char* folder) {
  ++g_depth;
  FS_FindFiles(folder, OnEntry, nullptr);
  --g_depth;
}

// Task types must still be defined here, or TypeHandler finds no handler and the record's block is
// passed over.
void PhysicsObjType_UnloadAll() {
  for (u32 i = 0; i < g_count; ++i) {
    PhysicsObjType* r = &g_records[i];
    if (QTaskHandler f = TypeHandler(r->taskType, g_eventFree)) f(nullptr, &r);
  }
  g_count = 0;
}

const PhysicsObjType* PhysicsObjType_FindByModel(const char* model) {
  if (!model) return nullptr;
  for (u32 i = 0; i < g_count; ++i)
    if (std::strcmp(g_records[i].model, model) == 0) return &g_records[i];
  return nullptr;
}

u32 PhysicsObjType_GetCount() { return g_count; }
PhysicsObjType* PhysicsObjType_GetRecord(u32 index) { return index < g_count ? &g_records[index] : nullptr; }

// The attachment reader works on an object, so a zeroed temporary one carries the model and scale.
// Null models, models without levels and indices out of range are refused before it is called.
bool PhysicsObjType_GetModelPoint(const VirModel* model, i32 index, const f32 scale[3], f32 out[3]) {
  if (!model || model->levelCount < 1 || index < 0 || index >= Model_GetAttachPointCount(model->lod[0]))
    return false;
  RigidDynCubeObj carrier{};
  carrier.model = const_cast<VirModel*>(model);
  for (int k = 0; k < 3; ++k) carrier.scale[k] = scale[k];
  Model_GetAttachPoint(out, &carrier, index);
  return true;
}

// One zero extent is enough to replace all three. The result is stored in the record, so later
// calls return at once unless an axis came out as 0. Points at x = -300 and x = 500 give an x
// extent of 800.
const f32* PhysicsObjType_GetExtents(PhysicsObjType* r) {
  if (r->extents[0] != 0.0f && r->extents[1] != 0.0f && r->extents[2] != 0.0f) return r->extents;
  constexpr f32 kInf = std::numeric_limits<f32>::infinity();
  f32 lo[3] = {kInf, kInf, kInf}, hi[3] = {-kInf, -kInf, -kInf};
  const VirModel* model = VirModel_Find(r->model);
  static constexpr f32 kUnscaled[3] = {1.0f, 1.0f, 1.0f};
  bool any = false;
  for (i32 i = 0; i < r->contactCount; ++i) {
    f32 p[3];
    if (!PhysicsObjType_GetModelPoint(model, r->contacts[i].point, kUnscaled, p)) continue;
    any = true;
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::fmin(lo[k], p[k]);
      hi[k] = std::fmax(hi[k], p[k]);
    }
  }
  for (int k = 0; k < 3; ++k) r->extents[k] = any ? std::fabs(hi[k] - lo[k]) : kInf;
  return r->extents;
}
