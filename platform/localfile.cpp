/*
 * Serves file-device calls from host stdio streams held in a fixed table, where the address of a
 * record's head is the handle the caller keeps. An open maps the path, takes a free record and
 * attaches a stream; later calls find the record by that address and note the last direction and
 * any short transfer. Closing a record that wrote to a temporary file either renames it over the
 * target or deletes it. LocalDevice_SetMethods installs the functions under a new device id and
 * clears out records left open. The table has no lock, so calls on it must not overlap.
 */
#include "platform/localfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/error.h"

namespace {

struct LocalFile {
  FSFile head;  // device id and caller's path, written by the file layer
  FILE* stream;
  // Set by any read or write that moved fewer bytes than asked, including a read that ran into the
  // end, and kept until the record is opened again.
  u32 shortTransfer;
  u32 status;  // never set
  u32 mode;
  u32 inUse;
  // Writes go to `temp` and replace `target` on a clean close.
  std::string target;
  // Empty for files opened for reading or update; CloseRecord tells the two kinds of close apart
  // by this.
  std::string temp;
  bool writeFailed;
  int lastOp;  // 0 none, 1 read, 2 write: a stream must be repositioned between the two
};

LocalFile g_files[kLocalMaxOpenFiles];
u32 g_id = 0;

// Seconds between 1601-01-01 and 1970-01-01, in 100 ns units.
constexpr u64 kFileTimeUnixEpoch = 116444736000000000ull;

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Ends a record and settles the fate of its temporary file. Unused records are ignored, so the
// whole table can be passed through it.
void CloseRecord(LocalFile& f) {
  if (!f.inUse) return;
  f.inUse = 0;
  FILE* stream = f.stream;
  f.stream = nullptr;
  // Read and update streams work on the file itself, so there is nothing to rename or undo.
  if (f.temp.empty()) {
    if (stream) std::fclose(stream);
    return;
  }
  bool ok = !f.writeFailed;
  if (stream) {
    // Buffered bytes can fail as late as the flush or the close, so both results count before the
    // rename is allowed.
    if (std::fflush(stream) != 0 || std::ferror(stream)) ok = false;
    if (std::fclose(stream) != 0) ok = false;
  }
  // The rename comes after the close, when all bytes have been handed to the host. Both names lie
  // in one folder, so the old file is replaced in a single step.
  if (ok && std::rename(f.temp.c_str(), f.target.c_str()) != 0) ok = false;
  if (!ok) unlink(f.temp.c_str());
  // A later open for reading does not touch these names; a leftover one would make that record's
  // close rename or delete a file.
  f.temp.clear();
  f.target.clear();
}

// Opens a hidden temporary file in the target's folder with the permissions the target has
// (or would get when created).
FILE* OpenTemp(LocalFile& f, const std::string& target, const char* streamMode) {
  size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.empty()) return nullptr;
  // For "data/save.bin" the pattern is "data/.save.bin.XXXXXX". The leading dot also keeps the
  // file out of LocalFindFiles.
  std::string pattern = folder + "." + base + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  // mkstemp writes the chosen name back into its argument, hence the writable, null-terminated
  // copy.
  int fd = mkstemp(name.data());
  if (fd < 0) return nullptr;
  struct stat st;
  mode_t permissions;
  if (stat(target.c_str(), &st) == 0) {
    permissions = st.st_mode & 07777;
  } else {
    // The umask can be read only by setting it, so it is put back at once. A mask of 022 gives
    // permissions 0644.
    mode_t mask = umask(0);
    umask(mask);
    permissions = 0666 & ~mask;
  }
  // mkstemp creates the file for its owner alone; without this the replaced target would lose its
  // permissions.
  fchmod(fd, permissions);
  FILE* stream = fdopen(fd, streamMode);
  if (!stream) {
    close(fd);
    unlink(name.data());
    return nullptr;
  }
  // The names are stored only on success, so a failed open leaves the record without a temporary
  // file.
  f.temp = name.data();
  f.target = target;
  return stream;
}

// Compares addresses without reading through the pointer, so a foreign pointer gives null, as does
// the head of a closed record.
LocalFile* Record(FSFile* file) {
  for (LocalFile& f : g_files)
    if (&f.head == file) return f.inUse ? &f : nullptr;
  return nullptr;
}

FSFile* LocalOpen(u32, const char* path, u32 mode) {
  if (mode < FSMode_Read || mode > FSMode_ReadWrite) Sys_Fatal("Illegal openmode (%X) for file %s.", mode, path);
  LocalFile* f = nullptr;
  for (LocalFile& r : g_files)
    if (!r.inUse) {
      f = &r;
      break;
    }
  if (!f) return nullptr;
  std::string host = LocalDevice_MapPath(path);
  // On Linux fopen can open a folder for reading, so folders are turned away here.
  if (host.empty() || IsDirectory(host)) return nullptr;
  FILE* stream = nullptr;
  switch (mode) {
    case FSMode_Read: stream = std::fopen(host.c_str(), "rb"); break;
    // Update needs an existing file and changes it in place; only the two write modes go through
    // OpenTemp.
    case FSMode_Update: stream = std::fopen(host.c_str(), "r+b"); break;
    case FSMode_Write: stream = OpenTemp(*f, host, "wb"); break;
    case FSMode_ReadWrite: stream = OpenTemp(*f, host, "w+b"); break;
  }
  if (!stream) return nullptr;
  f->stream = stream;
  f->mode = mode;
  f->shortTransfer = 0;
  f->status = 0;
  f->writeFailed = false;
  f->lastOp = 0;
  // Set last, so every failed open above leaves the record free.
  f->inUse = 1;
  return &f->head;
}

