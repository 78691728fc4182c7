// The program loader and the whole-image check that every later run relies on.
#include <cstring>

#include "core/memory.h"
#include "core/resource.h"
#include "core/script/qvm.h"
#include "core/script/qvm_internal.h"

// Turns the bytes of a program image into a ready QVMInstance, or gives null when a check fails.
// Loading checks the header, lays out one allocation, copies the image into it and checks the
// tables and code on that copy; only then are the expression units built. The instruction length
// decoder drives both passes of the code check, where its 0 means that the instruction does not
// fit in the code. Freeing undoes this in reverse: symbol references, unit block, then the
// allocation itself.
u32 QVM_InstructionLength(const u8* code, u32 size, u32 pc) {
  if (pc >= size) return 0;
  u64 avail = size - pc;
  u64 len = 1;
  switch (code[pc]) {
    case QVM_PUSH:
    case QVM_PUSHF:
    case QVM_PUSHA:
    case QVM_PUSHSI:
    case QVM_PUSHII:
    case QVM_BRA:
    case QVM_BF:
    case QVM_BT:
      len = 5;
      break;
    case QVM_PUSHB:
    case QVM_PUSHSIB:
    case QVM_PUSHIIB:
      len = 2;
      break;
    case QVM_PUSHW:
    case QVM_PUSHSIW:
    case QVM_PUSHIIW:
      len = 3;
      break;
    case QVM_PUSHS:
    case QVM_PUSHI: {
      // The search stops at the end of the code, so an unterminated text gives 0. The length
      // counts opcode and terminator: "ab" takes 2 + 2 = 4 bytes.
      const void* end = std::memchr(code + pc + 1, 0, static_cast<size_t>(avail - 1));
      if (!end) return 0;
      len = 2 + static_cast<u64>(static_cast<const u8*>(end) - (code + pc + 1));
      break;
    }
    case QVM_CALL:
      if (avail < 5) return 0;
      // Computed in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32 bits and pass as
      // a 5-byte call.
      len = 5 + 4 * static_cast<u64>(QVM_Read32(code + pc + 1));
      break;
    case QVM_BLK:
      if (avail < 5) return 0;
      len = 5 + static_cast<u64>(QVM_Read32(code + pc + 1));
      break;
    // Unknown opcodes also count as one byte, so the code check lets them through; QVM_ExecuteOne
    // sends codes past the matrix to the QVM_ILLEGAL routine.
    default:
      break;
  }
  return len <= avail ? static_cast<u32>(len) : 0;
}

