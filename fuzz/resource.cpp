// Loads arbitrary bytes as a resource file: a container is registered with all its entries
// or refused with the resource error; every entry served must lie inside the image. An input
// with its low bit set is a recipe for a near-valid container instead (see Generate).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "fuzz/fuzz_hooks.h"
#include "core/file.h"
#include "core/resource.h"
#include "platform/localfile.h"

namespace {

bool Setup() {
  Fuzz_InstallHooks();
  FS_Init();
  LocalDevice_Register();
  Resource_Init();
  return true;
}

struct Image {
  const uint8_t* begin;
  const uint8_t* end;
  std::vector<std::string> names;
  std::vector<std::string> folders;
};

void Check(ResourceRecord* r, void* user) {
  auto* image = static_cast<Image*>(user);
  if (r->kind == ResourceKind_Entry || r->kind == ResourceKind_FolderList) {
    auto* data = static_cast<const uint8_t*>(r->data);
    if (data < image->begin || data > image->end || r->size > (size_t)(image->end - data)) std::abort();
    volatile uint8_t sink = 0;
    if (r->size) sink = sink + data[0] + data[r->size - 1];
    if (r->comment) sink = sink + (uint8_t)std::strlen(r->comment);
    (void)sink;
  }
  if (std::strlen(r->name) < kFSPathSize) {
    image->names.emplace_back(r->name);
    if (r->kind == ResourceKind_FolderList) image->folders.emplace_back(r->name);
  }
}

void Listed(const FSFindEntry* e, void*) {
  if (!e->path || !Resource_IsLoaded(e->path)) std::abort();
}

// Structured inputs reach deep into the parsers: the bytes are read as a program that
// writes a well-formed IRES container or RESOURCE list, then a few words are overwritten.
struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  uint8_t Byte() { return p < end ? *p++ : 0; }
  bool More() const { return p < end; }
};

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
}

void Add32(std::vector<uint8_t>& b, uint32_t v) {
  b.resize(b.size() + 4);
  Put32(b, b.size() - 4, v);
}

void Pad(std::vector<uint8_t>& b, size_t start, uint32_t alignment) {
  while ((b.size() - start) % alignment) b.push_back(0);
}

uint32_t Id(const char* s) { return (uint32_t)s[0] | (uint32_t)s[1] << 8 | (uint32_t)s[2] << 16 | (uint32_t)s[3] << 24; }

// Writes a container at the end of `b` and fixes up its size and its children's links.
void WriteContainer(std::vector<uint8_t>& b, Reader& in, uint32_t type, uint32_t alignment, int depth) {
  size_t start = b.size();
  Add32(b, Id("KXFF"));
  Add32(b, 0);
  Add32(b, alignment);
  Add32(b, 0);
  Add32(b, type);
  Pad(b, start, alignment);
  size_t previous = 0;
  bool hasPrevious = false;
  int children = in.Byte() % 9;
  for (int i = 0; i < children && in.More(); ++i) {
    uint8_t op = in.Byte();
    if (op % 8 >= 5 && depth >= 4) continue;
    Pad(b, start, 4);
    size_t at = b.size();
    if (hasPrevious) Put32(b, previous + 12, (uint32_t)(at - previous));
    static const char* kLeaves[] = {"NAME", "BODY", "CSTR", "PATH", "JUNK"};
    if (op % 8 < 5) {
      uint32_t a = 1u << (in.Byte() % 4);
      if (a > alignment) a = alignment;
      Add32(b, Id(kLeaves[op % 8]));
      size_t sizeAt = b.size();
      Add32(b, 0);
      Add32(b, a);
      Add32(b, 0);
      Pad(b, start, a);
      size_t payload = b.size();
      int length = in.Byte() % 24;
      if (op % 8 == 0 || op % 8 == 3) {
        for (int k = 0; k < length; ++k) b.push_back("local:ab/;x"[in.Byte() % 11]);
        b.push_back(0);
      } else {
        for (int k = 0; k < length; ++k) b.push_back(in.Byte());
      }
      Put32(b, sizeAt, (uint32_t)(b.size() - payload));
    } else {
      static const char* kTypes[] = {"IRES", "DBUG", "IRES", "FONT"};
      WriteContainer(b, in, Id(kTypes[op % 4]), 4u << (in.Byte() % 3), depth + 1);
    }
    previous = at;
    hasPrevious = true;
  }
  Put32(b, start + 4, (uint32_t)(b.size() - start));
}

