/*
 * Exercises the resource registry through files that the tests write into a fresh working
 * directory. A load answers from a registered record or else reads the file and registers it; a
 * container file also registers its entries, which point into the container's image. Loads of
 * files and containers add an owner, releases by name or by data take one away, and the last
 * release frees the image together with its entries. Loads of packed entries add no owner. Failed
 * loads and releases of unknown resources end in a fatal error, whose message CatchFatal returns
 * as a string.
 */
#include <cstring>
#include <vector>

#include "core/kxff.h"
#include "tests/core/files/files_fixture.h"

namespace {

std::string Text(const void* data, u32 size) { return std::string(static_cast<const char*>(data), size); }

std::string LoadText(const char* path) {
  u32 size = 0;
  void* data = Resource_Load(path, &size);
  return Text(data, size);
}

// Result of a folder listing: the same index in both vectors describes the same file. CollectNames
// appends, so a second listing needs an emptied object.
struct Names {
  std::vector<std::string> paths;
  std::vector<u32> sizes;
};

void CollectNames(const FSFindEntry* e, void* user) {
  // `user` must be the Names object that was handed to Resource_FindFiles.
  auto* n = static_cast<Names*>(user);
  n->paths.emplace_back(e->path);
  n->sizes.push_back(e->size);
}

}  // namespace

TEST_F(FilesTest, ALoadedResourceIsReadOnceAndFoundByNormalisedName) {
  Put("Data/Config.TXT", "settings");
  u32 size = 0;
  void* first = Resource_Load("LOCAL:Data/Config.TXT", &size);
  EXPECT_EQ(Text(first, size), "settings");
  ResourceRecord* r = nullptr;
  // Case and the kind of slash do not matter: the record is stored under the lower-case name with
  // forward slashes, and its hash is taken over that form.
  ASSERT_TRUE(Resource_Find("LOCAL:data\\config.txt", &r));
  EXPECT_EQ(r->kind, ResourceKind_File);
  EXPECT_STREQ(r->name, "local:data/config.txt");
  EXPECT_EQ(r->hash, Resource_HashName("local:data/config.txt"));
  EXPECT_NE(r->fileTime, 0u);

  // Gone from the disk: the registry answers without reading it again.
  std::filesystem::remove("Data/Config.TXT");
  u32 again = 0;
  EXPECT_EQ(Resource_Load("local:DATA\\config.txt", &again), first);
  EXPECT_EQ(again, 8u);
  EXPECT_TRUE(Resource_Exists("LOCAL:data/config.txt"));
  // Two loads are two owners: the first release leaves the data to the second.
  Resource_Unload("LOCAL:DATA/CONFIG.TXT");
  EXPECT_TRUE(Resource_IsLoaded("LOCAL:data/config.txt"));
  EXPECT_EQ(Text(first, size), "settings");
  Resource_Unload("LOCAL:DATA/CONFIG.TXT");
  EXPECT_FALSE(Resource_IsLoaded("LOCAL:data/config.txt"));
  // With the last owner gone and no file on disk, both calls are fatal. The messages quote the
  // caller's spelling, with LOCAL: in capitals, and not the registered lower-case name.
  EXPECT_EQ(CatchFatal([] { Resource_Load("LOCAL:data/config.txt", nullptr); }),
            "Failed to load resource: 'LOCAL:data/config.txt'");
  EXPECT_EQ(CatchFatal([] { Resource_Unload("LOCAL:data/config.txt"); }),
            "Resource_Unload() : Resource 'LOCAL:data/config.txt' is not loaded.");
}

TEST_F(FilesTest, NameHash) {
  // h = 1; h = (h + 1) * c with c a signed byte; mod 12343.
  EXPECT_EQ(Resource_HashName(""), 1u);
  EXPECT_EQ(Resource_HashName("a"), (2u * 97u) % 12343u);
  // The byte 0xE9 counts as -23. The product also wraps at 32 bits: "loca" gives 231317161, and
  // the next 'l' multiplies past 2^32. The modulo therefore comes once at the end, since reducing
  // at each step could give another value.
  u32 h = 1;
  for (char c : std::string("local:x\xE9")) h = (h + 1) * (u32)(i32)(i8)c;
  EXPECT_EQ(Resource_HashName("local:x\xE9"), h % 12343u);
}

