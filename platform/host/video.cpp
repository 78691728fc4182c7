/*
 * Reads the video stream of an AVI file and turns its samples into pictures, in two halves that
 * share one record. For reading, libavformat pulls bytes through the caller's callbacks, one
 * packet is held ahead, and raw samples are handed out by rising frame number. For decoding, the
 * caller passes a sample back in, libavcodec makes the picture and libswscale converts it to the
 * caller's pixel layout. HostVideo_Open comes first and HostVideo_BeginDecompress before
 * HostVideo_Decompress; decoding can be ended and begun again while the file stays open.
 */
#include "platform/host/video.h"

#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kIoBufferSize = 32768;
// Largest accepted side of the stream's picture; the output may be up to twice that, 8192.
constexpr u32 kMaxSide = 4096;

}  // namespace

// Owns everything belonging to one open file. The pointers start null so that HostVideo_Close can
// take down a record HostVideo_Open filled only in part.
struct HostVideoFile {
  HostVideoIo io;
  AVIOContext* avio = nullptr;
  AVFormatContext* format = nullptr;
  int stream = -1;
  HostVideoStreamInfo info{};
  AVPacket* pending = nullptr;  // a sample read ahead, of a later frame than asked for
  // Frame number of the packet in pending, or -1 when there is none. Whoever unrefs pending must
  // reset this too, or FillPending will not read on.
  i64 pendingFrame = -1;
  i64 nextCount = 0;  // frame number of a packet without time stamps
  // Last frame number asked for with success or found too large; -1 at first so that frame 0
  // passes the order check.
  i64 lastRead = -1;
  AVCodecContext* codec = nullptr;
  AVFrame* picture = nullptr;
  bool hasPicture = false;
  SwsContext* scaler = nullptr;
  HostVideoOutputFormat out{};
  AVPixelFormat outFormat = AV_PIX_FMT_NONE;
  AVPacket* packet = nullptr;
  // Input copy for the decoder, grown on demand and kept until HostVideo_Close, so it outlasts
  // HostVideo_EndDecompress.
  u8* padded = nullptr;
  u32 paddedSize = 0;
};

namespace {

// The caller's read reports the end as 0, but libavformat wants AVERROR_EOF for it.
int ReadPacketFn(void* opaque, u8* buffer, int size) {
  HostVideoFile* f = static_cast<HostVideoFile*>(opaque);
  const i32 n = f->io.read(f->io.user, buffer, size);
  if (n < 0) return AVERROR(EIO);
  if (n == 0) return AVERROR_EOF;
  return n;
}

int64_t SeekFn(void* opaque, int64_t offset, int whence) {
  HostVideoFile* f = static_cast<HostVideoFile*>(opaque);
  // With AVSEEK_SIZE libavformat is asking for the file's size, not moving, so the caller's seek
  // is not involved. AVSEEK_FORCE is stripped below because the callback expects a plain origin.
  if (whence & AVSEEK_SIZE) return f->io.size;
  const i64 r = f->io.seek(f->io.user, offset, whence & ~AVSEEK_FORCE);
  return r < 0 ? AVERROR(EIO) : r;
}

// The masks describe a little-endian pixel while the 32-bit FFmpeg names give byte order: red at
// 0xFF0000 lies in the third byte, hence BGR0. Other mask sets give AV_PIX_FMT_NONE, which
// HostVideo_BeginDecompress refuses.
AVPixelFormat OutputPixelFormat(const HostVideoOutputFormat& o) {
  if (o.bitsPerPixel == 16) {
    if (o.redMask == 0xF800 && o.greenMask == 0x07E0 && o.blueMask == 0x001F) return AV_PIX_FMT_RGB565LE;
    if (o.redMask == 0x7C00 && o.greenMask == 0x03E0 && o.blueMask == 0x001F) return AV_PIX_FMT_RGB555LE;
  } else if (o.bitsPerPixel == 32) {
    if (o.redMask == 0xFF0000 && o.greenMask == 0xFF00 && o.blueMask == 0xFF) return AV_PIX_FMT_BGR0;
    if (o.redMask == 0xFF && o.greenMask == 0xFF00 && o.blueMask == 0xFF0000) return AV_PIX_FMT_RGB0;
  }
  return AV_PIX_FMT_NONE;
}

// Takes the presentation stamp, else the decoding stamp, else the running count. With nextCount at
// 5, a packet stamped 3 becomes frame 5 and one stamped 8 becomes 8, so numbers strictly rise and
// are never negative.
i64 PacketFrame(HostVideoFile* f, const AVPacket* p) {
  i64 n = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts != AV_NOPTS_VALUE ? p->dts : f->nextCount;
  if (n < f->nextCount) n = f->nextCount;  // time stamps never run backwards
  f->nextCount = n + 1;
  return n;
}

}  // namespace

