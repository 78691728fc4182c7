#include "core/file.h"

#include <cstring>

#include "core/error.h"

namespace {

struct Device {
  FSDeviceSetupFn mount;
  FSDeviceUnmountFn unmount;
  FSDeviceOpenFn open;
  FSDeviceCloseFn close;
  FSDeviceReadFn read;
  FSDeviceWriteFn write;
  FSDeviceSeekFn seek;
  FSDeviceTellFn tell;
  FSDeviceSizeFn size;
  FSDeviceEofFn eof;
  FSDeviceErrorFn error;
  FSDeviceSyncFn sync;
  FSDeviceFindFilesFn findFiles;
  FSDeviceFileTimeFn fileTime;
  FSDeviceDeleteFn remove;
  u32 id;
  u32 present;
  char name[kFSNameSize];
};

struct Alias {
  char name[kFSNameSize];
  char path[kFSPathSize];
  u32 deviceId;  // 0: free record
};

Device g_devices[kFSMaxDevices + 1];
Alias g_aliases[kFSMaxAliases];
u32 g_deviceCounter = 1;
char g_lastPath[kFSPathSize];
List g_loaded;
bool g_loadedReady = false;

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void CopyBounded(char* destination, u32 size, const char* from, size_t length) {
  if (!destination || size == 0) return;
  if (length > size - 1) length = size - 1;
  std::memmove(destination, from, length);
  destination[length] = 0;
}

void CheckPathLength(const char* path) {
  if (std::strlen(path) >= kFSPathSize)
    Sys_Fatal("Path too long (more than %u characters): \"%s\".", kFSPathSize - 1, path);
}

Device* DeviceOf(u32 id) {
  if (id == 0 || id > kFSMaxDevices) return nullptr;
  return &g_devices[id];
}

Device* DeviceOfFile(const FSFile* file) {
  if (!file) return nullptr;
  Device* d = DeviceOf(file->deviceId);
  return d && d->present ? d : nullptr;
}

// The device a resolved path names (present or not); fatal when there is none or it is gone.
Device* DeviceForResolved(const char* resolved, const char* callerPath) {
  for (u32 id = 1; id <= kFSMaxDevices; ++id) {
    Device& d = g_devices[id];
    if (d.id != 0 && d.name[0] && StartsWith(resolved, d.name)) {
      if (!d.present) Sys_Fatal("Device not present: %s", d.name);
      return &d;
    }
  }
  Sys_Fatal("Illegal device name in path: \"%s\".", callerPath);
}

// Calls f(device, path after the device's colon) for each alternative of the path until f
// returns true; returns whether one did.
template <typename F>
bool ForEachAlternative(const char* path, F&& f) {
  CheckPathLength(path);
  u32 index = 0;
  do {
    char resolved[kFSPathSize];
    u32 next = FS_ResolveAlias(resolved, path, index);
    Device* d = DeviceForResolved(resolved, path);
    if (f(*d, resolved + std::strlen(d->name))) return true;
    index = next;
  } while (index != 0);
  return false;
}

void SetSlot(u32 id, auto Device::*slot, auto fn) {
  if (Device* d = DeviceOf(id)) d->*slot = fn;
}

}  // namespace

// ---- setup and devices ----

void FS_Init() {
  std::memset(g_devices, 0, sizeof g_devices);
  std::memset(g_aliases, 0, sizeof g_aliases);
  g_deviceCounter = 1;
  g_lastPath[0] = 0;
  List_Init(&g_loaded);
  g_loadedReady = true;
}

void FS_Shutdown() {
  if (g_loadedReady) {
    while (ListNode* n = List_RemHead(&g_loaded)) {
      auto* record = reinterpret_cast<FSLoadedFile*>(n);
      Mem_Free(record->data);
      Mem_Free(record);
    }
  }
  std::memset(g_aliases, 0, sizeof g_aliases);
}

u32 FS_AddDevice(const char* name, FSDeviceSetupFn setup) {
  u32 id = setup ? setup(name) : 0;
  if (Device* d = DeviceOf(id)) {
    d->present = 1;
    d->mount = setup;
  }
  return id;
}