namespace {

bool InRange(u32 offset, u32 length, u32 fileSize) {
  // The sum is widened because offset 0xFFFFFFF0 with length 0x20 would wrap to 0x10 and seem to
  // fit.
  return static_cast<u64>(offset) + length <= fileSize;
}

// Reads and checks one table; false when any entry could run outside its text.
bool ReadTable(QVMTable* table, const u8* image, u32 size, u32 tableOffset, u32 textOffset,
               u32 tableSize, u32 textSize) {
  if (tableSize % 4 != 0) return false;
  if (!InRange(tableOffset, tableSize, size) || !InRange(textOffset, textSize, size))
    return false;
  table->count = tableSize / 4;
  table->textSize = textSize;
  table->offsets = image + tableOffset;
  table->text = reinterpret_cast<const char*>(image + textOffset);
  if (table->count == 0) return true;
  // With a zero as the last text byte, a string starting at any offset below textSize ends inside
  // the text.
  if (textSize == 0 || table->text[textSize - 1] != 0) return false;
  for (u32 i = 0; i < table->count; ++i)
    if (QVM_Read32(table->offsets + 4 * static_cast<size_t>(i)) >= textSize) return false;
  return true;
}

// Decodes the code from offset 0: every instruction fits, the last is BRK, and every branch
// target and argument offset is the start of an instruction.
bool CheckCode(const u8* code, u32 size, u8* starts) {
  if (size == 0) return false;
  u32 pc = 0;
  u32 last = 0;
  // The first pass needs a zeroed map and completes it before any target is looked up, since
  // branches may point forward.
  while (pc < size) {
    u32 len = QVM_InstructionLength(code, size, pc);
    if (len == 0) return false;
    starts[pc] = 1;
    last = pc;
    pc += len;
  }
  // Ending on BRK keeps straight-line execution from running off the end of the code.
  if (code[last] != QVM_BRK) return false;
  for (pc = 0; pc < size; pc += QVM_InstructionLength(code, size, pc)) {
    u8 op = code[pc];
    if (op == QVM_BRA || op == QVM_BF || op == QVM_BT) {
      // Branches are relative to the end of their 5 bytes: at pc 10, an operand of -15 gives
      // target 0. The signed 64-bit sum keeps a target before the code negative.
      i64 target = static_cast<i64>(pc) + 5 + static_cast<i32>(QVM_Read32(code + pc + 1));
      if (target < 0 || target >= size || !starts[target]) return false;
    } else if (op == QVM_CALL) {
      u32 n = QVM_Read32(code + pc + 1);
      for (u32 i = 0; i < n; ++i) {
        // Argument offsets count from the start of the code, unlike branch operands. The first
        // pass already proved that all n words fit.
        u32 target = QVM_Read32(code + pc + 5 + 4 * static_cast<size_t>(i));
        if (target >= size || !starts[target]) return false;
      }
    }
  }
  return true;
}

// Rounds up to a multiple of 16: 17 becomes 32, 16 stays 16.
size_t AlignUp(size_t v) { return (v + 15) & ~static_cast<size_t>(15); }

}  // namespace