HostVideoResult HostVideo_Open(const HostVideoIo* io, HostVideoFile** out) {
  *out = nullptr;
  if (!io || !io->read || !io->seek) return HostVideo_ErrOpen;
  // Problems come back as results; the library says nothing on its own.
  av_log_set_level(AV_LOG_QUIET);
  HostVideoFile* f = new (std::nothrow) HostVideoFile;
  if (!f) return HostVideo_ErrMemory;
  // The callback record is copied, but what its user pointer refers to must stay valid until
  // HostVideo_Close.
  f->io = *io;
  u8* buffer = static_cast<u8*>(av_malloc(kIoBufferSize));
  f->avio = buffer ? avio_alloc_context(buffer, kIoBufferSize, 0, f, ReadPacketFn, nullptr, SeekFn) : nullptr;
  f->format = avformat_alloc_context();
  f->packet = av_packet_alloc();
  f->pending = av_packet_alloc();
  if (!f->avio || !f->format || !f->packet || !f->pending) {
    // Until the I/O context exists nothing else owns the buffer; afterwards HostVideo_Close frees
    // it through the context.
    if (!f->avio) av_free(buffer);
    HostVideo_Close(f);
    return HostVideo_ErrMemory;
  }
  f->format->pb = f->avio;
  // Tells libavformat that the I/O context is the caller's, so closing the format leaves it for
  // HostVideo_Close to free.
  f->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // Only AVI: the reader never guesses at other container formats.
  const AVInputFormat* avi = av_find_input_format("avi");
  if (!avi || avformat_open_input(&f->format, nullptr, avi, nullptr) < 0) {
    f->format = nullptr;  // freed by the failed open
    HostVideo_Close(f);
    return HostVideo_ErrOpen;
  }
  f->stream = -1;
  for (unsigned i = 0; i < f->format->nb_streams; ++i) {
    if (f->format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      f->stream = int(i);
      break;
    }
  }
  if (f->stream < 0) {
    HostVideo_Close(f);
    return HostVideo_ErrNoVideo;
  }
  for (unsigned i = 0; i < f->format->nb_streams; ++i)
    if (int(i) != f->stream) f->format->streams[i]->discard = AVDISCARD_ALL;
  const AVStream* st = f->format->streams[f->stream];
  const AVCodecParameters* par = st->codecpar;
  // The stream's time base is its scale over its rate: one tick per frame.
  const i64 scale = st->time_base.num, rate = st->time_base.den;
  // Bounding the sides also keeps the size arithmetic below within 32 bits: 4096 * 4096 * 4 is
  // 67108864.
  if (par->width <= 0 || par->height <= 0 || u32(par->width) > kMaxSide || u32(par->height) > kMaxSide ||
      scale <= 0 || rate <= 0 || scale > 0xFFFFFFFFll || rate > 0xFFFFFFFFll) {
    HostVideo_Close(f);
    return HostVideo_ErrFormat;
  }
  HostVideoStreamInfo& info = f->info;
  info.handler = par->codec_tag;
  info.scale = u32(scale);
  info.rate = u32(rate);
  i64 frames = st->nb_frames;
  // The duration can stand in for the frame count because one tick is one frame. A length of 0
  // means unknown.
  if (frames <= 0 && st->duration > 0) frames = st->duration;
  info.length = frames > 0 && frames < 0x7FFFFFFF ? u32(frames) : 0;
  info.width = u32(par->width);
  info.height = u32(par->height);
  info.bitCount = par->bits_per_coded_sample > 0 && par->bits_per_coded_sample <= 32 ? u32(par->bits_per_coded_sample) : 24;
  // Bits are rounded up to whole bytes: 320 x 240 at 24 bits gives 230400, and 15 bits count as 2
  // bytes.
  info.imageSize = info.width * info.height * ((info.bitCount + 7) / 8);
  *out = f;
  return HostVideo_Ok;
}

void HostVideo_GetInfo(const HostVideoFile* file, HostVideoStreamInfo* out) { *out = file->info; }

