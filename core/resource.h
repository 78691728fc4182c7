// The resource registry: files loaded whole, kept under their normalised name (lower case,
// '\' turned into '/'), so a second load of the same name returns the same data without
// touching the disk. A ".res" container (a KXFF "IRES" container or a flat "RESOURCE"
// list) registers all its entries at once; an entry's data is served in place from the
// container's image, and entries shadow loose files of the same name until the container
// is unloaded. Lookups try each alternative of the path's alias in order and search from
// the newest record to the oldest.
//
// A container, plain file or folder list counts its owners: every load of its name takes one,
// and a release (by name or by data) frees it only when its last owner lets go, so that two
// modules loading the same file do not pull it from under each other.
//
// A container that fails any check of its sizes, counts, offsets or names is refused with
// "Error in resource file: '%s'" (the file), and nothing of it stays registered.
#pragma once
#include "core/file.h"
#include "core/memory.h"
#include "core/types.h"

constexpr u32 kResourceMaxRecords = 10000;
constexpr u32 kResourceNameSize = 512;
constexpr u32 kResourceHashModulus = 12343;

enum : u32 {
  ResourceKind_Container = 0,
  ResourceKind_Entry = 1,
  ResourceKind_File = 2,
  ResourceKind_Memory = 3,
  ResourceKind_FolderList = 4,
};

struct ResourceRecord {
  ListNode node;            // in the list of all resources (registration order)
  ListNode entryNode;       // in the owning container's entry list
  ResourceRecord* self;     // back from entryNode
  List entries;             // a container's entries
  u32 hash;
  u32 kind;
  u32 size;                 // data length (the file size for a container)
  void* data;
  char name[kResourceNameSize];
  const char* comment;      // the entry's debug comment in the container, or null
  u64 fileTime;             // of the file the record came from; 0 for memory blocks
  u32 owners;               // loads not yet released (containers, plain files, folder lists)
};

void Resource_Init();
void Resource_Shutdown();
void Resource_FreeAll();

// Returns the data of the registered resource or loads and registers the file; a file that
// cannot be loaded is the fatal error "Failed to load resource: '%s'".
void* Resource_Load(const char* path, u32* outSize);
// Gives up one owner of a container, plain file or folder list by name (fatal when not
// registered) and frees it with its last one; entries and memory blocks are left alone.
void Resource_Unload(const char* path);
// The same by data pointer (fatal when no record has that data).
void Resource_Flush(const void* data);
// Frees the record of that name whatever its kind and owners; nothing when there is none.
void Resource_Remove(const char* path);
void Resource_AddMemory(const char* name, u32 size, void* data);

bool Resource_Find(const char* path, ResourceRecord** outRecord);
bool Resource_IsLoaded(const char* path);
// Registered as a container, plain file or folder list: a record whose loads count owners.
bool Resource_HasOwners(const char* path);
bool Resource_Exists(const char* path);  // registered, or the file exists
i32 Resource_GetFileTime(u64* outTime, const char* path);
int Resource_CompareFileTime(u64 a, u64 b);
// For a registered folder list (a PATH entry, named like the folder without a trailing
// '/'): each listed name that is itself registered, as {name, size, 0}; otherwise the
// file layer's listing of the folder.
void Resource_FindFiles(const char* folder, FSFindCallback callback, void* user);

// Normalised copy of a name (lower case, '/' for '\'); false when it does not fit.
bool Resource_NormaliseName(char* destination, u32 size, const char* name);
u32 Resource_HashName(const char* normalisedName);
u32 Resource_GetCount();
// Calls fn for every record from the oldest to the newest (fn must not free records).
void Resource_ForEach(void (*fn)(ResourceRecord* record, void* user), void* user);
