// Movies: a short AVI of generated frames, compressed with an old codec (Microsoft Video 1,
// else Cinepak, else Motion JPEG, whichever libavcodec has), and its companion sample.
#include <cmath>
#include <cstring>

#include "tests/support/bytes.h"
#include "tests/support/sample_files.h"
#include "tools/tolvar-content/content.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace {

// Holds one parsed source file. The defaults stand for lines the file may leave out. Zero in
// width, frames or toneSeconds means the line was not given, which Read and MovieSource_Build both
// test for.
struct MovieSource {
  u32 width = 0, height = 0;
  // Frames per second is rate / scale, so 30000 and 1001 give about 29.97.
  u32 rate = 15, scale = 1;
  u32 frames = 0;
  std::string picture = "bars";
  u8 colour[3] = {200, 160, 60};
  f32 toneHz = 0, toneSeconds = 0;
};

// Takes the lines in any order and skips those without words. A repeated keyword overwrites the
// earlier values, so the last one wins.
MovieSource Read(const fs::path& path) {
  SourceFile src(path);
  MovieSource m;
  for (size_t i = 0; i < src.LineCount(); ++i) {
    const auto w = src.Words(i);
    if (w.empty()) continue;
    if (w[0] == "size") {
      src.ExpectCount(i, w, 3);
      // Even sides: the codecs work in blocks.
      m.width = u32(src.Integer(i, w, 1, 16, 640)) & ~3u;
      // Clearing the low two bits rounds each side down to a multiple of four: 638 becomes 636,
      // and the minimum of 16 stays 16.
      m.height = u32(src.Integer(i, w, 2, 16, 480)) & ~3u;
    } else if (w[0] == "rate") {
      src.ExpectCount(i, w, 3);
      m.rate = u32(src.Integer(i, w, 1, 1, 1000000));
      m.scale = u32(src.Integer(i, w, 2, 1, 1000000));
    } else if (w[0] == "frames") {
      src.ExpectCount(i, w, 2);
      m.frames = u32(src.Integer(i, w, 1, 1, 10000));
    } else if (w[0] == "picture") {
      src.ExpectCount(i, w, 2);
      if (w[1] != "bars" && w[1] != "rings") src.Fail(i, "picture is bars or rings");
      m.picture = w[1];
    } else if (w[0] == "colour") {
      src.ExpectCount(i, w, 4);
      for (int c = 0; c < 3; ++c) m.colour[c] = u8(src.Integer(i, w, 1 + c, 0, 255));
    } else if (w[0] == "tone") {
      src.ExpectCount(i, w, 3);
      m.toneHz = src.Real(i, w, 1);
      m.toneSeconds = src.Real(i, w, 2);
      // Written as a negated range so that a NaN, which fails every comparison, is rejected too.
      // The 10000 Hz limit stays below half of the 22050 Hz sample rate used for the WAV.
      if (!(m.toneHz > 0 && m.toneHz < 10000 && m.toneSeconds > 0 && m.toneSeconds <= 60))
        src.Fail(i, "a tone is 0 to 10000 Hz for 0 to 60 seconds");
    } else {
      src.Fail(i, "unknown line '" + w[0] + "'");
    }
  }
  // Width and height are set by the same line, so testing width covers both.
  if (m.width == 0 || m.frames == 0) src.FailFile("needs its size and frames");
  return m;
}