QVMInstance* QVM_LoadImage(const void* data, u32 size, u32 dataStackBytes,
                           u32 tagStackEntries) {
  // Only when not ready, since setting up the matrix resets it whole, replaced routines included.
  if (!g_qvmMatrix.ready) QVM_InitOpcodeMatrix();
  const u8* in = static_cast<const u8*>(data);
  if (!in || size < QVM_HEADER_SIZE) return nullptr;
  if (std::memcmp(in, QVM_MAGIC, 4) != 0) return nullptr;
  if (QVM_Read32(in + QVM_HDR_VERSION) != QVM_VERSION) return nullptr;
  if (QVM_Read32(in + QVM_HDR_REVISION) < QVM_FORMAT_REVISION) return nullptr;

  // A nonzero argument wins over the header's value, and the default applies when both are zero.
  u32 dsBytes = dataStackBytes ? dataStackBytes : QVM_Read32(in + QVM_HDR_DATA_STACK_BYTES);
  if (dsBytes == 0) dsBytes = QVM_DEFAULT_DATA_STACK_BYTES;
  u32 tsEntries = tagStackEntries ? tagStackEntries : QVM_Read32(in + QVM_HDR_TAG_STACK_ENTRIES);
  if (tsEntries == 0) tsEntries = QVM_DEFAULT_TAG_STACK_ENTRIES;
  if (dsBytes > QVM_MAX_DATA_STACK_BYTES || tsEntries > QVM_MAX_TAG_STACK_ENTRIES)
    return nullptr;
  u32 dsWords = (dsBytes + 3) / 4;

  u32 codeOffset = QVM_Read32(in + QVM_HDR_CODE);
  u32 codeSize = QVM_Read32(in + QVM_HDR_CODE_SIZE);
  if (!InRange(codeOffset, codeSize, size)) return nullptr;

  // One block: the record, the image copy, both stacks, the name cache and slots, the scratch
  // buffer and the instruction-start map.
  u32 nameCount = QVM_Read32(in + QVM_HDR_NAME_TABLE_SIZE) / 4;
  size_t offImage = AlignUp(sizeof(QVMInstance));
  size_t offData = AlignUp(offImage + size);
  size_t offTags = AlignUp(offData + static_cast<size_t>(dsWords) * 4);
  size_t offRefs = AlignUp(offTags + static_cast<size_t>(tsEntries) * 4);
  size_t offResolved = AlignUp(offRefs + static_cast<size_t>(nameCount) * sizeof(void*));
  size_t offSlots = AlignUp(offResolved + nameCount);
  size_t offScratch = AlignUp(offSlots + static_cast<size_t>(nameCount) * sizeof(QVMNameSlot));
  size_t offStarts = AlignUp(offScratch + static_cast<size_t>(dsWords) * 4);
  size_t total = offStarts + codeSize;
  // Bounds the name count by the file size before it decides how much to allocate.
  if (static_cast<u64>(nameCount) * 4 > size) return nullptr;  // checked again below

  u8* block = static_cast<u8*>(Mem_Alloc(total, 16));
  // The zeros matter: CheckCode marks starts in a clear map, QVM_Free skips null references, and a
  // zero slot reads as Unknown.
  std::memset(block, 0, total);
  auto* vm = reinterpret_cast<QVMInstance*>(block);
  u8* image = block + offImage;
  std::memcpy(image, in, size);
  vm->image = image;
  vm->imageSize = size;
  vm->dataStack = reinterpret_cast<u32*>(block + offData);
  vm->tagStack = reinterpret_cast<u32*>(block + offTags);
  vm->nameRefs = reinterpret_cast<ScriptSymbolRef**>(block + offRefs);
  vm->nameResolved = block + offResolved;
  vm->nameSlots = reinterpret_cast<QVMNameSlot*>(block + offSlots);
  vm->scratch = block + offScratch;
  u8* starts = block + offStarts;
  vm->instructionStart = starts;
  vm->dataStackSize = dsWords;
  vm->tagStackSize = tsEntries;
  vm->code = image + codeOffset;
  vm->codeSize = codeSize;

  bool ok = ReadTable(&vm->names, image, size, QVM_Read32(image + QVM_HDR_NAME_TABLE),
                      QVM_Read32(image + QVM_HDR_NAME_TEXT),
                      QVM_Read32(image + QVM_HDR_NAME_TABLE_SIZE),
                      QVM_Read32(image + QVM_HDR_NAME_TEXT_SIZE)) &&
            ReadTable(&vm->strings, image, size, QVM_Read32(image + QVM_HDR_STRING_TABLE),
                      QVM_Read32(image + QVM_HDR_STRING_TEXT),
                      QVM_Read32(image + QVM_HDR_STRING_TABLE_SIZE),
                      QVM_Read32(image + QVM_HDR_STRING_TEXT_SIZE)) &&
            CheckCode(vm->code, codeSize, starts);
  if (!ok) {
    // Nothing else has been allocated yet, so freeing the block is enough.
    Mem_Free(block);
    return nullptr;
  }
  // Both stacks start empty with their index one past the last entry.
  vm->dsp = dsWords;
  vm->tsp = tsEntries;
  vm->dataBase = dsWords;
  vm->tagBase = tsEntries;
  QVM_BuildUnits(vm);
  return vm;
}

QVMInstance* QVM_Load(const char* path, u32 dataStackBytes, u32 tagStackEntries) {
  // The instance keeps its own copy of the image, so that nothing it runs depends on the
  // registry: this load's ownership is given back at once (a container's entry or another
  // user's file stays as it was).
  u32 size = 0;
  void* data = Resource_Load(path, &size);
  if (!data) return nullptr;
  QVMInstance* vm = QVM_LoadImage(data, size, dataStackBytes, tagStackEntries);
  Resource_Unload(path);
  return vm;
}

void QVM_Free(QVMInstance* vm) {
  if (!vm) return;
  for (u32 i = 0; i < vm->names.count; ++i)
    if (vm->nameRefs[i]) Script_FreeSymbolRef(vm->nameRefs[i]);
  // The pointer lives in the record, so this must come before the block holding vm is freed.
  Mem_Free(vm->unitBlock);
  Mem_Free(vm);
}