void FS_RemoveDevice(u32 id) {
  Device* d = DeviceOf(id);
  if (!d || !d->present) return;
  if (d->unmount) d->unmount(id);
  d->present = 0;
}

u32 FS_AllocDeviceId() {
  if (g_deviceCounter > kFSMaxDevices) Sys_Fatal("Too many file devices (at most %u).", kFSMaxDevices);
  u32 id = g_deviceCounter++;
  Device& d = g_devices[id];
  std::memset(&d, 0, sizeof d);
  d.id = id;
  return id;
}

void FS_SetDeviceMount(u32 id, FSDeviceSetupFn fn) { SetSlot(id, &Device::mount, fn); }
void FS_SetDeviceUnmount(u32 id, FSDeviceUnmountFn fn) { SetSlot(id, &Device::unmount, fn); }
void FS_SetDeviceOpen(u32 id, FSDeviceOpenFn fn) { SetSlot(id, &Device::open, fn); }
void FS_SetDeviceClose(u32 id, FSDeviceCloseFn fn) { SetSlot(id, &Device::close, fn); }
void FS_SetDeviceRead(u32 id, FSDeviceReadFn fn) { SetSlot(id, &Device::read, fn); }
void FS_SetDeviceWrite(u32 id, FSDeviceWriteFn fn) { SetSlot(id, &Device::write, fn); }
void FS_SetDeviceSeek(u32 id, FSDeviceSeekFn fn) { SetSlot(id, &Device::seek, fn); }
void FS_SetDeviceTell(u32 id, FSDeviceTellFn fn) { SetSlot(id, &Device::tell, fn); }
void FS_SetDeviceSize(u32 id, FSDeviceSizeFn fn) { SetSlot(id, &Device::size, fn); }
void FS_SetDeviceEof(u32 id, FSDeviceEofFn fn) { SetSlot(id, &Device::eof, fn); }
void FS_SetDeviceError(u32 id, FSDeviceErrorFn fn) { SetSlot(id, &Device::error, fn); }
void FS_SetDeviceSync(u32 id, FSDeviceSyncFn fn) { SetSlot(id, &Device::sync, fn); }
void FS_SetDeviceFindFiles(u32 id, FSDeviceFindFilesFn fn) { SetSlot(id, &Device::findFiles, fn); }
void FS_SetDeviceFileTime(u32 id, FSDeviceFileTimeFn fn) { SetSlot(id, &Device::fileTime, fn); }
void FS_SetDeviceDelete(u32 id, FSDeviceDeleteFn fn) { SetSlot(id, &Device::remove, fn); }

void FS_SetDeviceName(u32 id, const char* name) {
  Device* d = DeviceOf(id);
  if (!d) return;
  if (std::strlen(name) >= kFSNameSize) Sys_Fatal("Device name too long: %s", name);
  std::strcpy(d->name, name);
}

u32 FS_FindDevice(const char* path) {
  for (u32 id = 1; id <= kFSMaxDevices; ++id) {
    const Device& d = g_devices[id];
    if (d.present && d.name[0] && StartsWith(path, d.name)) return id;
  }
  return 0;
}

const char* FS_GetDeviceName(u32 id) {
  Device* d = DeviceOf(id);
  return d ? d->name : "";
}

// ---- aliases ----

void FS_SetAlias(const char* name, const char* path) {
  u32 device = FS_FindDevice(path);
  if (device == 0) return;
  if (std::strlen(name) >= kFSNameSize) Sys_Fatal("Alias name too long: %s", name);
  if (std::strlen(path) >= kFSPathSize) Sys_Fatal("Alias path too long: %s", path);
  FS_RemoveAlias(name);
  for (Alias& a : g_aliases) {
    if (a.deviceId != 0) continue;
    std::strcpy(a.name, name);
    std::strcpy(a.path, path);
    a.deviceId = device;
    return;
  }
}

void FS_RemoveAlias(const char* name) {
  for (Alias& a : g_aliases)
    if (a.deviceId != 0 && std::strcmp(a.name, name) == 0) {
      std::memset(&a, 0, sizeof a);
      return;
    }
}

void FS_ClearAliases() { std::memset(g_aliases, 0, sizeof g_aliases); }

