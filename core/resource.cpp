/*
 * Keeps a registry of loaded files, the named entries inside container files, and memory blocks
 * registered by callers, all found by normalised path. Resource_Load first asks Resource_Find; on
 * a miss it reads the file and passes the image to Register, which makes a record and, for the two
 * container layouts, parses entries that point into that image without copying. Records come from
 * one pool and are linked in g_all, oldest first. Release counts owners down and ends in
 * FreeRecord, which takes a container's entries with it.
 */
#include "core/resource.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "core/error.h"
#include "core/kxff.h"

namespace {

RecordPool g_pool;
List g_all;
bool g_ready = false;

constexpr u32 kIdNAME = Chunk_MakeId("NAME");
constexpr u32 kIdBODY = Chunk_MakeId("BODY");
constexpr u32 kIdCSTR = Chunk_MakeId("CSTR");
constexpr u32 kIdPATH = Chunk_MakeId("PATH");
constexpr u32 kTypeIRES = Chunk_MakeId("IRES");
constexpr u32 kTypeDBUG = Chunk_MakeId("DBUG");
constexpr u32 kFlatHeaderSize = 32;
// Names in a folder list are looked up as paths.
constexpr u32 kFolderListNameMax = kFSPathSize - 1;

enum class Parse { Ok, Corrupt, Full };

ResourceRecord* RecordOfNode(ListNode* n) {
  return reinterpret_cast<ResourceRecord*>(reinterpret_cast<u8*>(n) - offsetof(ResourceRecord, node));
}

// Goes through the stored self pointer, which lies at a fixed distance from entryNode, so
// NewRecord must have set self before the node is used here.
ResourceRecord* RecordOfEntryNode(ListNode* n) {
  ResourceRecord* r;
  std::memcpy(&r, reinterpret_cast<u8*>(n) + (offsetof(ResourceRecord, self) - offsetof(ResourceRecord, entryNode)),
              sizeof r);
  return r;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c == '\\' ? '/' : c; }

// A new record named by `length` characters of `name` (normalised here), linked as the
// newest resource and, with an owner, into the owner's entries. Null when the pool is full.
ResourceRecord* NewRecord(u32 kind, const char* name, size_t length, void* data, u32 size, u64 fileTime,
                          ResourceRecord* owner) {
  auto* r = static_cast<ResourceRecord*>(Pool_Alloc(&g_pool));
  if (!r) return nullptr;
  // Pool memory is not cleared on allocation. Zeroed links count as unlinked for List_Remove,
  // which FreeRecord relies on when a record has no owner. The entries list is set up afterwards
  // because an empty list points into its own header.
  std::memset(r, 0, offsetof(ResourceRecord, name));
  r->self = r;
  List_Init(&r->entries);
  r->kind = kind;
  r->size = size;
  r->data = data;
  size_t i = 0;
  // The name need not be terminated: copying stops at length, at a zero byte or at the buffer's
  // limit, and a longer name is cut.
  for (; i < length && i < kResourceNameSize - 1 && name[i]; ++i) r->name[i] = Lower(name[i]);
  r->name[i] = 0;
  r->hash = Resource_HashName(r->name);
  r->comment = nullptr;
  r->fileTime = fileTime;
  r->owners = 0;
  List_AddTail(&g_all, &r->node);
  if (owner) List_AddTail(&owner->entries, &r->entryNode);
  return r;
}

// Entries go first, recursively, since their data lies inside the image that is unloaded below.
// Just the two file-backed kinds own their data; a memory block stays with whoever registered it.
void FreeRecord(ResourceRecord* r) {
  while (ListNode* n = List_RemHead(&r->entries)) FreeRecord(RecordOfEntryNode(n));
  List_Remove(&r->entryNode);
  List_Remove(&r->node);
  if (r->kind == ResourceKind_Container || r->kind == ResourceKind_File) FS_Unload(r->data);
  Pool_Free(&g_pool, r);
}

bool IsContainerOf(const u8* chunk, u32 type) {
  return Chunk_GetId(chunk) == kChunkIdKXFF && Chunk_GetType(chunk) == type;
}

// The payload of a leaf (non-null even when empty) or null when the chunk has none to give.
u8* LeafData(u8* chunk, u8* container, u32* outSize) {
  u32 size = 0;
  Chunk_GetSizeAlign(&size, nullptr, chunk);
  *outSize = size;
  if (Chunk_IsContainer(chunk)) return nullptr;
  if (size == 0) return chunk;  // an empty payload: any address inside the image will do
  return Chunk_Data(chunk, container);
}

// Counts the characters since the last ';' and refuses a name that could not fit a path buffer.
// The list ends at a zero byte or at size, whichever comes first; empty names pass.
bool FolderListSound(const u8* list, u32 size) {
  u32 run = 0;
  for (u32 i = 0; i < size && list[i]; ++i) {
    if (list[i] == ';') {
      run = 0;
    } else if (++run > kFolderListNameMax) {
      return false;
    }
  }
  return true;
}

// The groups of an IRES container (already validated by Chunk_Validate) as entries of owner.
Parse ParseIres(ResourceRecord* owner, u8* container, u64 fileTime) {
  // A group is a NAME chunk, one content chunk (BODY, CSTR, PATH or a nested IRES) and an optional
  // DBUG chunk. On an error the entries made so far stay linked under the owner, and Register
  // removes them by freeing the top record.
  u8* child = Chunk_FirstChild(container);
  while (child) {
    if (IsContainerOf(child, kTypeDBUG)) {
      child = Chunk_Next(child);
      continue;
    }
    if (Chunk_GetId(child) != kIdNAME) return Parse::Corrupt;
    u32 nameSize = 0;
    u8* name = LeafData(child, container, &nameSize);
    if (!name || nameSize == 0) return Parse::Corrupt;
    size_t nameLength = strnlen(reinterpret_cast<char*>(name), nameSize);
    // An overlong name is refused here, since NewRecord would cut it and register the entry under
    // a different name.
    if (nameLength == 0 || nameLength >= kResourceNameSize) return Parse::Corrupt;

    u8* content = Chunk_Next(child);
    if (!content) return Parse::Corrupt;
    u32 id = Chunk_GetId(content);
    u32 kind = ResourceKind_Entry;
    u32 size = 0;
    u8* data = nullptr;
    bool sub = false;
    if (id == kIdBODY || id == kIdCSTR || id == kIdPATH) {
      data = LeafData(content, container, &size);
      if (!data) return Parse::Corrupt;
      if (id == kIdPATH) {
        kind = ResourceKind_FolderList;
        if (!FolderListSound(data, size)) return Parse::Corrupt;
      }
    } else if (IsContainerOf(content, kTypeIRES)) {
      // A nested container is itself an entry: its data is the chunk's own address and its size
      // stays 0. Its groups become entries of that record, not of the outer owner.
      data = content;
      sub = true;
    } else {
      return Parse::Corrupt;
    }
    ResourceRecord* r = NewRecord(kind, reinterpret_cast<char*>(name), nameLength, data, size, fileTime, owner);
    if (!r) return Parse::Full;
    if (sub) {
      Parse p = ParseIres(r, content, fileTime);
      if (p != Parse::Ok) return p;
    }

    // A DBUG chunk here belongs to the entry just made; one without a CSTR leaves the comment
    // null.
    child = Chunk_Next(content);
    if (child && IsContainerOf(child, kTypeDBUG)) {
      if (u8* text = Chunk_Find(Chunk_FirstChild(child), kIdCSTR)) {
        u32 textSize = 0;
        u8* comment = LeafData(text, child, &textSize);
        if (!comment || textSize == 0 || strnlen(reinterpret_cast<char*>(comment), textSize) >= textSize)
          return Parse::Corrupt;  // a comment must end inside its chunk
        r->comment = reinterpret_cast<char*>(comment);
      }
      child = Chunk_Next(child);
    }
  }
  return Parse::Ok;
}

u64 RoundUp32(u64 v) { return (v + 31) & ~(u64)31; }

// An entry holds its data size at +4, name length at +8 and name at +12; the data starts at the
// next multiple of 32 from the entry. With the first entry at 32, a 5-character name and 100 data
// bytes, 17 rounds to 32, so data starts at 64 and the next entry at 64 + 128 = 192. Offsets are
// 64-bit, so sizes read from the file cannot wrap them.
Parse ParseFlat(ResourceRecord* owner, u8* image, u32 size, u64 fileTime) {
  if (size < kFlatHeaderSize) return Parse::Corrupt;
  u32 count = Chunk_ReadU32(image + 8);
  u64 entry = kFlatHeaderSize;
  for (u32 i = 0; i < count; ++i) {
    if (entry + 12 > size) return Parse::Corrupt;
    u32 dataSize = Chunk_ReadU32(image + entry + 4);
    u32 nameLength = Chunk_ReadU32(image + entry + 8);
    if (nameLength == 0 || nameLength >= kResourceNameSize || entry + 12 + nameLength > size) return Parse::Corrupt;
    u64 start = entry + RoundUp32(12 + (u64)nameLength);
    // The order matters: size - start is unsigned and would wrap if start were past the end.
    if (start > size || dataSize > size - start) return Parse::Corrupt;
    const char* name = reinterpret_cast<char*>(image + entry + 12);
    if (!NewRecord(ResourceKind_Entry, name, nameLength, image + start, dataSize, fileTime, owner)) return Parse::Full;
    entry = start + RoundUp32(dataSize);
  }
  return Parse::Ok;
}

[[noreturn]] void Full() { Sys_Fatal("Resource_Load() : Too many resources (%u).", kResourceMaxRecords); }

void Register(const char* resolved, u8* data, u32 size) {
  u64 fileTime = 0;
  FS_GetFileTime(&fileTime, resolved);
  size_t nameLength = std::strlen(resolved);
  bool ires = size >= kChunkContainerHeaderSize && Chunk_GetId(data) == kChunkIdKXFF && Chunk_GetType(data) == kTypeIRES;
  bool flat = !ires && size >= 8 && std::memcmp(data, "RESOURCE", 8) == 0;
  u32 kind = ires || flat ? ResourceKind_Container : ResourceKind_File;
  ResourceRecord* r = NewRecord(kind, resolved, nameLength, data, size, fileTime, nullptr);
  if (!r) {
    // No record owns the image yet, so FreeRecord cannot unload it.
    FS_Unload(data);
    Full();
  }
  r->owners = 1;
  if (kind == ResourceKind_File) return;
  // Stays Corrupt when Chunk_Validate refuses the image, so that case shares the error path below.
  Parse p = Parse::Corrupt;
  if (ires) {
    if (Chunk_Validate(data, size)) p = ParseIres(r, data, fileTime);
  } else {
    p = ParseFlat(r, data, size, fileTime);
  }
  if (p == Parse::Ok) return;
  // Nothing of a refused container stays registered.
  char path[kFSPathSize];
  std::strcpy(path, resolved);
  FreeRecord(r);
  if (p == Parse::Full) Full();
  Sys_Fatal("Error in resource file: '%s'", path);
}

// Expects an already normalised name. The walk runs from the newest record back, so a later
// registration hides an older one of the same name. Container entries are found too, because
// NewRecord links them into g_all; the string comparison settles hash collisions.
ResourceRecord* FindNormalised(const char* name) {
  if (!g_ready) return nullptr;
  u32 hash = Resource_HashName(name);
  for (ListNode* n = g_all.tailPred; n->prev; n = n->prev) {
    ResourceRecord* r = RecordOfNode(n);
    if (r->hash == hash && std::strcmp(r->name, name) == 0) return r;
  }
  return nullptr;
}

// Plain entries live as long as their container and memory blocks until they are removed, so
// neither takes part in owner counting.
bool Releasable(const ResourceRecord* r) {
  return r->kind == ResourceKind_Container || r->kind == ResourceKind_File || r->kind == ResourceKind_FolderList;
}

// One owner lets go; the last one frees. A folder list never loaded by name has no owner and
// is freed by its first release.
void Release(ResourceRecord* r) {
  if (!Releasable(r)) return;
  if (r->owners > 1) {
    --r->owners;
    return;
  }
  FreeRecord(r);
}

}  // namespace