void LocalClose(u32, FSFile* file) {
  if (LocalFile* f = Record(file)) CloseRecord(*f);
}

// A C stream open both ways needs a reposition between reading and writing. Reading 4 bytes and
// then writing seeks by 0 first; the first transfer after an open or a seek needs none.
void SwitchDirection(LocalFile& f, int op) {
  if (f.lastOp != 0 && f.lastOp != op) std::fseek(f.stream, 0, SEEK_CUR);
  f.lastOp = op;
}

u32 LocalRead(u32, FSFile* file, void* buffer, u32 count) {
  LocalFile* f = Record(file);
  if (!f) return 0;
  SwitchDirection(*f, 1);
  size_t got = count ? std::fread(buffer, 1, count, f->stream) : 0;
  // Asking for 10 bytes with 4 left returns 4 and sets the flag; a count of 0 leaves it alone.
  if (got < count) f->shortTransfer = 1;
  return (u32)got;
}

u32 LocalWrite(u32, FSFile* file, const void* buffer, u32 count) {
  LocalFile* f = Record(file);
  if (!f) return 0;
  SwitchDirection(*f, 2);
  size_t put = count ? std::fwrite(buffer, 1, count, f->stream) : 0;
  if (put < count) {
    f->shortTransfer = 1;
    // CloseRecord reads this and keeps the old target.
    f->writeFailed = true;
  }
  return (u32)put;
}

i32 LocalSeek(u32, FSFile* file, i64 offset, i32 whence) {
  LocalFile* f = Record(file);
  if (!f) return -1;
  int origin = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : -1;
  if (origin < 0) return -1;
  // The seek itself is the reposition SwitchDirection would otherwise make.
  f->lastOp = 0;
  return fseeko(f->stream, (off_t)offset, origin) == 0 ? 0 : -1;
}

i64 LocalTell(u32, FSFile* file) {
  LocalFile* f = Record(file);
  return f ? (i64)ftello(f->stream) : -1;
}

// Measures by seeking to the end and back, so bytes still in the stream's buffer are counted and
// the position is kept.
u32 LocalSize(u32, FSFile* file) {
  LocalFile* f = Record(file);
  if (!f) return 0;
  off_t position = ftello(f->stream);
  fseeko(f->stream, 0, SEEK_END);
  off_t size = ftello(f->stream);
  fseeko(f->stream, position, SEEK_SET);
  f->lastOp = 0;
  return size < 0 ? 0 : (u32)size;
}

// Compares position with size instead of waiting for a read to fail, so it is true exactly at the
// end and at once for an empty file.
bool LocalEof(u32 id, FSFile* file) {
  LocalFile* f = Record(file);
  if (!f) return true;
  return LocalTell(id, file) >= (i64)LocalSize(id, file);
}

bool LocalError(u32, FSFile* file) {
  LocalFile* f = Record(file);
  if (!f) return true;
  // Buffered bytes that the host refuses count as a short write too, so a writer that
  // checks the flag before closing learns of every failure.
  if (f->lastOp == 2 && std::fflush(f->stream) != 0) {
    f->shortTransfer = 1;
    f->writeFailed = true;
  }
  // A short read at the end of the file also answers true, so callers must ask for the end
  // separately.
  return f->shortTransfer != 0;
}

i32 LocalSync(u32, FSFile*, u32) { return 0; }

void LocalFindFiles(u32 id, const char* folder, FSFindCallback callback, void* user) {
  std::string host = LocalDevice_MapPath(folder);
  if (host.empty()) host.push_back('.');
  DIR* dir = opendir(host.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  // The folder is read completely and closed before the first callback, so a callback that creates
  // or deletes files does not disturb the listing.
  closedir(dir);
  // Listing order is the host's; sort so that every caller sees the same order.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    int c = strcasecmp(a.c_str(), b.c_str());
    // Names equal but for case fall back to byte order: "A.txt" comes before "a.txt".
    return c != 0 ? c < 0 : a < b;
  });
  size_t folderLength = std::strlen(folder);
  bool addSlash = folderLength > 0 && folder[folderLength - 1] != '/' && folder[folderLength - 1] != '\\';
  // Reported names keep the caller's spelling of the folder, while stat uses the mapped one. A
  // folder "data" gains a slash, "data/" and an empty folder do not.
  std::string prefix = std::string(FS_GetDeviceName(id)) + folder + (addSlash ? "/" : "");
  std::string hostPrefix = host + (host.back() == '/' ? "" : "/");
  for (const std::string& name : names) {
    struct stat st;
    // An entry that vanished since the listing, or a link to nothing, is left out.
    if (stat((hostPrefix + name).c_str(), &st) != 0) continue;
    std::string full = prefix + name;
    // The entry points into `full`, so the name is valid only during the callback.
    FSFindEntry entry{full.c_str(), (u32)(u64)st.st_size, (u8)(S_ISDIR(st.st_mode) ? 1 : 0)};
    callback(&entry, user);
  }
}