TEST_F(FilesTest, ContainerEntriesShadowLooseFilesUntilUnloaded) {
  Put("textures/wall.tex", "loose wall");
  Put("textures.res", IresWriter_Build({IresWriter_Body("LOCAL:Textures\\Wall.tex", Bytes_Of("packed wall"), 16),
                                        IresWriter_Text("LOCAL:notes.txt", "a note")}));
  u32 size = 0;
  u8* image = static_cast<u8*>(Resource_Load("LOCAL:textures.res", &size));
  EXPECT_EQ(size, std::filesystem::file_size("textures.res"));
  EXPECT_EQ(Resource_GetCount(), 3u);

  std::filesystem::remove("textures/wall.tex");  // proves no file is opened
  u32 entrySize = 0;
  void* wall = Resource_Load("LOCAL:textures/wall.tex", &entrySize);
  EXPECT_EQ(Text(wall, entrySize), "packed wall");
  EXPECT_GT(static_cast<u8*>(wall), image);  // served in place
  EXPECT_LT(static_cast<u8*>(wall), image + size);
  EXPECT_EQ((static_cast<u8*>(wall) - image) % 16, 0);
  EXPECT_STREQ(static_cast<const char*>(Resource_Load("LOCAL:NOTES.TXT", nullptr)), "a note");

  // Unloading an entry's own name does nothing; a second load of the container is free.
  Resource_Unload("LOCAL:textures/wall.tex");
  EXPECT_TRUE(Resource_IsLoaded("LOCAL:textures/wall.tex"));
  // The same image comes back with one more owner, so two releases are needed below. The loads of
  // its entries do not add to that.
  EXPECT_EQ(Resource_Load("LOCAL:textures.res", &size), image);
  EXPECT_EQ(size, std::filesystem::file_size("textures.res"));

  Resource_Unload("LOCAL:textures.res");  // the second load's owner
  EXPECT_EQ(Resource_GetCount(), 3u);
  // The last owner goes and takes both entries along, so three records become none. From here on
  // `image` and `wall` must not be read.
  Resource_Unload("LOCAL:textures.res");
  EXPECT_EQ(Resource_GetCount(), 0u);
  EXPECT_FALSE(Resource_IsLoaded("LOCAL:textures/wall.tex"));
  Put("textures/wall.tex", "loose wall");
  EXPECT_EQ(LoadText("LOCAL:textures/wall.tex"), "loose wall");
}

TEST_F(FilesTest, LookupsTryEachAliasAlternative) {
  Put("pack.res", IresWriter_Build({IresWriter_Body("LOCAL:common/model.mef", Bytes_Of("model"))}));
  Resource_Load("LOCAL:pack.res", nullptr);
  // Alternatives are separated by semicolons and tried from left to right. LOCAL:m1/model.mef is
  // neither registered nor on disk, so LOCAL:common/model.mef from the container answers.
  FS_SetAlias("MISSION:", "LOCAL:m1/;LOCAL:common/");
  EXPECT_EQ(LoadText("MISSION:model.mef"), "model");

  // A loose file through an alias is registered under the alternative that had it.
  Put("common/a.txt", "common a");
  Resource_Load("MISSION:a.txt", nullptr);
  ResourceRecord* r;
  ASSERT_TRUE(Resource_Find("LOCAL:common/a.txt", &r));
  EXPECT_STREQ(r->name, "local:common/a.txt");
  // The first alternative that is registered wins.
  Put("m1/a.txt", "m1 a");
  // Loading this file under its own name puts both alternatives in the registry, so their order in
  // the alias decides.
  Resource_Load("LOCAL:m1/a.txt", nullptr);
  EXPECT_EQ(LoadText("MISSION:a.txt"), "m1 a");
}