bool Resource_NormaliseName(char* destination, u32 size, const char* name) {
  if (!destination || size == 0) return false;
  u32 i = 0;
  for (; name[i]; ++i) {
    // Keeps room for the terminator: with size 4, "abc" fits, while "abcd" leaves "abc" and
    // returns false.
    if (i + 1 >= size) {
      destination[i] = 0;
      return false;
    }
    destination[i] = Lower(name[i]);
  }
  destination[i] = 0;
  return true;
}

u32 Resource_HashName(const char* name) {
  u32 h = 1;
  // The i8 cast makes bytes from 0x80 up negative whatever the platform's char is, and the product
  // wraps in 32 bits. For "ab": (1 + 1) * 97 = 194, then (194 + 1) * 98 = 19110, before the
  // modulus.
  for (const char* p = name; *p; ++p) h = (h + 1) * (u32)(i32)(i8)*p;
  return h % kResourceHashModulus;
}

void Resource_Init() {
  if (g_ready) Resource_Shutdown();
  Pool_Create(&g_pool, sizeof(ResourceRecord), kResourceMaxRecords, alignof(ResourceRecord));
  List_Init(&g_all);
  g_ready = true;
}

// Freeing a container also frees its entries further along the list, so the head is read afresh
// instead of keeping a next pointer.
void Resource_FreeAll() {
  if (!g_ready) return;
  while (g_all.head->next) FreeRecord(RecordOfNode(g_all.head));
}