// Gives the modification time in 100 ns units since 1601: one second past the start of 1970 gives
// 116444736010000000. On failure the output is 0.
i32 LocalFileTime(u32, u64* outTime, const char* path) {
  *outTime = 0;
  std::string host = LocalDevice_MapPath(path);
  struct stat st;
  if (host.empty() || stat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  *outTime = (u64)st.st_mtim.tv_sec * 10000000ull + (u64)st.st_mtim.tv_nsec / 100 + kFileTimeUnixEpoch;
  return 0;
}

i32 LocalDelete(u32, const char* path) {
  std::string host = LocalDevice_MapPath(path);
  if (host.empty() || IsDirectory(host)) return -1;
  return unlink(host.c_str()) == 0 ? 0 : -1;
}

void LocalUnmount(u32) {}

// The entry of `folder` whose name equals `name` ignoring case; exact matches were tried by
// the caller. The smallest such name wins, so the choice does not depend on listing order.
bool FindFolded(const std::string& folder, const std::string& name, std::string* match) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return false;
  bool found = false;
  while (dirent* e = readdir(dir)) {
    if (strcasecmp(e->d_name, name.c_str()) != 0) continue;
    // `found` guards the first comparison, when `match` holds nothing of this search. "DATA" wins
    // over "Data", and that over "data".
    if (!found || std::strcmp(e->d_name, match->c_str()) < 0) *match = e->d_name;
    found = true;
  }
  closedir(dir);
  return found;
}

}  // namespace

// A path that exists as spelled is returned after the slash change; otherwise it is rebuilt
// element by element. With "data/maps" on disk, "Data\Maps\new.txt" becomes "data/maps/new.txt",
// so a new file lands in the existing folder.
std::string LocalDevice_MapPath(const char* path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  struct stat st;
  if (p.empty() || stat(p.c_str(), &st) == 0) return p;

  std::string result;
  size_t i = 0;
  if (p[0] == '/') {
    result = "/";
    i = 1;
  }
  bool missing = false;  // once an element is missing nothing below it can exist
  while (i <= p.size()) {
    size_t slash = p.find('/', i);
    if (slash == std::string::npos) slash = p.size();
    std::string element = p.substr(i, slash - i);
    i = slash + 1;
    if (element.empty()) continue;
    std::string joined = result.empty() || result.back() == '/' ? result + element : result + "/" + element;
    // lstat accepts a link whose target is gone as an existing name. Once an element is missing,
    // the rest is appended as spelled.
    if (!missing && element != "." && element != ".." && lstat(joined.c_str(), &st) != 0) {
      std::string match;
      if (FindFolded(result, element, &match))
        joined = result.empty() || result.back() == '/' ? result + match : result + "/" + match;
      else
        missing = true;
    }
    result = joined;
  }
  // The loop drops empty elements, so a closing slash has to be put back.
  if (p.back() == '/' && !result.empty() && result.back() != '/') result += '/';
  return result;
}

u32 LocalDevice_SetMethods(const char* name) {
  u32 id = FS_AllocDeviceId();
  FS_SetDeviceMount(id, LocalDevice_SetMethods);
  FS_SetDeviceUnmount(id, LocalUnmount);
  FS_SetDeviceOpen(id, LocalOpen);
  FS_SetDeviceClose(id, LocalClose);
  FS_SetDeviceRead(id, LocalRead);
  FS_SetDeviceWrite(id, LocalWrite);
  FS_SetDeviceSeek(id, LocalSeek);
  FS_SetDeviceTell(id, LocalTell);
  FS_SetDeviceSize(id, LocalSize);
  FS_SetDeviceEof(id, LocalEof);
  FS_SetDeviceError(id, LocalError);
  FS_SetDeviceSync(id, LocalSync);
  FS_SetDeviceFindFiles(id, LocalFindFiles);
  FS_SetDeviceFileTime(id, LocalFileTime);
  FS_SetDeviceDelete(id, LocalDelete);
  FS_SetDeviceName(id, name);
  // A record still open from an earlier start is closed rather than leaked; a write that
  // was never closed is unfinished, so it is dropped and the old file stays.
  for (LocalFile& f : g_files) {
    // Free records get the flag too, which does no harm because LocalOpen resets it.
    f.writeFailed = true;
    CloseRecord(f);
  }
  g_id = id;
  return id;
}

void LocalDevice_Register() { FS_AddDevice("LOCAL:", LocalDevice_SetMethods); }

void LocalDevice_Unregister() {
  // An id of 0 means no device, so a second call does nothing.
  if (g_id != 0) FS_RemoveDevice(g_id);
  g_id = 0;
}

u32 LocalDevice_GetId() { return g_id; }