TEST_F(FilesTest, FlatListPlacesDataAtThirtyTwoByteBoundaries) {
  // `empty` and `forty` are named after their data length, the other two after the length of the
  // name itself. Those lie on either side of a step: a 20-byte name leaves the data 32 bytes into
  // its entry, and one more byte pushes it to 64.
  const std::string empty = "LOCAL:a/0123456.txt";
  const std::string forty = "LOCAL:b/0123456789.txt";
  const std::string exact20 = "LOCAL:c/01234567.txt";    // 20
  const std::string exact21 = "LOCAL:d/012345678.txt";   // 21
  ASSERT_EQ(exact20.size(), 20u);
  ASSERT_EQ(exact21.size(), 21u);
  Bytes list = ResourceListWriter_Build(
      {{exact20, Bytes_Of("twenty")}, {exact21, Bytes_Of("twenty-one")}, {empty, {}}, {forty, Bytes(40, 7)}});
  Put("list.res", list);
  u8* image = static_cast<u8*>(Resource_Load("LOCAL:list.res", nullptr));
  u32 size = 0;
  u8* a = static_cast<u8*>(Resource_Load(exact20.c_str(), &size));
  EXPECT_EQ(a - image, 32 + 32);  // entry at 32, data 32 bytes in
  EXPECT_EQ(Text(a, size), "twenty");
  u8* b = static_cast<u8*>(Resource_Load(exact21.c_str(), &size));
  // The 6 bytes of "twenty" at 64 end at 70, and the next entry starts at the following multiple
  // of 32, which is 96. Its data then lies at 96 + 64 = 160.
  EXPECT_EQ(b - image, 96 + 64);  // next entry at 64 + 32, data 64 bytes in
  EXPECT_EQ(Text(b, size), "twenty-one");
  Resource_Load(empty.c_str(), &size);
  EXPECT_EQ(size, 0u);
  Resource_Load(forty.c_str(), &size);
  EXPECT_EQ(size, 40u);
  EXPECT_EQ(Resource_GetCount(), 5u);
  // Release by the image pointer takes the list's only owner, so the list and its four entries all
  // go.
  Resource_Flush(image);
  EXPECT_EQ(Resource_GetCount(), 0u);
}

TEST_F(FilesTest, SubContainersCommentsAndFolderLists) {
  IresEntry body = IresWriter_Body("LOCAL:sounds/a.wav", Bytes_Of("AAAA"));
  body.comment = "made by hand";
  // The folder list names missing.wav, which exists nowhere, and c.wav, which only the
  // sub-container provides.
  Put("sounds.res",
      IresWriter_Build({body, IresWriter_Body("LOCAL:sounds/b.wav", Bytes_Of("BB")),
                        IresWriter_FolderList("LOCAL:sounds", {"LOCAL:sounds/a.wav", "LOCAL:sounds/missing.wav",
                                                               "LOCAL:sounds/b.wav", "LOCAL:sounds/c.wav"}),
                        IresWriter_Sub("LOCAL:sub.res", {IresWriter_Body("LOCAL:sounds/c.wav", Bytes_Of("C"))})}));
  Resource_Load("LOCAL:sounds.res", nullptr);
  ResourceRecord* r;
  ASSERT_TRUE(Resource_Find("LOCAL:sounds/a.wav", &r));
  ASSERT_NE(r->comment, nullptr);
  EXPECT_STREQ(r->comment, "made by hand");
  ASSERT_TRUE(Resource_Find("LOCAL:sub.res", &r));
  // A sub-container is a record without a payload of its own: its size is 0 and its data points at
  // the nested container chunk.
  EXPECT_EQ(r->kind, ResourceKind_Entry);
  EXPECT_EQ(r->size, 0u);
  EXPECT_TRUE(Chunk_IsContainer(r->data));
  EXPECT_TRUE(Resource_IsLoaded("LOCAL:sounds/c.wav"));

  Names names;
  // The folder list supplies the order and the spelling, while the sizes come from the registered
  // entries, as none of these files is on disk. missing.wav has no entry and is left out.
  Resource_FindFiles("LOCAL:sounds", CollectNames, &names);
  EXPECT_EQ(names.paths, (std::vector<std::string>{"LOCAL:sounds/a.wav", "LOCAL:sounds/b.wav", "LOCAL:sounds/c.wav"}));
  EXPECT_EQ(names.sizes, (std::vector<u32>{4, 2, 1}));

  // Removing the sub-container's entry takes its own entries with it.
  Resource_Remove("LOCAL:sub.res");
  EXPECT_FALSE(Resource_IsLoaded("LOCAL:sounds/c.wav"));
  Resource_Remove("LOCAL:sounds/a.wav");
  EXPECT_FALSE(Resource_IsLoaded("LOCAL:sounds/a.wav"));
  Resource_Remove("LOCAL:not/registered");  // silently nothing
  Resource_Unload("LOCAL:sounds");          // a folder list can be released by name
  EXPECT_FALSE(Resource_IsLoaded("LOCAL:sounds"));

  // Without a folder list the file layer lists the folder.
  Put("loose/x.wav", "x");
  names = {};
  Resource_FindFiles("LOCAL:loose", CollectNames, &names);
  EXPECT_EQ(names.paths, (std::vector<std::string>{"LOCAL:loose/x.wav"}));
  // Several entries have already been taken out one by one, and releasing the container must cope
  // with those gaps. The zero count also shows that listing a folder registers none of its files.
  Resource_Unload("LOCAL:sounds.res");
  EXPECT_EQ(Resource_GetCount(), 0u);
}