std::vector<uint8_t> WriteFlat(Reader& in) {
  std::vector<uint8_t> b;
  for (char c : std::string("RESOURCE")) b.push_back((uint8_t)c);
  int count = in.Byte() % 8;
  Add32(b, (uint32_t)count);
  b.resize(32, 0);
  for (int i = 0; i < count; ++i) {
    size_t entry = b.size();
    int nameLength = 1 + in.Byte() % 40;
    int dataLength = in.Byte() % 70;
    Add32(b, 0);
    Add32(b, (uint32_t)dataLength);
    Add32(b, (uint32_t)nameLength);
    for (int k = 0; k < nameLength; ++k) b.push_back("local:Ab\\x."[in.Byte() % 12]);
    Pad(b, entry, 32);
    size_t data = b.size();
    for (int k = 0; k < dataLength; ++k) b.push_back(in.Byte());
    Pad(b, data, 32);
  }
  return b;
}

std::vector<uint8_t> Generate(const uint8_t* data, size_t size) {
  Reader in{data + 1, data + size};
  std::vector<uint8_t> b;
  if (data[0] & 2)
    b = WriteFlat(in);
  else
    WriteContainer(b, in, Id("IRES"), 4u << (in.Byte() % 3), 0);
  // Then corrupt a few words.
  int patches = in.Byte() % 4;
  for (int i = 0; i < patches && b.size() >= 4; ++i) {
    size_t at = (in.Byte() | (size_t)in.Byte() << 8) % (b.size() - 3);
    uint32_t v = in.Byte() | (uint32_t)in.Byte() << 8 | (uint32_t)in.Byte() << 24;
    Put32(b, at, v);
  }
  if (in.Byte() & 1 && !b.empty()) b.resize(b.size() - 1 - in.Byte() % b.size());
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  (void)ready;
  std::vector<uint8_t> generated;
  if (size > 0 && (data[0] & 1)) {
    generated = Generate(data, size);
    data = generated.data();
    size = generated.size();
  }
  const char* file = "fuzz-input.res";
  FILE* f = std::fopen(file, "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  const uint8_t* image = nullptr;
  try {
    u32 loaded = 0;
    image = static_cast<const uint8_t*>(Resource_Load("LOCAL:fuzz-input.res", &loaded));
    if (loaded != size || std::memcmp(image, data, size) != 0) std::abort();
    Image view{image, image + loaded, {}, {}};
    Resource_ForEach(Check, &view);
    for (const std::string& name : view.names) Resource_Load(name.c_str(), nullptr);
    // A name may stand for several records (the newest wins), and a listing of a name
    // without a device is fatal: both are the file's business, not faults.
    for (const std::string& folder : view.folders) Resource_FindFiles(folder.c_str(), Listed, nullptr);
    Resource_Unload("LOCAL:fuzz-input.res");
  } catch (const Refused&) {
  }
  // An entry named like the container shadows it for Unload, the walk loads the container
  // again by its own name, and it may end in a fatal error before the Unload: an accepted
  // container is released by its image, once for every owner it still has.
  try {
    for (int owner = 0; image && owner < 64 && Resource_GetCount() != 0; ++owner) Resource_Flush(image);
  } catch (const Refused&) {
    std::abort();
  }
  if (Resource_GetCount() != 0) std::abort();  // nothing of a refused file stays
  return 0;
}