void Resource_Shutdown() {
  if (!g_ready) return;
  Resource_FreeAll();
  Pool_Destroy(&g_pool);
  g_ready = false;
}

// Tries the path's alias resolutions in turn until one is registered; a next index of 0 ends the
// search. outRecord may be null when just the answer matters.
bool Resource_Find(const char* path, ResourceRecord** outRecord) {
  if (outRecord) *outRecord = nullptr;
  if (!g_ready) return false;
  u32 index = 0;
  do {
    char resolved[kFSPathSize];
    u32 next = FS_ResolveAlias(resolved, path, index);
    char name[kFSPathSize];
    Resource_NormaliseName(name, sizeof name, resolved);
    if (ResourceRecord* r = FindNormalised(name)) {
      if (outRecord) *outRecord = r;
      return true;
    }
    index = next;
  } while (index != 0);
  return false;
}

void* Resource_Load(const char* path, u32* outSize) {
  if (!g_ready) Resource_Init();
  ResourceRecord* r;
  if (Resource_Find(path, &r)) {
    // Entries and memory blocks are handed out uncounted, so their pointers hold only while the
    // container or registration does.
    if (Releasable(r)) ++r->owners;
    if (outSize) *outSize = r->size;
    return r->data;
  }
  u32 size = 0;
  auto* data = static_cast<u8*>(FS_Load(path, &size));
  if (!data) Sys_Fatal("Failed to load resource: '%s'", path);
  char resolved[kFSPathSize];
  // The record is named by the path the file system reports, not the one asked for, since
  // Resource_Find compares resolved paths.
  std::strcpy(resolved, FS_GetLastPath());
  Register(resolved, data, size);
  if (outSize) *outSize = size;
  return data;
}