TEST_F(FilesTest, MemoryBlocksFileTimesAndFlush) {
  // The registry hands out this very pointer instead of a copy, so the block has to outlive its
  // record. sizeof includes the terminator, which makes the size 11.
  static char font[] = "font bytes";
  Resource_AddMemory("LOCAL:Debug.fnt", sizeof font, font);
  u32 size = 0;
  EXPECT_EQ(Resource_Load("LOCAL:debug.fnt", &size), font);
  EXPECT_EQ(size, sizeof font);
  // The starting 5 shows that the call writes the time: a memory block reports success with time
  // 0.
  u64 time = 5;
  EXPECT_EQ(Resource_GetFileTime(&time, "LOCAL:debug.fnt"), 0);
  EXPECT_EQ(time, 0u);
  Resource_Unload("LOCAL:debug.fnt");  // memory blocks stay
  EXPECT_TRUE(Resource_Exists("LOCAL:debug.fnt"));
  Resource_Flush(font);
  EXPECT_TRUE(Resource_Exists("LOCAL:debug.fnt"));
  Resource_Remove("LOCAL:debug.fnt");
  EXPECT_FALSE(Resource_Exists("LOCAL:debug.fnt"));

  Put("loose.txt", "x");
  EXPECT_TRUE(Resource_Exists("LOCAL:loose.txt"));  // a file on disk exists too
  EXPECT_FALSE(Resource_IsLoaded("LOCAL:loose.txt"));
  // The time is taken from the disk first and from the record after the load. Both must agree, so
  // that comparisons do not depend on whether a file is loaded.
  u64 disk = 0;
  EXPECT_EQ(Resource_GetFileTime(&disk, "LOCAL:loose.txt"), 0);
  void* data = Resource_Load("LOCAL:loose.txt", nullptr);
  u64 registered = 0;
  EXPECT_EQ(Resource_GetFileTime(&registered, "LOCAL:loose.txt"), 0);
  EXPECT_EQ(registered, disk);
  EXPECT_EQ(Resource_GetFileTime(&time, "LOCAL:none.txt"), -1);
  EXPECT_EQ(Resource_CompareFileTime(1, 2), -1);
  EXPECT_EQ(Resource_CompareFileTime(2, 2), 0);
  EXPECT_EQ(Resource_CompareFileTime(3, 2), 1);
  Resource_Flush(data);
  EXPECT_FALSE(Resource_IsLoaded("LOCAL:loose.txt"));
  // The message goes on with an address that varies between runs, so rfind at position 0 tests
  // just the prefix.
  EXPECT_EQ(CatchFatal([&] { Resource_Flush(data); }).rfind("Resource_Flush() : Couldn't locate resource at ", 0), 0u);
}