// Frame i as 24-bit RGB: a pattern in the movie's colour that moves over time.
void Paint(const MovieSource& m, u32 index, std::vector<u8>& rgb) {
  // Runs from 0 up to just under 1. Read requires at least one frame, so the division is by a
  // nonzero count.
  const f32 t = f32(index) / f32(m.frames);
  for (u32 y = 0; y < m.height; ++y)
    for (u32 x = 0; x < m.width; ++x) {
      f32 v;
      if (m.picture == "bars") {
        // Bars are 16 pixels wide and move left 4 pixels a frame. At x = 0, frames 0 to 3 are dim
        // and frame 4 gives 16 / 16 = 1, which is bright; the pattern repeats every 8 frames.
        v = (((x + index * 4) / 16) % 2) ? 1.0f : 0.35f;
      } else {
        const f32 dx = f32(x) - m.width * 0.5f, dy = f32(y) - m.height * 0.5f;
        v = 0.5f + 0.5f * std::sin(std::sqrt(dx * dx + dy * dy) * 0.15f - t * 12.0f);
      }
      v *= 0.4f + 0.6f * t;  // brightening through the movie
      u8* p = &rgb[(size_t(y) * m.width + x) * 3];
      // With bars, a colour value of 200 in a bright bar of frame 0 gives 200 * 0.4 = 80.
      for (int c = 0; c < 3; ++c) p[c] = u8(std::lround(std::fmin(255.0f, m.colour[c] * v)));
    }
}

// Pairs a codec with the pixel format its frames are converted to. The codec belongs to libavcodec
// and is not freed here.
struct Encoder {
  const AVCodec* codec;
  AVPixelFormat format;
};

// The order of choices is the order of preference: the first encoder found wins. A null codec
// tells WriteAvi that none was found.
Encoder PickEncoder() {
  const struct {
    AVCodecID id;
    AVPixelFormat format;
  } choices[] = {{AV_CODEC_ID_MSVIDEO1, AV_PIX_FMT_RGB555LE},
                 {AV_CODEC_ID_CINEPAK, AV_PIX_FMT_RGB24},
                 {AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P}};
  for (const auto& c : choices)
    if (const AVCodec* codec = avcodec_find_encoder(c.id)) return {codec, c.format};
  return {nullptr, AV_PIX_FMT_NONE};
}

void WriteAvi(const fs::path& source, const MovieSource& m, const fs::path& out) {
  av_log_set_level(AV_LOG_ERROR);
  const Encoder enc = PickEncoder();
  if (!enc.codec) throw ContentError(source, 0, "libavcodec has none of the movie encoders");
  AVFormatContext* oc = nullptr;
  // The format is named outright because the output path ends in ".part", which gives libavformat
  // no extension to guess from.
  if (avformat_alloc_output_context2(&oc, nullptr, "avi", out.c_str()) < 0 || !oc)
    throw ContentError(source, 0, "cannot start an AVI file");
  AVCodecContext* cc = avcodec_alloc_context3(enc.codec);
  AVStream* st = avformat_new_stream(oc, nullptr);
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  SwsContext* sws = nullptr;
  std::string failure;
  // Sends one frame, or null to begin the flush, then writes out every packet that is ready. One
  // frame may yield no packet or several, so EAGAIN (more input needed) and EOF (flush complete)
  // both count as success.
  auto drain = [&](bool flush) {
    if (avcodec_send_frame(cc, flush ? nullptr : frame) < 0) return false;
    for (;;) {
      const int r = avcodec_receive_packet(cc, pkt);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return false;
      // Frame times count in the encoder's time base, but writing the header may change the
      // stream's, so each packet is converted before it is written.
      av_packet_rescale_ts(pkt, cc->time_base, st->time_base);
      pkt->stream_index = st->index;
      if (av_interleaved_write_frame(oc, pkt) < 0) return false;
    }
  };
  // Runs once; a break records its failure and goes straight to the shared cleanup below.
  do {
    if (!cc || !st || !frame || !pkt) {
      failure = "out of memory";
      break;
    }
    cc->width = int(m.width);
    cc->height = int(m.height);
    // One tick lasts one frame, which lets the loop below use the frame index as its pts.
    cc->time_base = AVRational{int(m.scale), int(m.rate)};
    cc->framerate = AVRational{int(m.rate), int(m.scale)};
    cc->pix_fmt = enc.format;
    cc->gop_size = 15;
    // Must be set before the encoder is opened, since that is when it decides where its headers
    // go.
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) cc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(cc, enc.codec, nullptr) < 0 || avcodec_parameters_from_context(st->codecpar, cc) < 0) {
      failure = "cannot open the encoder";
      break;
    }
    st->time_base = cc->time_base;
    if (avio_open(&oc->pb, out.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(oc, nullptr) < 0) {
      failure = "cannot write " + out.string();
      break;
    }
    frame->format = enc.format;
    frame->width = cc->width;
    frame->height = cc->height;
    if (av_frame_get_buffer(frame, 0) < 0) {
      failure = "out of memory";
      break;
    }
    // Source and target sizes match, so this only converts the pixel format.
    sws = sws_getContext(cc->width, cc->height, AV_PIX_FMT_RGB24, cc->width, cc->height, enc.format, SWS_POINT,
                         nullptr, nullptr, nullptr);
    std::vector<u8> rgb(size_t(m.width) * m.height * 3);
    for (u32 i = 0; i < m.frames && failure.empty(); ++i) {
      Paint(m, i, rgb);
      // The encoder may still hold a reference to the last frame's buffer; this gives the frame
      // its own copy in that case, so that drawing the next one doesn't alter it.
      if (av_frame_make_writable(frame) < 0) failure = "out of memory";
      const u8* src[1] = {rgb.data()};
      const int pitch[1] = {int(m.width * 3)};
      sws_scale(sws, src, pitch, 0, cc->height, frame->data, frame->linesize);
      frame->pts = i;
      if (failure.empty() && !drain(false)) failure = "the encoder failed";
    }
    // Encoders can hold packets back, so they are flushed before the trailer closes the file.
    if (failure.empty() && !drain(true)) failure = "the encoder failed";
    if (failure.empty() && av_write_trailer(oc) < 0) failure = "cannot finish " + out.string();
  } while (false);
  // The free calls accept null, so this works however far the setup got. The output file is closed
  // before the format context that holds its handle is freed, and that last call also frees the
  // stream.
  sws_freeContext(sws);
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&cc);
  if (oc && oc->pb) avio_closep(&oc->pb);
  avformat_free_context(oc);
  if (!failure.empty()) throw ContentError(source, 0, failure);
}

}  // namespace