namespace {
enum class Fill { Ok, End, Error };
// Reads ahead to the next sample of the video stream.
Fill FillPending(HostVideoFile* f) {
  while (f->pendingFrame < 0) {
    const int r = av_read_frame(f->format, f->pending);
    if (r == AVERROR_EOF) return Fill::End;
    if (r < 0) return Fill::Error;
    if (f->pending->stream_index != f->stream) {
      av_packet_unref(f->pending);
      continue;
    }
    f->pendingFrame = PacketFrame(f, f->pending);
  }
  return Fill::Ok;
}
}  // namespace

// Looks ahead without consuming: the sample stays pending for HostVideo_ReadSample. Both the end
// of the stream and a read error give -1.
i64 HostVideo_NextSampleFrame(HostVideoFile* f) {
  for (;;) {
    if (FillPending(f) != Fill::Ok) return -1;
    if (f->pendingFrame > f->lastRead) return f->pendingFrame;
    av_packet_unref(f->pending);  // one the caller passed over
    f->pendingFrame = -1;
  }
}

// Ok with size 0 means the frame has no sample and the previous picture stands. With samples at 0
// and 3, asking for 1 gives size 0 and keeps sample 3 pending until frame 3 is asked for. Frames
// may be skipped but not repeated or taken backwards.
HostVideoResult HostVideo_ReadSample(HostVideoFile* f, i32 frame, void* buffer, u32 capacity, u32* size) {
  *size = 0;
  if (frame < 0 || i64(frame) <= f->lastRead) return HostVideo_ErrOrder;
  for (;;) {
    const Fill fill = FillPending(f);
    if (fill == Fill::Error) return HostVideo_ErrRead;
    if (fill == Fill::End) {
      // Past the last sample the last picture stands until the stream's length.
      if (i64(frame) >= i64(f->info.length)) return HostVideo_ErrRead;
      f->lastRead = frame;
      return HostVideo_Ok;
    }
    if (f->pendingFrame < frame) {  // a sample the caller passed over
      av_packet_unref(f->pending);
      f->pendingFrame = -1;
      continue;
    }
    f->lastRead = frame;
    if (f->pendingFrame > frame) return HostVideo_Ok;  // no sample of its own: the same picture
    const u32 n = u32(f->pending->size);
    HostVideoResult result = HostVideo_Ok;
    // A sample that does not fit is still dropped and its frame counted as read, so asking for it
    // again gives HostVideo_ErrOrder.
    if (n > capacity)
      result = HostVideo_ErrTooLarge;
    else {
      if (n) std::memcpy(buffer, f->pending->data, n);
      *size = n;
    }
    av_packet_unref(f->pending);
    f->pendingFrame = -1;
    return result;
  }
}

HostVideoResult HostVideo_BeginDecompress(HostVideoFile* f, const HostVideoOutputFormat* format) {
  if (!f) return HostVideo_ErrNotStarted;
  // Ends any earlier decoding first, so a call that fails leaves none running.
  HostVideo_EndDecompress(f);
  if (format->width == 0 || format->height == 0 || format->width > 2 * kMaxSide || format->height > 2 * kMaxSide)
    return HostVideo_ErrFormat;
  const AVPixelFormat pf = OutputPixelFormat(*format);
  if (pf == AV_PIX_FMT_NONE) return HostVideo_ErrNoCodec;
  const AVCodecParameters* par = f->format->streams[f->stream]->codecpar;
  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  if (!decoder) return HostVideo_ErrNoCodec;
  f->codec = avcodec_alloc_context3(decoder);
  f->picture = av_frame_alloc();
  if (!f->codec || !f->picture) {
    HostVideo_EndDecompress(f);
    return HostVideo_ErrMemory;
  }
  // Frame threading would hold pictures back for several packets, while HostVideo_Decompress looks
  // for a picture right after each one.
  f->codec->thread_count = 1;
  if (avcodec_parameters_to_context(f->codec, par) < 0 || avcodec_open2(f->codec, decoder, nullptr) < 0) {
    HostVideo_EndDecompress(f);
    return HostVideo_ErrNoCodec;
  }
  f->out = *format;
  f->outFormat = pf;
  f->hasPicture = false;
  return HostVideo_Ok;
}