u32 FS_ResolveAlias(char* destination, const char* path, u32 index) {
  const Alias* alias = nullptr;
  for (const Alias& a : g_aliases)
    if (a.deviceId != 0 && StartsWith(path, a.name)) {
      alias = &a;
      break;
    }
  char out[kFSPathSize];
  u32 next = 0;
  if (!alias) {
    CheckPathLength(path);
    std::strcpy(out, path);
  } else {
    const char* alternative = alias->path;
    for (u32 i = 0; i < index; ++i) {
      const char* semicolon = std::strchr(alternative, ';');
      if (!semicolon) Sys_Fatal("Error in alias path: %s", alias->path);
      alternative = semicolon + 1;
    }
    const char* end = std::strchr(alternative, ';');
    size_t altLength = end ? (size_t)(end - alternative) : std::strlen(alternative);
    if (end) next = index + 1;
    const char* rest = path + std::strlen(alias->name);
    size_t restLength = std::strlen(rest);
    if (altLength + restLength >= kFSPathSize)
      Sys_Fatal("Path too long (more than %u characters): \"%.*s%s\".", kFSPathSize - 1, (int)altLength,
                alternative, rest);
    std::memcpy(out, alternative, altLength);
    std::memcpy(out + altLength, rest, restLength + 1);
  }
  std::strcpy(g_lastPath, out);
  if (destination) std::strcpy(destination, out);
  return next;
}

const char* FS_GetLastPath() { return g_lastPath; }

// ---- files ----

u32 FS_ParseMode(const char* mode) {
  if (!mode) return FSMode_None;
  if (std::strcmp(mode, "r") == 0) return FSMode_Read;
  if (std::strcmp(mode, "w") == 0) return FSMode_Write;
  if (std::strcmp(mode, "r+") == 0) return FSMode_Update;
  if (std::strcmp(mode, "w+") == 0) return FSMode_ReadWrite;
  return FSMode_None;
}

FSFile* FS_Open(const char* path, const char* mode) {
  u32 m = FS_ParseMode(mode);
  FSFile* result = nullptr;
  ForEachAlternative(path, [&](Device& d, const char* rest) {
    if (!d.open) return false;
    FSFile* f = d.open(d.id, rest, m);
    if (!f) return false;
    f->deviceId = d.id;
    std::strcpy(f->path, path);
    result = f;
    return true;
  });
  return result;
}

void FS_Close(FSFile* file) {
  if (Device* d = DeviceOfFile(file); d && d->close) d->close(d->id, file);
}

u32 FS_Read(FSFile* file, void* buffer, u32 count) {
  Device* d = DeviceOfFile(file);
  return d && d->read ? d->read(d->id, file, buffer, count) : 0;
}

u32 FS_Write(FSFile* file, const void* buffer, u32 count) {
  Device* d = DeviceOfFile(file);
  return d && d->write ? d->write(d->id, file, buffer, count) : 0;
}

i32 FS_Seek(FSFile* file, i64 offset, i32 whence) {
  Device* d = DeviceOfFile(file);
  return d && d->seek ? d->seek(d->id, file, offset, whence) : -1;
}

i64 FS_Tell(FSFile* file) {
  Device* d = DeviceOfFile(file);
  return d && d->tell ? d->tell(d->id, file) : -1;
}

u32 FS_Size(FSFile* file) {
  Device* d = DeviceOfFile(file);
  return d && d->size ? d->size(d->id, file) : 0;
}

bool FS_Eof(FSFile* file) {
  Device* d = DeviceOfFile(file);
  return d && d->eof ? d->eof(d->id, file) : true;
}

bool FS_GetError(FSFile* file) {
  Device* d = DeviceOfFile(file);
  return d && d->error ? d->error(d->id, file) : true;
}

i32 FS_Sync(FSFile* file) { return FS_SyncWith(file, 0); }

i32 FS_SyncWith(FSFile* file, u32 value) {
  Device* d = DeviceOfFile(file);
  return d && d->sync ? d->sync(d->id, file, value) : 0;
}