// Builds the AVI under a temporary name and renames it once complete, so a failed encode leaves no
// partial file under the final name. The WAV is written only if the source has a tone, after the
// AVI is in place.
void MovieSource_Build(const fs::path& path, const fs::path& outFolder) {
  const MovieSource m = Read(path);
  fs::create_directories(outFolder);
  const std::string stem = path.stem().string();
  const fs::path avi = outFolder / (stem + ".avi");
  fs::path part = avi;
  part += ".part";
  try {
    WriteAvi(path, m, part);
    fs::rename(part, avi);
  } catch (...) {
    // The error code overload keeps a failed removal from throwing and replacing the original
    // exception.
    std::error_code ignored;
    fs::remove(part, ignored);
    throw;
  }
  if (m.toneSeconds > 0) {
    // The companion sample: streamed 16-bit PCM, fading out over its last fifth.
    const u32 rate = 22050;
    std::vector<i16> samples(size_t(m.toneSeconds * rate));
    for (size_t i = 0; i < samples.size(); ++i) {
      const f32 t = f32(i) / f32(rate);
      // For a 2 second tone the fade lasts 0.4 seconds: the ratio is 1 at 1.6 seconds and 0.5 at
      // 1.8. Before that it exceeds 1 and fmin holds it at full level.
      const f32 fade = std::fmin(1.0f, (m.toneSeconds - t) / (0.2f * m.toneSeconds));
      samples[i] = i16(std::lround(6000.0f * fade * std::sin(6.2831853f * m.toneHz * t)));
    }
    const fs::path wav = outFolder / (stem + ".wav");
    if (!Bytes_WriteFile(wav.string(), SampleFile_Pcm16(0, 1, rate, samples)))
      throw ContentError(path, 0, "cannot write " + wav.string());
  }
}
