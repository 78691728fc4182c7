// The file layer: every file is named by a path that starts with a device or alias name
// ending in a colon ("LOCAL:config.qsc", "MISSION:objects.qsc"). "LOCAL:" is the working
// directory. An alias stands for one or more device folders separated by ';' and an open
// through it tries them in order. Content may spell paths with '\' and in any letter case;
// the local device maps them onto the real names.
//
// Open modes are exact strings: "r" (read), "w" (write: create or empty), "r+" (read and
// write an existing file, keeping its contents), "w+" (read and write a new or emptied
// file). Anything else (including "rb") reaches the device as mode 0 and is fatal there.
//
// A path (as given, and after alias resolution) holds at most 127 characters; a longer one
// is a fatal error naming it. A file that does not exist is never an error: open and load
// return null, exists false, file time -1.
#pragma once
#include "core/memory.h"
#include "core/types.h"

constexpr u32 kFSPathSize = 128;       // path buffers, terminator included
constexpr u32 kFSNameSize = 16;        // device and alias names, colon and terminator included
constexpr u32 kFSMaxDevices = 4;       // ids 1..4; 0 means none
constexpr u32 kFSMaxAliases = 32;

enum : u32 {
  FSMode_None = 0,
  FSMode_Read = 1,       // "r"
  FSMode_Write = 2,      // "w"
  FSMode_Update = 3,     // "r+": existing file, read and write, not emptied
  FSMode_ReadWrite = 4,  // "w+": created or emptied, read and write
};

// The head of every device's open-file record; a handle points at it.
struct FSFile {
  u32 deviceId;
  char path[kFSPathSize];  // the path as the caller gave it, for messages
};

// One entry of a folder listing: path is the full path including the device name.
struct FSFindEntry {
  const char* path;
  u32 size;  // low 32 bits of the file size
  u8 isFolder;
};
using FSFindCallback = void (*)(const FSFindEntry* entry, void* user);

// Device operations; each gets the device id first. Paths are the part after the colon.
using FSDeviceSetupFn = u32 (*)(const char* name);  // the mount slot: registers, returns the id
using FSDeviceUnmountFn = void (*)(u32 id);
using FSDeviceOpenFn = FSFile* (*)(u32 id, const char* path, u32 mode);
using FSDeviceCloseFn = void (*)(u32 id, FSFile* file);
using FSDeviceReadFn = u32 (*)(u32 id, FSFile* file, void* buffer, u32 count);
using FSDeviceWriteFn = u32 (*)(u32 id, FSFile* file, const void* buffer, u32 count);
using FSDeviceSeekFn = i32 (*)(u32 id, FSFile* file, i64 offset, i32 whence);
using FSDeviceTellFn = i64 (*)(u32 id, FSFile* file);
using FSDeviceSizeFn = u32 (*)(u32 id, FSFile* file);
using FSDeviceEofFn = bool (*)(u32 id, FSFile* file);
using FSDeviceErrorFn = bool (*)(u32 id, FSFile* file);
using FSDeviceSyncFn = i32 (*)(u32 id, FSFile* file, u32 value);
using FSDeviceFindFilesFn = void (*)(u32 id, const char* folder, FSFindCallback callback, void* user);
using FSDeviceFileTimeFn = i32 (*)(u32 id, u64* outTime, const char* path);
using FSDeviceDeleteFn = i32 (*)(u32 id, const char* path);

// A file loaded whole by FS_Load.
struct FSLoadedFile {
  ListNode node;
  const char* name;  // points at the path characters stored behind the record
  u32 deviceId;
  u32 size;
  void* data;
};

// ---- setup and devices ----
// Starts with no device: the platform's start registers "LOCAL:" (LocalDevice_Register) right
// after this, and its stop removes it before FS_Shutdown.
void FS_Init();
void FS_Shutdown();