// Two owners of one file, released by name and by data in either order: the data stays until
// the last release, loads of entries take no owner, and a removal frees whatever the owners.
TEST_F(FilesTest, TheLastOwnerFreesAResource) {
  Put("mesh.mef", "mesh");
  Put("pack.res", IresWriter_Build({IresWriter_Body("LOCAL:inner.txt", Bytes_Of("inner"))}));
  struct Order {
    bool firstByName, secondByName;
  };
  // Each round must end with the record gone, or the next one would start with a leftover owner
  // and its second release would not free the data.
  for (Order o : {Order{true, true}, Order{true, false}, Order{false, true}, Order{false, false}}) {
    SCOPED_TRACE(testing::Message() << o.firstByName << o.secondByName);
    void* a = Resource_Load("LOCAL:mesh.mef", nullptr);
    void* b = Resource_Load("LOCAL:MESH.mef", nullptr);
    ASSERT_EQ(a, b);
    auto release = [&](bool byName) {
      if (byName) Resource_Unload("LOCAL:mesh.mef");
      else Resource_Flush(a);
    };
    release(o.firstByName);
    ASSERT_TRUE(Resource_IsLoaded("LOCAL:mesh.mef"));
    EXPECT_EQ(Text(b, 4), "mesh");  // read under the sanitizers: still owned
    release(o.secondByName);
    EXPECT_FALSE(Resource_IsLoaded("LOCAL:mesh.mef"));
  }

  // An entry's loads count nothing: one release of the container frees it and its entries.
  Resource_Load("LOCAL:pack.res", nullptr);
  Resource_Load("LOCAL:inner.txt", nullptr);
  Resource_Load("LOCAL:inner.txt", nullptr);
  EXPECT_TRUE(Resource_HasOwners("LOCAL:pack.res"));
  EXPECT_FALSE(Resource_HasOwners("LOCAL:inner.txt"));
  Resource_Unload("LOCAL:inner.txt");
  EXPECT_TRUE(Resource_IsLoaded("LOCAL:inner.txt"));
  Resource_Unload("LOCAL:pack.res");
  EXPECT_EQ(Resource_GetCount(), 0u);

  // Removal ignores the owners.
  Resource_Load("LOCAL:mesh.mef", nullptr);
  Resource_Load("LOCAL:mesh.mef", nullptr);
  // Two owners are present and a single call still drops the record. A name that is no longer
  // registered then reports no owners.
  Resource_Remove("LOCAL:mesh.mef");
  EXPECT_FALSE(Resource_IsLoaded("LOCAL:mesh.mef"));
  EXPECT_FALSE(Resource_HasOwners("LOCAL:mesh.mef"));
}

namespace {

// A container: NAME "LOCAL:x" BODY "data", then NAME "LOCAL:y" BODY "more".
Bytes GoodIres() {
  return IresWriter_Build({IresWriter_Body("LOCAL:x", Bytes_Of("data")), IresWriter_Body("LOCAL:y", Bytes_Of("more"))});
}

// Offsets of the chunks of GoodIres (alignment 4): NAME at 20, BODY, NAME, BODY behind.
std::vector<size_t> ChunkOffsets(const Bytes& image) {
  // Offsets are found by walking the chunks, so they follow the layout the writer produces. The
  // cast only satisfies the accessors' parameter type; nothing is written through it.
  std::vector<size_t> at;
  u8* root = const_cast<u8*>(image.data());
  for (u8* c = Chunk_FirstChild(root); c; c = Chunk_Next(c)) at.push_back((size_t)(c - root));
  return at;
}

}  // namespace