void* FS_Load(const char* path, u32* outSize) {
  FSFile* file = FS_Open(path, "r");
  if (!file) return nullptr;
  u32 size = FS_Size(file);
  auto* data = static_cast<u8*>(Mem_Alloc((size_t)size + 1, 64));
  data[size] = 0;
  size_t pathLength = std::strlen(path);
  auto* record = static_cast<FSLoadedFile*>(Mem_Alloc(sizeof(FSLoadedFile) + pathLength + 1, alignof(FSLoadedFile)));
  char* name = reinterpret_cast<char*>(record + 1);
  std::memcpy(name, path, pathLength + 1);
  record->name = name;
  record->deviceId = file->deviceId;
  record->size = size;
  record->data = data;
  if (!g_loadedReady) {
    List_Init(&g_loaded);
    g_loadedReady = true;
  }
  List_AddTail(&g_loaded, &record->node);

  u32 got = FS_Read(file, data, size);
  FS_Sync(file);
  if (got == size && !FS_GetError(file)) {
    if (outSize) *outSize = size;
    FS_Close(file);
    return data;
  }
  List_Remove(&record->node);
  Mem_Free(record);
  Mem_Free(data);
  FS_Close(file);
  if (outSize) *outSize = 0;
  return nullptr;
}

FSLoadedFile* FS_FindLoadedFile(const void* data) {
  if (!g_loadedReady || !data) return nullptr;
  for (ListNode* n = g_loaded.head; n->next; n = n->next) {
    auto* record = reinterpret_cast<FSLoadedFile*>(n);
    if (record->data == data) return record;
  }
  return nullptr;
}

void FS_Unload(void* data) {
  FSLoadedFile* record = FS_FindLoadedFile(data);
  if (!record) Sys_Fatal("No files loaded at address: %p", data);
  Mem_Free(record->data);
  List_Remove(&record->node);
  Mem_Free(record);
}

bool FS_Exists(const char* path) {
  FSFile* f = FS_Open(path, "r");
  if (!f) return false;
  FS_Close(f);
  return true;
}

void FS_FindFiles(const char* folder, FSFindCallback callback, void* user) {
  ForEachAlternative(folder, [&](Device& d, const char* rest) {
    if (d.findFiles) d.findFiles(d.id, rest, callback, user);
    return false;
  });
}

i32 FS_GetFileTime(u64* outTime, const char* path) {
  u64 time = 0;
  bool found = ForEachAlternative(path, [&](Device& d, const char* rest) {
    time = 0;
    return d.fileTime && d.fileTime(d.id, &time, rest) == 0;
  });
  if (outTime) *outTime = found ? time : 0;
  return found ? 0 : -1;
}

void FS_Delete(const char* path) {
  ForEachAlternative(path, [&](Device& d, const char* rest) {
    if (d.remove) d.remove(d.id, rest);
    return false;
  });
}

// ---- path helpers ----

const char* FS_GetPathAfterDevice(char* destination, u32 size, const char* path) {
  const char* colon = std::strchr(path, ':');
  const char* after = colon ? colon + 1 : path;
  CopyBounded(destination, size, after, std::strlen(after));
  return after;
}

const char* FS_SkipDevice(const char* path) { return FS_GetPathAfterDevice(nullptr, 0, path); }

const char* FS_GetExtension(char* destination, u32 size, const char* path) {
  const char* dot = path[0] ? std::strrchr(path + 1, '.') : nullptr;
  const char* result = dot ? dot : path;
  CopyBounded(destination, size, result, std::strlen(result));
  return result;
}

char* FS_GetDirectory(char* destination, u32 size, const char* path) {
  if (!destination || size == 0) return destination;
  size_t cut = 0;
  bool found = false;
  for (size_t i = 0; i < size && path[i]; ++i)
    if (path[i] == '/' || path[i] == '\\') {
      cut = i;
      found = true;
    }
  CopyBounded(destination, size, path, found ? cut : 0);
  return destination;
}

char* FS_StripExtension(char* destination, u32 size, const char* path) {
  size_t length = std::strlen(path);
  const char* dot = std::strrchr(path, '.');
  if (dot) {
    for (const char* p = dot + 1; *p; ++p)
      if (*p == '/' || *p == '\\' || *p == ':') {
        dot = nullptr;
        break;
      }
  }
  if (dot) length = (size_t)(dot - path);
  CopyBounded(destination, size, path, length);
  return destination;
}
