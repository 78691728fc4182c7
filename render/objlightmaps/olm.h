// The stored object light map (".olm"): one light map of a light-mapped mesh, a 60-byte header,
// one 44-byte record per light-map part and then the texels of every part, row after row, one
// u32 0xAARRGGBB each. All words little-endian:
//
//   0 tag 0x3DF5C28F | 4 f32 version (the mesh's light-map version) | 8 seven u32 time stamp
//   36 loaded flag | 40 computed flag | 44 part count | 48 texel id count | 52 flagged texel
//   count | 56 a run-time word | 60 part records: 36 run-time bytes, a run-time word, i16 width
//   at 40, i16 height at 42.
//
// The run-time words are ignored: the in-memory map keeps its textures and texel addresses
// beside the image (render/objectlightmap.h), never in 32-bit words of it. A stored map is
// used only when it is current for its mesh and checked whole (Olm_Check).
#pragma once
#include "core/types.h"
#include "core/util/timestamp.h"

constexpr u32 kOlmTag = 0x3DF5C28Fu;  // the bit pattern of the f32 0.12
constexpr u32 kOlmHeaderSize = 60;
constexpr u32 kOlmPartRecordSize = 44;
constexpr f32 kOlmComputedVersion = 0.1f;
enum : u32 {
  OlmHeader_Tag = 0,
  OlmHeader_Version = 4,
  OlmHeader_TimeStamp = 8,
  OlmHeader_Loaded = 36,
  OlmHeader_Computed = 40,
  OlmHeader_PartCount = 44,
  OlmHeader_TexelIds = 48,
  OlmHeader_Flagged = 52,
  OlmHeader_TexelMaps = 56,
  OlmPart_Width = 40,
  OlmPart_Height = 42,
};

struct OlmPartSize {
  i16 width, height;
};

enum class OlmStatus {
  Current,
  Short,       // smaller than its header, or than its part records and texels
  Foreign,     // another tag
  Version,     // made for another light-map version of the mesh
  Older,       // not made after the mesh (an equal stamp is not newer)
  PartCount,   // another number of parts than the mesh has
  PartSize,    // a part whose size is not positive or not the mesh's part size
  Size,        // a size that is not 60 + 44 n + the texels of every part
};

// Whether the image of `size` bytes is a current stored map for a mesh of that light-map
// version, time stamp and part sizes. Reads nothing past the image.
OlmStatus Olm_Check(const u8* image, u32 size, f32 meshVersion, const TimeStamp& meshStamp, const OlmPartSize* parts,
                    u32 partCount);
const char* Olm_StatusText(OlmStatus status);

// The header fields of an image that passed the header-size check.
u32 Olm_PartCount(const u8* image);
u32 Olm_TexelIdCount(const u8* image);
u32 Olm_FlaggedCount(const u8* image);
TimeStamp Olm_GetTimeStamp(const u8* image);
// The byte offset of part p's texels in a checked image.
u32 Olm_TexelOffset(const u8* image, u32 part);
// 60 + 44 n + 4 w h over the parts; 0 when it does not fit in 32 bits or a size is not positive.
u32 Olm_ImageSize(const OlmPartSize* parts, u32 partCount);
