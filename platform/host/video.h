// Host video files: an AVI file's video stream read one compressed sample at a time, and a
// decompressor that turns a sample into a picture of a given size in a given RGB pixel format.
// The file is read through the caller's read and seek functions, so it may live on any device.
#pragma once
#include "core/types.h"

enum HostVideoResult : u32 {
  HostVideo_Ok = 0,
  HostVideo_ErrOpen,        // not a readable AVI file
  HostVideo_ErrNoVideo,     // no video stream
  HostVideo_ErrFormat,      // a video format the reader does not take (size, rate)
  HostVideo_ErrNoCodec,     // no decompressor for the stream or the output format
  HostVideo_ErrRead,        // a sample could not be read
  HostVideo_ErrTooLarge,    // a sample larger than the caller's buffer
  HostVideo_ErrDecode,      // a sample did not decode
  HostVideo_ErrOrder,       // samples are read front to back only
  HostVideo_ErrNotStarted,  // no decompression begun
  HostVideo_ErrMemory,
};

struct HostVideoIo {
  void* user;
  // Bytes read, 0 at the end, negative on an error.
  i32 (*read)(void* user, u8* buffer, i32 size);
  // whence as in fseek; the new position, negative on an error.
  i64 (*seek)(void* user, i64 offset, i32 whence);
  i64 size;  // the file's size in bytes
};

struct HostVideoStreamInfo {
  u32 handler;            // the stream's four-character code
  u32 scale, rate;        // frames per second = rate / scale
  u32 length;             // frames
  u32 width, height;      // pixels
  u32 bitCount;           // bits per pixel of the stream's pictures
  u32 imageSize;          // bytes of one uncompressed picture
};

// The decompressor's output: pixels of bitsPerPixel (16 or 32) with the masks, rows top-down.
struct HostVideoOutputFormat {
  u32 width, height;
  u32 bitsPerPixel;
  u32 redMask, greenMask, blueMask;
};

struct HostVideoFile;

HostVideoResult HostVideo_Open(const HostVideoIo* io, HostVideoFile** out);
void HostVideo_GetInfo(const HostVideoFile* file, HostVideoStreamInfo* out);
// Reads the sample of frame `frame` into buffer. Frames run front to back: an earlier frame
// than the last one read is HostVideo_ErrOrder. A frame the file stores no sample for (a
// repeated picture) reads as 0 bytes.
HostVideoResult HostVideo_ReadSample(HostVideoFile* file, i32 frame, void* buffer, u32 capacity, u32* size);
// The frame of the next stored sample after the last one read (frames in between repeat the
// picture), or -1 when the stream holds no more.
i64 HostVideo_NextSampleFrame(HostVideoFile* file);
HostVideoResult HostVideo_BeginDecompress(HostVideoFile* file, const HostVideoOutputFormat* format);
// Decodes one sample into destination (width x height x bitsPerPixel / 8 bytes). With hurryUp
// the decoder's state advances but the picture is not converted. A sample of 0 bytes keeps
// the previous picture.
HostVideoResult HostVideo_Decompress(HostVideoFile* file, const void* sample, u32 size, bool hurryUp,
                                     void* destination);
void HostVideo_EndDecompress(HostVideoFile* file);
void HostVideo_Close(HostVideoFile* file);
const char* HostVideo_ResultText(HostVideoResult result);