TEST_F(FilesTest, CorruptContainersAreRefusedCleanly) {
  const Bytes good = GoodIres();
  const std::vector<size_t> at = ChunkOffsets(good);
  // Indexes 0 and 2 are the names, 1 and 3 the bodies. The patches below pick their targets by
  // index, so another layout has to stop the test here.
  ASSERT_EQ(at.size(), 4u);
  const u32 kNAME = Chunk_MakeId("NAME"), kJUNK = Chunk_MakeId("JUNK");

  struct Case {
    const char* what;
    Bytes image;
  };
  std::vector<Case> cases;
  // Patches a fresh copy, so each case carries a single fault. From a chunk's offset, +0 is the
  // id, +4 the size, +8 the alignment and +12 the sibling link.
  auto patched = [&](size_t offset, u32 value) {
    Bytes b = good;
    Bytes_PutU32(b, offset, value);
    return b;
  };
  cases.push_back({"truncated", Bytes(good.begin(), good.end() - 3)});
  cases.push_back({"header only", Bytes(good.begin(), good.begin() + 20)});
  cases.push_back({"root size past the file", patched(4, (u32)good.size() + 4)});
  cases.push_back({"group starts with another chunk", patched(at[0], kJUNK)});
  cases.push_back({"unexpected content chunk", patched(at[1], kJUNK)});
  cases.push_back({"two names in a row", patched(at[1], kNAME)});
  // A link of 0 ends the list at the second NAME, so its body is not reached. The group for
  // LOCAL:x is complete by then and still must not stay registered.
  cases.push_back({"name with nothing after it", patched(at[2] + 12, 0)});
  cases.push_back({"name size past the container", patched(at[0] + 4, 4096)});
  cases.push_back({"body size past the container", patched(at[3] + 4, 0x7FFFFFFF)});
  // The container's alignment is 4, and a chunk may not ask for more than its container has.
  cases.push_back({"body aligned beyond its container", patched(at[1] + 8, 64)});
  cases.push_back({"sibling link out of the container", patched(at[1] + 12, 0x10000)});
  cases.push_back({"sibling link backwards", patched(at[2] + 12, 4)});
  cases.push_back({"empty name", patched(at[0] + 4, 0)});
  {
    IresEntry e = IresWriter_Body("LOCAL:c", Bytes_Of("c"));
    e.comment = "x";
    // The patch hits the last two bytes of the image, so it depends on the comment's text being
    // the final thing written.
    Bytes b = IresWriter_Build({e});
    // The comment's CSTR holds "x\0": make it two bytes without a terminator.
    for (size_t i = b.size() - 2; i < b.size(); ++i) b[i] = 'z';
    cases.push_back({"comment without terminator", b});
  }
  cases.push_back({"name longer than a record holds",
                   IresWriter_Build({IresWriter_Body("LOCAL:" + std::string(600, 'n'), Bytes_Of("d"))})});
  cases.push_back({"folder list name longer than a path",
                   IresWriter_Build({IresWriter_FolderList("LOCAL:f", {"LOCAL:" + std::string(140, 'p')})})});

  const Bytes flat = ResourceListWriter_Build({{"LOCAL:a", Bytes_Of("aaaa")}, {"LOCAL:b", Bytes_Of("bb")}});
  // In a flat list the count is at 8 and the first entry at 32, with its data size at +4 and its
  // name length at +8. There are two entries, so a count of 3 asks for one too many.
  auto flatPatched = [&](size_t offset, u32 value) {
    Bytes b = flat;
    Bytes_PutU32(b, offset, value);
    return b;
  };
  cases.push_back({"flat header cut short", Bytes(flat.begin(), flat.begin() + 20)});
  cases.push_back({"flat count past the file", flatPatched(8, 3)});
  cases.push_back({"flat huge count", flatPatched(8, 0xFFFFFFFF)});
  cases.push_back({"flat data size past the file", flatPatched(32 + 4, 1000)});
  cases.push_back({"flat name length past the file", flatPatched(32 + 8, 5000)});
  // Added to the entry's offset of 32, this length wraps to 16 in 32 bits, so a bounds check on
  // the wrapped sum would let it through.
  cases.push_back({"flat name length huge", flatPatched(32 + 8, 0xFFFFFFF0)});
  cases.push_back({"flat empty name", flatPatched(32 + 8, 0)});
  cases.push_back({"flat last entry cut", Bytes(flat.begin(), flat.end() - 31)});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("bad.res", c.image);
    u32 blocks = Mem_GetLiveBlockCount();
    EXPECT_EQ(CatchFatal([] { Resource_Load("LOCAL:Bad.res", nullptr); }), "Error in resource file: 'LOCAL:Bad.res'");
    // A fault in a later group shows up after earlier ones were read, so an empty registry means
    // the whole load was undone and not just the bad entry.
    EXPECT_EQ(Resource_GetCount(), 0u);
    EXPECT_EQ(Mem_GetLiveBlockCount(), blocks);  // the image went back too
    EXPECT_FALSE(Resource_IsLoaded("LOCAL:x"));
  }
  // The good images load.
  Put("good.res", good);
  Resource_Load("LOCAL:good.res", nullptr);
  Put("flat.res", flat);
  Resource_Load("LOCAL:flat.res", nullptr);
  // Two files with two entries each give 2 * (1 + 2) = 6 records, as the four entry names all
  // differ.
  EXPECT_EQ(Resource_GetCount(), 6u);
  // A short file that merely starts like a container is a plain file.
  Put("short.res", "RESOURC");
  u32 size = 0;
  Resource_Load("LOCAL:short.res", &size);
  EXPECT_EQ(size, 7u);
}