u32 FS_AddDevice(const char* name, FSDeviceSetupFn setup);
void FS_RemoveDevice(u32 id);
u32 FS_AllocDeviceId();
void FS_SetDeviceMount(u32 id, FSDeviceSetupFn fn);
void FS_SetDeviceUnmount(u32 id, FSDeviceUnmountFn fn);
void FS_SetDeviceOpen(u32 id, FSDeviceOpenFn fn);
void FS_SetDeviceClose(u32 id, FSDeviceCloseFn fn);
void FS_SetDeviceRead(u32 id, FSDeviceReadFn fn);
void FS_SetDeviceWrite(u32 id, FSDeviceWriteFn fn);
void FS_SetDeviceSeek(u32 id, FSDeviceSeekFn fn);
void FS_SetDeviceTell(u32 id, FSDeviceTellFn fn);
void FS_SetDeviceSize(u32 id, FSDeviceSizeFn fn);
void FS_SetDeviceEof(u32 id, FSDeviceEofFn fn);
void FS_SetDeviceError(u32 id, FSDeviceErrorFn fn);
void FS_SetDeviceSync(u32 id, FSDeviceSyncFn fn);
void FS_SetDeviceFindFiles(u32 id, FSDeviceFindFilesFn fn);
void FS_SetDeviceFileTime(u32 id, FSDeviceFileTimeFn fn);
void FS_SetDeviceDelete(u32 id, FSDeviceDeleteFn fn);
void FS_SetDeviceName(u32 id, const char* name);
// The first present device whose name is a prefix of the path (case-sensitive), or 0.
u32 FS_FindDevice(const char* path);
const char* FS_GetDeviceName(u32 id);  // "" for an unknown id

// ---- aliases ----
// Defines or replaces an alias ("MISSION:", "LOCAL:missions/m1/;LOCAL:common/"). Ignored when
// the path does not start with a known device or all 32 records are used.
void FS_SetAlias(const char* name, const char* path);
void FS_RemoveAlias(const char* name);
void FS_ClearAliases();
// Writes alternative `index` of the path's alias (or the path itself) into destination
// (kFSPathSize bytes) and into the last-path buffer; returns the next index, 0 when none.
u32 FS_ResolveAlias(char* destination, const char* path, u32 index);
const char* FS_GetLastPath();

// ---- files ----
u32 FS_ParseMode(const char* mode);
FSFile* FS_Open(const char* path, const char* mode);
void FS_Close(FSFile* file);
u32 FS_Read(FSFile* file, void* buffer, u32 count);
u32 FS_Write(FSFile* file, const void* buffer, u32 count);
i32 FS_Seek(FSFile* file, i64 offset, i32 whence);  // whence 0 start, 1 current, 2 end; 0 = ok
i64 FS_Tell(FSFile* file);
u32 FS_Size(FSFile* file);
bool FS_Eof(FSFile* file);
bool FS_GetError(FSFile* file);  // a read or write moved fewer bytes than asked
i32 FS_Sync(FSFile* file);
i32 FS_SyncWith(FSFile* file, u32 value);

// Loads the whole file into a new heap block (one zero byte stays behind the data, so text
// can be scanned as a C string); null when it cannot be read. Release with FS_Unload.
void* FS_Load(const char* path, u32* outSize);
void FS_Unload(void* data);
FSLoadedFile* FS_FindLoadedFile(const void* data);

bool FS_Exists(const char* path);
// Lists the folder in every alternative of the path; names starting with '.' are skipped.
void FS_FindFiles(const char* folder, FSFindCallback callback, void* user);
// 0 and the last-write time (100 ns units since 1601) of the first alternative that has the
// file; -1 when none has it (outTime is then 0).
i32 FS_GetFileTime(u64* outTime, const char* path);
// Deletes the file in every alternative of the path.
void FS_Delete(const char* path);

// ---- path helpers (pure string functions; destinations are always terminated) ----
const char* FS_GetPathAfterDevice(char* destination, u32 size, const char* path);
const char* FS_SkipDevice(const char* path);
const char* FS_GetExtension(char* destination, u32 size, const char* path);
char* FS_GetDirectory(char* destination, u32 size, const char* path);
char* FS_StripExtension(char* destination, u32 size, const char* path);