// Size 0 skips the decoder and converts the picture already held. With hurryUp the sample is still
// decoded, since later ones may build on it, but the conversion is skipped and destination is not
// written.
HostVideoResult HostVideo_Decompress(HostVideoFile* f, const void* sample, u32 size, bool hurryUp, void* destination) {
  if (!f->codec) return HostVideo_ErrNotStarted;
  if (size > 0) {
    // The decoder reads a little past the end of its input: give it a padded copy.
    const u32 need = size + AV_INPUT_BUFFER_PADDING_SIZE;
    // Catches the sum wrapping past 32 bits.
    if (need < size) return HostVideo_ErrMemory;
    if (need > f->paddedSize) {
      u8* p = static_cast<u8*>(av_realloc(f->padded, need));
      if (!p) return HostVideo_ErrMemory;
      f->padded = p;
      f->paddedSize = need;
    }
    std::memcpy(f->padded, sample, size);
    std::memset(f->padded + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    av_packet_unref(f->packet);
    f->packet->data = f->padded;
    f->packet->size = int(size);
    const int r = avcodec_send_packet(f->codec, f->packet);
    // The packet only borrowed the padded copy; clearing it leaves no pointer behind that a later
    // realloc would make stale.
    f->packet->data = nullptr;
    f->packet->size = 0;
    if (r < 0 && r != AVERROR(EAGAIN)) return HostVideo_ErrDecode;
    const int g = avcodec_receive_frame(f->codec, f->picture);
    if (g == 0)
      f->hasPicture = true;
    else if (g != AVERROR(EAGAIN))
      return HostVideo_ErrDecode;
  }
  if (hurryUp || !f->hasPicture) return HostVideo_Ok;
  AVFrame* p = f->picture;
  if (p->width <= 0 || p->height <= 0 || p->format < 0) return HostVideo_ErrDecode;
  // Reuses the scaler while sizes and formats stay the same and replaces it when they change.
  // SWS_POINT picks the nearest pixel without blending.
  f->scaler = sws_getCachedContext(f->scaler, p->width, p->height, AVPixelFormat(p->format), int(f->out.width),
                                   int(f->out.height), f->outFormat, SWS_POINT, nullptr, nullptr, nullptr);
  if (!f->scaler) return HostVideo_ErrDecode;
  u8* dst[4] = {static_cast<u8*>(destination), nullptr, nullptr, nullptr};
  // Rows are packed without padding, top row first: 640 pixels at 16 bits give a pitch of 1280,
  // and destination must hold height times that.
  int pitch[4] = {int(f->out.width * (f->out.bitsPerPixel / 8)), 0, 0, 0};
  if (sws_scale(f->scaler, p->data, p->linesize, 0, p->height, dst, pitch) <= 0) return HostVideo_ErrDecode;
  return HostVideo_Ok;
}

// Can be called at any stage, even twice, since what is freed is also nulled. The reading position
// is untouched.
void HostVideo_EndDecompress(HostVideoFile* f) {
  if (!f) return;
  if (f->codec) avcodec_free_context(&f->codec);
  if (f->picture) av_frame_free(&f->picture);
  if (f->scaler) {
    sws_freeContext(f->scaler);
    f->scaler = nullptr;
  }
  f->hasPicture = false;
}

void HostVideo_Close(HostVideoFile* f) {
  if (!f) return;
  HostVideo_EndDecompress(f);
  // The format goes before the I/O context it reads through.
  if (f->format) avformat_close_input(&f->format);
  if (f->avio) {
    // Freed through the context, because libavformat may have replaced the buffer allocated in
    // HostVideo_Open.
    av_freep(&f->avio->buffer);
    avio_context_free(&f->avio);
  }
  if (f->packet) av_packet_free(&f->packet);
  if (f->pending) av_packet_free(&f->pending);
  av_free(f->padded);
  delete f;
}

const char* HostVideo_ResultText(HostVideoResult r) {
  switch (r) {
    case HostVideo_Ok: return "no error";
    case HostVideo_ErrOpen: return "not a readable AVI file";
    case HostVideo_ErrNoVideo: return "no video stream";
    case HostVideo_ErrFormat: return "unsupported video format";
    case HostVideo_ErrNoCodec: return "no decompressor for the video";
    case HostVideo_ErrRead: return "a frame could not be read";
    case HostVideo_ErrTooLarge: return "a frame is larger than the picture";
    case HostVideo_ErrDecode: return "a frame could not be decoded";
    case HostVideo_ErrOrder: return "frames read out of order";
    case HostVideo_ErrNotStarted: return "no decompression started";
    case HostVideo_ErrMemory: return "out of memory";
  }
  return "unknown error";
}