void Resource_Unload(const char* path) {
  ResourceRecord* r;
  if (!Resource_Find(path, &r)) Sys_Fatal("Resource_Unload() : Resource '%s' is not loaded.", path);
  Release(r);
}

// Stops at the oldest record with this address. If that is a plain entry or a memory block,
// Release leaves it in place and the call still succeeds; a null or unknown address is fatal.
void Resource_Flush(const void* data) {
  if (g_ready && data) {
    for (ListNode* n = g_all.head; n->next; n = n->next) {
      ResourceRecord* r = RecordOfNode(n);
      if (r->data != data) continue;
      Release(r);
      return;
    }
  }
  Sys_Fatal("Resource_Flush() : Couldn't locate resource at %p.", data);
}

// Ignores the owner count and the kind: the record goes at once, along with its entries. A path
// that is not registered is no error.
void Resource_Remove(const char* path) {
  ResourceRecord* r;
  if (Resource_Find(path, &r)) FreeRecord(r);
}

// The data is not copied, so it must outlive the record. A name already registered is not refused;
// the new record hides the old one until it is removed.
void Resource_AddMemory(const char* name, u32 size, void* data) {
  if (!g_ready) Resource_Init();
  char normalised[kResourceNameSize];
  if (!Resource_NormaliseName(normalised, sizeof normalised, name)) Sys_Fatal("Resource name too long: '%s'", name);
  if (!NewRecord(ResourceKind_Memory, normalised, std::strlen(normalised), data, size, 0, nullptr)) Full();
}

bool Resource_IsLoaded(const char* path) { return Resource_Find(path, nullptr); }

// Answers by kind, not by count: a folder list with 0 owners also gives true.
bool Resource_HasOwners(const char* path) {
  ResourceRecord* r;
  return Resource_Find(path, &r) && Releasable(r);
}

bool Resource_Exists(const char* path) { return Resource_Find(path, nullptr) || FS_Exists(path); }

i32 Resource_GetFileTime(u64* outTime, const char* path) {
  ResourceRecord* r;
  if (Resource_Find(path, &r)) {
    if (outTime) *outTime = r->fileTime;
    return 0;
  }
  return FS_GetFileTime(outTime, path);
}

int Resource_CompareFileTime(u64 a, u64 b) { return a < b ? -1 : a > b ? 1 : 0; }

void Resource_FindFiles(const char* folder, FSFindCallback callback, void* user) {
  ResourceRecord* r;
  if (!Resource_Find(folder, &r) || r->kind != ResourceKind_FolderList) {
    FS_FindFiles(folder, callback, user);
    return;
  }
  // A copy: the callback may load or release resources.
  const char* text = static_cast<const char*>(r->data);
  std::string list(text, strnlen(text, r->size));
  size_t start = 0;
  // An equal start gives one last pass with an empty name, which is skipped. For "a;b", start goes
  // 0, 2, 4 and the loop ends, as 4 is past the length 3.
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string name = list.substr(start, end - start);
    start = end + 1;
    ResourceRecord* entry;
    // Listed names that are not registered are passed over without a report.
    if (name.empty() || !Resource_Find(name.c_str(), &entry)) continue;
    FSFindEntry e{name.c_str(), entry->size, 0};
    callback(&e, user);
  }
}

u32 Resource_GetCount() { return g_ready ? Pool_UsedCount(&g_pool) : 0; }

void Resource_ForEach(void (*fn)(ResourceRecord* record, void* user), void* user) {
  if (!g_ready) return;
  // The next link is read after fn returns, so fn must not free the record it is given. Records it
  // adds go to the tail and are visited as well.
  for (ListNode* n = g_all.head; n->next; n = n->next) fn(RecordOfNode(n), user);
}
