/*
 * Checks the FS_ file layer on real files: aliases with fallback folders, name matching, open
 * modes, writes that replace a file only on close, the registry of loaded files, the device table
 * and the path string helpers. The tests put files in the current folder, which is the root of
 * LOCAL:, and act on them through device or alias paths. They then look twice: through the layer,
 * and on the host's disk, where leftovers the layer would hide still show. Misuse ends in a fatal
 * error, whose text CatchFatal hands back for comparison.
 */
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "platform/localfile.h"
#include "tests/core/files/files_fixture.h"

namespace {

// What one listing reported, as three parallel vectors: index i in each is the same entry, in the
// order the callback got them.
struct Listing {
  std::vector<std::string> paths;
  std::vector<u32> sizes;
  std::vector<int> folders;
};

// The callback for FS_FindFiles; `user` is the Listing that ListFolder passes. The path is copied
// into a string, so the result doesn't lean on the entry outliving the call.
void Collect(const FSFindEntry* e, void* user) {
  auto* l = static_cast<Listing*>(user);
  l->paths.emplace_back(e->path);
  l->sizes.push_back(e->size);
  l->folders.push_back(e->isFolder);
}

Listing ListFolder(const char* folder) {
  Listing l;
  FS_FindFiles(folder, Collect, &l);
  return l;
}

// Every name in a host folder, hidden ones included.
std::set<std::string> HostNames(const std::string& folder) {
  // ListFolder skips dot names, so a stray temporary is looked for here. A set makes the host's
  // own order of entries irrelevant, and a folder that can't be opened gives an empty set.
  std::set<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

}  // namespace

TEST_F(FilesTest, AliasFallsBackAcrossAlternativesInOrder) {
  Put("m1/a.txt", "from m1");
  Put("common/a.txt", "from common");
  Put("common/b.txt", "only common");
  FS_SetAlias("MISSION:", "LOCAL:m1/;LOCAL:common/");

  FSFile* f = FS_Open("MISSION:a.txt", "r");
  ASSERT_NE(f, nullptr);
  // The record keeps the path as the caller wrote it, not the alternative it resolved to.
  EXPECT_STREQ(f->path, "MISSION:a.txt");
  FS_Close(f);
  EXPECT_EQ(ReadAll("MISSION:a.txt"), "from m1");
  EXPECT_EQ(ReadAll("MISSION:b.txt"), "only common");
  // This must follow the read of b.txt directly, as a later open could change the last path. It
  // names the alternative that had the file.
  EXPECT_STREQ(FS_GetLastPath(), "LOCAL:common/b.txt");
  EXPECT_EQ(ReadAll("MISSION:c.txt"), "<null>");
  EXPECT_FALSE(FS_Exists("MISSION:c.txt"));

  char resolved[kFSPathSize];
  // The result tells whether another alternative follows: 1 for index 0 of two, 0 for the last
  // one, and 0 for a path with no alias, which is copied unchanged.
  EXPECT_EQ(FS_ResolveAlias(resolved, "MISSION:x/y", 0), 1u);
  EXPECT_STREQ(resolved, "LOCAL:m1/x/y");
  EXPECT_EQ(FS_ResolveAlias(resolved, "MISSION:x/y", 1), 0u);
  EXPECT_STREQ(resolved, "LOCAL:common/x/y");
  EXPECT_EQ(FS_ResolveAlias(resolved, "LOCAL:plain", 0), 0u);
  EXPECT_STREQ(resolved, "LOCAL:plain");
  // Index 2 lies past the two alternatives. That is fatal, not a quiet end, so a loop over them
  // has to stop at the 0 result.
  EXPECT_EQ(CatchFatal([&] { FS_ResolveAlias(resolved, "MISSION:x", 2); }),
            "Error in alias path: LOCAL:m1/;LOCAL:common/");

  // Replaced, then removed; an alias for an unknown device is ignored.
  FS_SetAlias("MISSION:", "LOCAL:common/");
  EXPECT_EQ(ReadAll("MISSION:a.txt"), "from common");
  FS_RemoveAlias("MISSION:");
  EXPECT_EQ(CatchFatal([] { FS_Open("MISSION:a.txt", "r"); }), "Illegal device name in path: \"MISSION:a.txt\".");
  FS_SetAlias("MISSION:", "NOWHERE:m1/");
  EXPECT_EQ(CatchFatal([] { FS_Exists("MISSION:a.txt"); }), "Illegal device name in path: \"MISSION:a.txt\".");
}

TEST_F(FilesTest, FileTimeAndListingVisitAlternatives) {
  Put("common/a.txt", "x");
  Put("m1/b.txt", "yy");
  FS_SetAlias("MISSION:", "LOCAL:m1/;LOCAL:common/");
  // The bound below is 13,222,310,400 s after 1601; less the 11,644,473,600 s up to 1970, that
  // leaves 1,577,836,800, the first second of 2020 in UTC.
  u64 time = 1;
  // a.txt exists only in the second alternative, so the lookup has to go on past m1.
  EXPECT_EQ(FS_GetFileTime(&time, "MISSION:a.txt"), 0);
  // 100 ns units since 1601: a file written now lies well after 2020.
  EXPECT_GT(time, 132223104000000000ull);
  // A failed lookup writes 0 over the time found before, so a caller can't mistake the old value
  // for a new one.
  EXPECT_EQ(FS_GetFileTime(&time, "MISSION:missing.txt"), -1);
  EXPECT_EQ(time, 0u);

  Listing l = ListFolder("MISSION:");
  // The order is that of the alternatives, not of the names: b.txt of m1 comes before a.txt of
  // common. The paths are the resolved ones.
  EXPECT_EQ(l.paths, (std::vector<std::string>{"LOCAL:m1/b.txt", "LOCAL:common/a.txt"}));
}

// Opening stops at the first alternative that has the file, but deleting goes through all of them;
// otherwise the copy in common would show up again under the same alias path.
TEST_F(FilesTest, DeleteThroughAliasRemovesTheFileInEveryAlternative) {
  Put("m1/a.txt", "1");
  Put("common/a.txt", "2");
  Put("common/keep.txt", "3");
  FS_SetAlias("MISSION:", "LOCAL:m1/;LOCAL:common/");
  FS_Delete("MISSION:a.txt");
  EXPECT_FALSE(OnDisk("m1/a.txt"));
  EXPECT_FALSE(OnDisk("common/a.txt"));
  EXPECT_TRUE(OnDisk("common/keep.txt"));
  FS_Delete("MISSION:a.txt");  // nothing left to delete: not an error
}

TEST_F(FilesTest, BackslashesAndLetterCaseResolveToTheRealNames) {
  Put("Textures/Sky/Clouds.TEX", "sky");
  // Folder names are matched without regard to case just as the file name is, and a backslash
  // separates like a slash.
  EXPECT_EQ(ReadAll("LOCAL:textures\\sky\\clouds.tex"), "sky");
  EXPECT_EQ(ReadAll("LOCAL:TEXTURES/SKY/CLOUDS.TEX"), "sky");
  EXPECT_TRUE(FS_Exists("LOCAL:Textures\\Sky/clouds.tex"));
  u64 time = 0;
  EXPECT_EQ(FS_GetFileTime(&time, "LOCAL:textures/sky/CLOUDS.tex"), 0);
  EXPECT_FALSE(FS_Exists("LOCAL:textures/sky/rain.tex"));

  // Writing under another spelling replaces the existing file instead of adding a twin.
  FSFile* f = FS_Open("LOCAL:textures\\SKY\\clouds.tex", "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FS_Write(f, "new", 3), 3u);
  FS_Close(f);
  EXPECT_EQ(Get("Textures/Sky/Clouds.TEX"), "new");
  // A twin such as clouds.tex would show up here as a second name.
  EXPECT_EQ(HostNames("Textures/Sky"), (std::set<std::string>{"Clouds.TEX"}));
  // A new file in an existing folder spelled differently lands in that folder.
  f = FS_Open("LOCAL:TEXTURES\\sky\\Rain.tex", "w");
  ASSERT_NE(f, nullptr);
  FS_Close(f);
  EXPECT_TRUE(OnDisk("Textures/Sky/Rain.tex"));

  // Listed paths keep the folder as the caller spelled it, then a slash and the entry's real name.
  Listing l = ListFolder("LOCAL:textures\\SKY");
  EXPECT_EQ(l.paths, (std::vector<std::string>{"LOCAL:textures\\SKY/Clouds.TEX", "LOCAL:textures\\SKY/Rain.tex"}));
  FS_Delete("LOCAL:TEXTURES/sky/clouds.TEX");
  EXPECT_FALSE(OnDisk("Textures/Sky/Clouds.TEX"));
  // An exact name wins over a case-folded one.
  Put("dup/a.txt", "lower");
  // This needs a host file system that tells case apart; on another, the second Put would
  // overwrite the first.
  Put("dup/A.txt", "upper");
  EXPECT_EQ(ReadAll("LOCAL:dup/A.txt"), "upper");
  EXPECT_EQ(ReadAll("LOCAL:dup/a.txt"), "lower");
}

TEST_F(FilesTest, ListingSkipsDotNamesAndIgnoresATrailingSlash) {
  Put("data/b.bin", Bytes(7, 1));
  Put("data/a.txt", "abc");
  Put("data/.hidden", "h");
  std::filesystem::create_directories("data/sub");
  Listing with = ListFolder("LOCAL:data/");
  Listing without = ListFolder("LOCAL:data");
  // Expected in name order, although b.bin was made before a.txt.
  EXPECT_EQ(with.paths, (std::vector<std::string>{"LOCAL:data/a.txt", "LOCAL:data/b.bin", "LOCAL:data/sub"}));
  EXPECT_EQ(without.paths, with.paths);
  EXPECT_EQ(with.sizes[0], 3u);
  EXPECT_EQ(with.sizes[1], 7u);
  EXPECT_EQ(with.folders, (std::vector<int>{0, 0, 1}));
  // A missing folder is an empty listing, not a fatal error.
  EXPECT_TRUE(ListFolder("LOCAL:nothing-here").paths.empty());
}

TEST_F(FilesTest, ReadsWritesSeeksAndReportsShortReads) {
  Put("f.bin", "0123456789");
  FSFile* f = FS_Open("LOCAL:f.bin", "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FS_Size(f), 10u);
  char buffer[16] = {};
  // Origin 0 counts from the start and 2 from the end, as in fseek. From 4, reading 3 bytes gives
  // "456" and leaves the position at 7.
  EXPECT_EQ(FS_Seek(f, 4, 0), 0);
  EXPECT_EQ(FS_Read(f, buffer, 3), 3u);
  EXPECT_STREQ(buffer, "456");
  EXPECT_EQ(FS_Tell(f), 7);
  // Two before the end of 10 is position 8, so the 16-byte read below gets only "89". The end flag
  // is still clear here, as it takes a read to set it.
  EXPECT_EQ(FS_Seek(f, -2, 2), 0);
  EXPECT_FALSE(FS_Eof(f));
  EXPECT_FALSE(FS_GetError(f));
  EXPECT_EQ(FS_Read(f, buffer, 16), 2u);  // past the end: what there is, and the error flag
  EXPECT_TRUE(FS_GetError(f));
  EXPECT_TRUE(FS_Eof(f));
  EXPECT_EQ(FS_Sync(f), 0);
  FS_Close(f);
}

TEST_F(FilesTest, OpenModes) {
  Put("f.txt", "hello world");
  // "r+" updates in place without emptying the file.
  FSFile* f = FS_Open("LOCAL:f.txt", "r+");
  ASSERT_NE(f, nullptr);
  char head[6] = {};
  EXPECT_EQ(FS_Read(f, head, 5), 5u);
  EXPECT_STREQ(head, "hello");
  // The caller need not seek between the read and this write: it lands at offset 5, on the space.
  EXPECT_EQ(FS_Write(f, "_", 1), 1u);
  FS_Close(f);
  EXPECT_EQ(Get("f.txt"), "hello_world");
  EXPECT_EQ(FS_Open("LOCAL:missing.txt", "r+"), nullptr);

  // "w" leaves the old contents in place until the new file is complete.
  f = FS_Open("LOCAL:f.txt", "w");
  ASSERT_NE(f, nullptr);
  FS_Write(f, "new", 3);
  // A reader that opens the file during the write still gets the old contents, and the listing
  // below doesn't show the unfinished file.
  EXPECT_EQ(ReadAll("LOCAL:f.txt"), "hello_world");
  EXPECT_TRUE(ListFolder("LOCAL:").paths == std::vector<std::string>{"LOCAL:f.txt"});
  // The close is what puts the new contents in place.
  FS_Close(f);
  EXPECT_EQ(Get("f.txt"), "new");
  EXPECT_EQ(HostNames("."), (std::set<std::string>{"f.txt"}));

  // "w+" starts empty and reads back what it wrote.
  f = FS_Open("LOCAL:f.txt", "w+");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FS_Size(f), 0u);
  FS_Write(f, "abc", 3);
  FS_Seek(f, 0, 0);
  char back[4] = {};
  EXPECT_EQ(FS_Read(f, back, 3), 3u);
  EXPECT_STREQ(back, "abc");
  FS_Close(f);
  EXPECT_EQ(Get("f.txt"), "abc");

  // Opening for writing doesn't create missing folders; it returns null.
  EXPECT_EQ(FS_Open("LOCAL:no/such/folder/x.txt", "w"), nullptr);
  std::filesystem::create_directories("adir");
  EXPECT_EQ(FS_Open("LOCAL:adir", "r"), nullptr);  // folders do not open as files
  // An unknown mode is fatal even though the file exists; FS_ParseMode gives 0 for it, the number
  // in the message.
  EXPECT_EQ(CatchFatal([] { FS_Open("LOCAL:f.txt", "rb"); }), "Illegal openmode (0) for file f.txt.");
}

TEST_F(FilesTest, AFailedWriteKeepsTheOldFile) {
  Put("config.qsc", "old options");
  // A file size limit makes the host refuse the bytes, as a full disk would.
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with an
  // error instead, so this has to come before the limit is lowered.
  auto previous = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard one stays, so the process may raise the soft limit
  // again afterwards.
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  FSFile* f = FS_Open("LOCAL:config.qsc", "w");
  ASSERT_NE(f, nullptr);
  std::string big(20000, 'x');
  u32 written = FS_Write(f, big.data(), (u32)big.size());
  FS_Close(f);
  // Bytes still in the stream's buffer when the host refuses them show in the error flag.
  f = FS_Open("LOCAL:config.qsc", "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FS_Write(f, big.data(), 900), 900u);
  EXPECT_FALSE(FS_GetError(f));
  // The full count comes back although the bytes can't all be stored, so a caller that compares
  // counts alone would miss the failure; it has to ask FS_GetError before closing.
  EXPECT_EQ(FS_Write(f, big.data(), 900), 900u);  // 1800 bytes, but the limit is 1000
  EXPECT_TRUE(FS_GetError(f));
  FS_Close(f);
  // Limit and signal handling belong to the whole process, so both are put back for the tests that
  // follow.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_LT(written, big.size());
  // Neither the short write nor the one with the error flag replaced the file when it was closed.
  EXPECT_EQ(Get("config.qsc"), "old options");
  EXPECT_EQ(HostNames("."), (std::set<std::string>{"config.qsc"}));  // no temporary left behind
}

TEST_F(FilesTest, AWriteLeftOpenOverARestartKeepsTheOldFile) {
  Put("save.qsc", "old save");
  FSFile* f = FS_Open("LOCAL:save.qsc", "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FS_Write(f, "half", 4), 4u);
  // Never closed: the next start closes the record, and must not take the unfinished file.
  Resource_Shutdown();
  // Resources, device and file system go down in this order and come up in the reverse one. `f`
  // belongs to the ended run and isn't used again.
  LocalDevice_Unregister();
  FS_Shutdown();
  FS_Init();
  LocalDevice_Register();
  Resource_Init();
  EXPECT_EQ(Get("save.qsc"), "old save");
  EXPECT_EQ(HostNames("."), (std::set<std::string>{"save.qsc"}));
}

TEST_F(FilesTest, SeventeenthOpenFailsAndLeavesTheOthersIntact) {
  std::vector<FSFile*> open;
  for (int i = 0; i < 16; ++i) {
    // The name is also the content, so the loop below would notice if two open records were mixed
    // up.
    std::string name = "f" + std::to_string(i);
    Put(name, name);
    open.push_back(FS_Open(("LOCAL:" + name).c_str(), "r"));
    ASSERT_NE(open.back(), nullptr);
  }
  Put("extra", "x");
  // Sixteen files can be open at once; one more gives null and is not fatal.
  EXPECT_EQ(FS_Open("LOCAL:extra", "r"), nullptr);
  for (int i = 0; i < 16; ++i) {
    char buffer[8] = {};
    FS_Read(open[i], buffer, sizeof buffer - 1);
    EXPECT_EQ(std::string(buffer), "f" + std::to_string(i));
    EXPECT_EQ(std::string(open[i]->path), "LOCAL:f" + std::to_string(i));
  }
  // A slot freed in the middle can be used again at once.
  FS_Close(open[3]);
  FSFile* again = FS_Open("LOCAL:extra", "r");
  EXPECT_NE(again, nullptr);
  FS_Close(again);
  for (int i = 0; i < 16; ++i)
    if (i != 3) FS_Close(open[i]);
}

TEST_F(FilesTest, LoadKeepsARegistryOfLoadedFiles) {
  Put("data.bin", "payload");
  u32 size = 99;
  auto* data = static_cast<char*>(FS_Load("LOCAL:data.bin", &size));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(std::string(data, size), "payload");
  EXPECT_EQ(data[size], 0);  // terminated for text scanners
  FSLoadedFile* record = FS_FindLoadedFile(data);
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record->name, "LOCAL:data.bin");
  EXPECT_EQ(record->size, 7u);
  EXPECT_EQ(record->deviceId, FS_FindDevice("LOCAL:"));
  FS_Unload(data);
  EXPECT_EQ(FS_FindLoadedFile(data), nullptr);

  size = 99;
  // On failure the size is left as it was, so the null result is the only sign of it.
  EXPECT_EQ(FS_Load("LOCAL:missing.bin", &size), nullptr);
  EXPECT_EQ(size, 99u);
  Put("empty", "");
  // An empty file still gives a pointer, which keeps it apart from a missing one, and it must be
  // unloaded like any other.
  void* empty = FS_Load("LOCAL:empty", &size);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(size, 0u);
  FS_Unload(empty);
  int local = 0;
  // The message goes on with the address, which differs between runs, so only its beginning is
  // compared.
  EXPECT_EQ(CatchFatal([&] { FS_Unload(&local); }).rfind("No files loaded at address: ", 0), 0u);
}

TEST_F(FilesTest, PathsThatDoNotFitAreRefusedByName) {
  std::string longName = "LOCAL:" + std::string(122, 'a');  // 128 characters
  EXPECT_EQ(CatchFatal([&] { FS_Open(longName.c_str(), "r"); }),
            "Path too long (more than 127 characters): \"" + longName + "\".");
  EXPECT_EQ(ReadAll(longName.substr(0, 127).c_str()), "<null>");  // 127 fits

  FS_SetAlias("M:", ("LOCAL:" + std::string(100, 'd') + "/").c_str());
  // This path has just 32 characters, but it expands to 6 + 100 + 1 + 30 = 137. The length is
  // checked after the alias is resolved, and the message shows the expanded path.
  std::string viaAlias = "M:" + std::string(30, 'f');
  EXPECT_EQ(CatchFatal([&] { FS_Exists(viaAlias.c_str()); }),
            "Path too long (more than 127 characters): \"LOCAL:" + std::string(100, 'd') + "/" +
                std::string(30, 'f') + "\".");
  EXPECT_EQ(CatchFatal([] { FS_SetAlias("AVERYLONGALIAS16:", "LOCAL:x/"); }), "Alias name too long: AVERYLONGALIAS16:");
  std::string longAlias = "LOCAL:" + std::string(130, 'p');
  // An alias path of 136 characters is refused when it is set, before any file is opened through
  // it.
  EXPECT_EQ(CatchFatal([&] { FS_SetAlias("P:", longAlias.c_str()); }), "Alias path too long: " + longAlias);
}

namespace {
int g_opens = 0;
std::vector<std::string> g_openedPaths;
// Notes each path it is asked for and opens nothing; the null result sends the layer on to the
// next alternative.
FSFile* TestOpen(u32, const char* path, u32) {
  ++g_opens;
  g_openedPaths.emplace_back(path);
  return nullptr;
}
// FS_AddDevice calls this with the device's name and gets the new id back. Only the open function
// is set, which the checks on empty slots rely on.
u32 TestSetup(const char* name) {
  u32 id = FS_AllocDeviceId();
  FS_SetDeviceOpen(id, TestOpen);
  FS_SetDeviceName(id, name);
  return id;
}
}  // namespace

TEST_F(FilesTest, DevicesAreFoundByPrefixAndAskedOncePerAlternative) {
  // The counters are globals and would otherwise keep values from an earlier run of this test.
  g_opens = 0;
  g_openedPaths.clear();
  u32 id = FS_AddDevice("TEST:", TestSetup);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, FS_FindDevice("LOCAL:"));
  EXPECT_EQ(FS_FindDevice("TEST:a/b"), id);
  EXPECT_EQ(FS_FindDevice("test:a/b"), 0u);  // names are case-sensitive
  EXPECT_STREQ(FS_GetDeviceName(id), "TEST:");

  EXPECT_EQ(FS_Open("TEST:config.qsc", "r"), nullptr);
  EXPECT_EQ(g_opens, 1);
  FS_SetAlias("TWO:", "TEST:a/;TEST:b/");
  EXPECT_EQ(FS_Open("TWO:x", "r"), nullptr);
  // The device gets the path without its prefix, once for each alternative and in their order.
  EXPECT_EQ(g_openedPaths, (std::vector<std::string>{"config.qsc", "a/x", "b/x"}));
  // Slots a device leaves empty do nothing.
  FS_Delete("TWO:x");
  EXPECT_EQ(FS_GetFileTime(nullptr, "TWO:x"), -1);

  FS_RemoveDevice(id);
  EXPECT_EQ(FS_FindDevice("TEST:a"), 0u);
  // A removed device is still known by name, so the message differs from the "Illegal device name"
  // that a name never added gives.
  EXPECT_EQ(CatchFatal([] { FS_Open("TEST:x", "r"); }), "Device not present: TEST:");
  EXPECT_EQ(CatchFatal([] {
              // LOCAL: already holds one of the four slots, so four more can't fit. Each call
              // takes a new slot, even under the same name.
              for (int i = 0; i < 4; ++i) FS_AddDevice("MORE:", TestSetup);
            }),
            "Too many file devices (at most 4).");
}

TEST(FilePaths, HelperTable) {
  struct Case {
    const char* path;
    const char* afterDevice;
    const char* extension;
    const char* directory;
    const char* stripped;
  };
  // The extension runs from the last dot of the whole path, even a dot in a folder or before the
  // colon, and is the whole path if there is none. Stripping is stricter: it leaves the path alone
  // when a slash or colon follows that dot. The directory ends before the last separator and is
  // empty without one, so "MISSION:x.y.z" has none.
  const Case cases[] = {
      {"LOCAL:dir.x/file", "dir.x/file", ".x/file", "LOCAL:dir.x", "LOCAL:dir.x/file"},
      {"abc", "abc", "abc", "", "abc"},
      {"LOCAL:a/b.qsc", "a/b.qsc", ".qsc", "LOCAL:a", "LOCAL:a/b"},
      {"LOCAL:a.b/c", "a.b/c", ".b/c", "LOCAL:a.b", "LOCAL:a.b/c"},
      {"LOCAL:a\\b\\c.tex", "a\\b\\c.tex", ".tex", "LOCAL:a\\b", "LOCAL:a\\b\\c"},
      {".hidden", ".hidden", ".hidden", "", ""},  // no extension, yet the strip drops from the dot
      {"MISSION:x.y.z", "x.y.z", ".z", "", "MISSION:x.y"},
      {"a.b:c", "c", ".b:c", "", "a.b:c"},
      {"LOCAL:dir/", "dir/", "LOCAL:dir/", "LOCAL:dir", "LOCAL:dir/"},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char buffer[64];
    EXPECT_STREQ(FS_GetPathAfterDevice(buffer, sizeof buffer, c.path), c.afterDevice);
    // The helper both fills the buffer and returns the text, so both are checked.
    EXPECT_STREQ(buffer, c.afterDevice);
    EXPECT_STREQ(FS_SkipDevice(c.path), c.afterDevice);
    EXPECT_STREQ(FS_GetExtension(buffer, sizeof buffer, c.path), c.extension);
    EXPECT_STREQ(buffer, c.extension);
    EXPECT_STREQ(FS_GetDirectory(buffer, sizeof buffer, c.path), c.directory);
    EXPECT_STREQ(FS_StripExtension(buffer, sizeof buffer, c.path), c.stripped);
  }
  // Small destinations are filled and terminated, never overrun.
  char small[5];
  // Filled with X, the array holds no zero of its own, so a missing terminator would show. Five
  // bytes take four characters and the zero.
  std::memset(small, 'X', sizeof small);
  FS_GetPathAfterDevice(small, sizeof small, "LOCAL:abcdefgh");
  EXPECT_STREQ(small, "abcd");
  FS_GetExtension(small, sizeof small, "file.longext");
  EXPECT_STREQ(small, ".lon");
  FS_StripExtension(small, sizeof small, "LOCAL:abc.d");
  EXPECT_STREQ(small, "LOCA");
  // The directory only looks at the first `size` characters.
  FS_GetDirectory(small, sizeof small, "ab/cdefgh/ij");
  // The first five characters are "ab/cd", whose last slash gives "ab"; the whole path would have
  // given "ab/cdefgh".
  EXPECT_STREQ(small, "ab");
  char in[] = "LOCAL:x/y.z";
  EXPECT_STREQ(FS_StripExtension(in, sizeof in, in), "LOCAL:x/y");  // in place
  EXPECT_EQ(FS_ParseMode("r"), 1u);
  EXPECT_EQ(FS_ParseMode("w"), 2u);
  EXPECT_EQ(FS_ParseMode("r+"), 3u);
  EXPECT_EQ(FS_ParseMode("w+"), 4u);
  EXPECT_EQ(FS_ParseMode("rb"), 0u);
}
