#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/av_module.h"
#include "platform/frame_rows.h"
#include "platform/output_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace kestrel {
namespace avmod {

using WriteResult = AvWriteResult;

namespace {

struct CompressorEntry {
  const char* name;
  const char* encoder;  // null: uncompressed
  const char* description;
  const char* default_format;  // pixel format when the choice names none; null: the closest one
};

// Lossy compressors default to the 4:2:0 form every player decodes.
constexpr CompressorEntry kCompressors[] = {
    {"uncompressed", nullptr, "Full Frames (Uncompressed)", nullptr},
    {"huffyuv", "huffyuv", "HuffYUV lossless", nullptr},
    {"ffvhuff", "ffvhuff", "HuffYUV, FFmpeg variant, lossless", nullptr},
    {"ffv1", "ffv1", "FFV1 lossless", nullptr},
    {"utvideo", "utvideo", "Ut Video lossless", nullptr},
    {"magicyuv", "magicyuv", "MagicYUV lossless", nullptr},
    {"mjpeg", "mjpeg", "Motion JPEG", nullptr},
    {"mpeg4", "mpeg4", "MPEG-4 Part 2", "yuv420p"},
    {"xvid", "libxvid", "MPEG-4 Part 2 (Xvid)", "yuv420p"},
    {"h264", "libx264", "H.264 (x264)", "yuv420p"},
};

const CompressorEntry* FindEntry(const std::string& name) {
  for (const CompressorEntry& e : kCompressors)
    if (name == e.name) return &e;
  return nullptr;
}

void QuietLibraries() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

const AVOutputFormat* AviFormat() { return av_guess_format("avi", nullptr, nullptr); }

// The encoder a choice names, with the entry when it is one of the list.
const AVCodec* ResolveEncoder(const std::string& codec, const CompressorEntry** entry, std::string* error) {
  *entry = FindEntry(codec);
  const char* encoder_name = *entry ? (*entry)->encoder : codec.c_str();
  if (*entry && !encoder_name) return nullptr;  // uncompressed
  const AVCodec* c = avcodec_find_encoder_by_name(encoder_name);
  if (!c) {
    *error = *entry ? "this build's libavcodec has no " + std::string(encoder_name) + " encoder"
                    : "unknown compressor '" + codec + "' (see kestrel avi --list-codecs)";
    return nullptr;
  }
  if (c->type != AVMEDIA_TYPE_VIDEO) {
    *error = "'" + codec + "' is not a video compressor";
    return nullptr;
  }
  if (avformat_query_codec(AviFormat(), c->id, FF_COMPLIANCE_NORMAL) != 1) {
    *error = "AVI cannot hold " + codec;
    return nullptr;
  }
  return c;
}

AVPixelFormat SourceFormat(AvFrameLayout layout) {
  return layout == AvFrameLayout::kYuy2 ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_BGR24;
}

bool FormatInList(const AVPixelFormat* list, AVPixelFormat f) {
  if (!list) return true;
  for (; *list != AV_PIX_FMT_NONE; ++list)
    if (*list == f) return true;
  return false;
}

// The file under the muxer: frames go from the caller's buffer straight to
// write(2), without a pass through an I/O buffer.
struct FileOutput {
  OutputFile out;  // unbuffered here: the muxer seeks

  static int Write(void* opaque, uint8_t* buf, int size) {
    OutputFile& out = static_cast<FileOutput*>(opaque)->out;
    const iovec part{buf, size_t(size)};
    return out.WriteV(&part, 1) ? size : AVERROR(out.error_code());
  }
  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    const int fd = static_cast<FileOutput*>(opaque)->out.fd();
    if (whence == AVSEEK_SIZE) {
      struct stat st;
      return ::fstat(fd, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
  }
};

constexpr int kIoBufferBytes = 1 << 16;

}  // namespace

std::vector<AvCompressorInfo> AvListCompressors() {
  QuietLibraries();
  std::vector<AvCompressorInfo> out;
  for (const CompressorEntry& e : kCompressors) {
    AvCompressorInfo info;
    info.name = e.name;
    info.encoder = e.encoder ? e.encoder : "";
    info.description = e.description;
    info.available = !e.encoder || avcodec_find_encoder_by_name(e.encoder) != nullptr;
    out.push_back(info);
  }
  return out;
}

bool AvCompressorUsable(const std::string& codec, std::string* error) {
  QuietLibraries();
  const CompressorEntry* entry = nullptr;
  std::string why;
  const AVCodec* c = ResolveEncoder(codec, &entry, &why);
  if (c || (entry && !entry->encoder)) return true;
  if (error) *error = why;
  return false;
}

struct Writer {
  AvCompressorChoice choice;
  AvFrameLayout layout = AvFrameLayout::kBgr24BottomUp;
  int32_t width = 0, height = 0;
  AvStreamRate rate;
  AVRational sample_aspect{0, 1};  // 0: not known
  AVRational time_base{1000, 25000};

  // Compressor; codec is null for uncompressed frames.
  const AVCodec* codec = nullptr;
  const CompressorEntry* entry = nullptr;
  AVPixelFormat encoder_format = AV_PIX_FMT_NONE;
  AVCodecContext* enc = nullptr;
  SwsContext* sws = nullptr;
  // YUY2 frames for a planar YUV compressor are unpacked here, without the
  // scaler: 4:2:2 as it is, 4:2:0 from the mean of two rows, full-range
  // formats rescaled to full levels.
  bool direct = false;
  bool levels = false;
  std::vector<uint8_t> chroma_rows;
  std::vector<const uint8_t*> row_starts;
  AVFrame* frame = nullptr;
  // The frames handed to the compressor come from pools: one it still holds
  // is never copied or overwritten, and a returned buffer is used again
  // rather than mapped anew. The buffers start zeroed, and only the picture
  // is written: compressors that read past the width see the same padding
  // in every run.
  AVBufferPool* pools[4] = {};
  int pool_linesize[4] = {};
  AVPacket* packet = nullptr;
  bool holds_frames = false;  // the compressor may keep frames back

  int32_t raw_frame_bytes = 0;

  AVFormatContext* oc = nullptr;
  AVStream* stream = nullptr;
  FileOutput file;
  bool write_failed = false;  // a frame of the open file was lost: the file is not kept
  int64_t next_pts = 0;
  int64_t file_first_pts = 0;

  ~Writer() {
    WriteResult ignored;
    std::string error;
    Close(&ignored, &error);
    FreeEncoder();
    sws_freeContext(sws);
    av_frame_free(&frame);
    for (AVBufferPool*& pool : pools) av_buffer_pool_uninit(&pool);
    av_packet_free(&packet);
  }

  void FreeEncoder() { avcodec_free_context(&enc); }

  bool OpenEncoder(std::string* error) {
    enc = avcodec_alloc_context3(codec);
    if (!enc) return *error = "out of memory", false;
    enc->width = width;
    enc->height = height;
    enc->time_base = time_base;
    enc->framerate = AVRational{rate.rate, rate.scale};
    enc->pix_fmt = encoder_format;
    enc->sample_aspect_ratio = sample_aspect.num ? sample_aspect : AVRational{1, 1};
    // The compressor's own threads (an option may say otherwise). One that
    // splits each frame into slices, a thread each, gets a slice for every
    // eight macroblock rows and at most half the processors: the job's
    // decoding and writing want the rest, and the slices wait for the
    // slowest one, so a thread too many costs more than one too few (MPEG-4
    // of a DVD frame on 16 slices took a quarter longer than on 4). The
    // count never follows the job's threads, as the slices shape the file.
    // Frame threads and the libraries' own pools choose for themselves:
    // libavcodec keeps Motion JPEG with rate control on one thread, as frame
    // threads would make each run's file differ.
    enc->thread_count = 0;
    if ((codec->capabilities & AV_CODEC_CAP_SLICE_THREADS) && !(codec->capabilities & AV_CODEC_CAP_FRAME_THREADS))
      enc->thread_count = std::clamp((height + 15) / 16 / 8, 1, std::max(1, (av_cpu_count() + 1) / 2));
    // One frame in, one frame out, as AVI players expect: no reordering.
    enc->max_b_frames = 0;
    if (choice.key_frame_rate > 0) enc->gop_size = choice.key_frame_rate;
    if (choice.data_rate > 0) enc->bit_rate = int64_t{choice.data_rate} * 1024 * 8;
    AVDictionary* opts = nullptr;
    bool has_crf = false;
    for (const auto& [k, v] : choice.options) {
      if (k == "pix_fmt") continue;
      if (k == "crf") has_crf = true;
      av_dict_set(&opts, k.c_str(), v.c_str(), 0);
    }
    const AVCodecDescriptor* desc = avcodec_descriptor_get(codec->id);
    const bool lossless = desc && (desc->props & AV_CODEC_PROP_LOSSLESS) && !(desc->props & AV_CODEC_PROP_LOSSY);
    if (choice.quality >= 0 && !lossless) {
      const int q = choice.quality > 10000 ? 10000 : choice.quality;
      if (enc->priv_data && av_opt_find(enc->priv_data, "crf", nullptr, 0, 0)) {
        if (!has_crf) av_opt_set_double(enc->priv_data, "crf", 51.0 * (10000 - q) / 10000.0, 0);
      } else {
        enc->flags |= AV_CODEC_FLAG_QSCALE;
        enc->global_quality = FF_QP2LAMBDA * (1 + (10000 - q) * 30 / 10000);
      }
    }
    int rc = avcodec_open2(enc, codec, &opts);
    std::string unused;
    for (const AVDictionaryEntry* e = av_dict_get(opts, "", nullptr, AV_DICT_IGNORE_SUFFIX); e;
         e = av_dict_get(opts, "", e, AV_DICT_IGNORE_SUFFIX))
      unused += unused.empty() ? e->key : std::string(", ") + e->key;
    av_dict_free(&opts);
    if (rc < 0) {
      FreeEncoder();
      return *error = choice.codec + " refuses these settings: " + AvError(rc), false;
    }
    if (!unused.empty()) {
      FreeEncoder();
      return *error = choice.codec + " has no option " + unused, false;
    }
    // Frame threads hand their frames out late, like a compressor with delay.
    holds_frames = (codec->capabilities & AV_CODEC_CAP_DELAY) != 0 || (enc->active_thread_type & FF_THREAD_FRAME) != 0;
    return true;
  }

  bool Setup(std::string* error) {
    const AVPixelFormat source = SourceFormat(layout);
    if (layout == AvFrameLayout::kYuy2 && (width & 1)) return *error = "YUY2 frames need an even width", false;
    if (!codec) {
      // Rows that are no whole number of 32-bit words are padded by the muxer.
      raw_frame_bytes = width * height * (layout == AvFrameLayout::kYuy2 ? 2 : 3);
    } else {
      encoder_format = AV_PIX_FMT_NONE;
      for (const auto& [k, v] : choice.options)
        if (k == "pix_fmt") {
          encoder_format = av_get_pix_fmt(v.c_str());
          if (encoder_format == AV_PIX_FMT_NONE) return *error = "unknown pixel format " + v, false;
          if (!FormatInList(codec->pix_fmts, encoder_format))
            return *error = choice.codec + " does not take " + v, false;
        }
      if (encoder_format == AV_PIX_FMT_NONE && entry && entry->default_format) {
        AVPixelFormat f = av_get_pix_fmt(entry->default_format);
        if (FormatInList(codec->pix_fmts, f)) encoder_format = f;
      }
      if (encoder_format == AV_PIX_FMT_NONE)
        encoder_format =
            codec->pix_fmts ? avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, source, 0, nullptr) : source;
      if (encoder_format == AV_PIX_FMT_NONE) return *error = choice.codec + " takes no picture format", false;
      if (!OpenEncoder(error)) return false;
      direct = layout == AvFrameLayout::kYuy2 && !(width & 1) &&
               (encoder_format == AV_PIX_FMT_YUV422P || encoder_format == AV_PIX_FMT_YUVJ422P ||
                encoder_format == AV_PIX_FMT_YUV420P || encoder_format == AV_PIX_FMT_YUVJ420P);
      if (direct) {
        levels = encoder_format == AV_PIX_FMT_YUVJ422P || encoder_format == AV_PIX_FMT_YUVJ420P;
        chroma_rows.resize(size_t(width) * 2);
      }
      if (!direct)
        sws = sws_getContext(width, height, source, width, height, encoder_format,
                             SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
      frame = av_frame_alloc();
      if ((!direct && !sws) || !frame) return *error = "cannot convert frames for " + choice.codec, false;
      if (!MakePools()) return *error = "out of memory", false;
    }
    packet = av_packet_alloc();
    if (!packet) return *error = "out of memory", false;
    return true;
  }

  bool Open(const std::string& path, std::string* error) {
    if (codec && !enc && !OpenEncoder(error)) return false;
    int rc = avformat_alloc_output_context2(&oc, AviFormat(), nullptr, path.c_str());
    if (rc < 0 || !oc) return *error = "cannot make an AVI file: " + AvError(rc), false;
    stream = avformat_new_stream(oc, nullptr);
    if (!stream) {
      Abandon();
      return *error = "out of memory", false;
    }
    stream->time_base = time_base;
    stream->avg_frame_rate = AVRational{rate.rate, rate.scale};
    stream->r_frame_rate = stream->avg_frame_rate;
    // The muxer writes the video properties header (with the display
    // aspect) from the stream's sample aspect, when it is known.
    stream->sample_aspect_ratio = sample_aspect;
    AVCodecParameters* par = stream->codecpar;
    AVDictionary* opts = nullptr;
    if (enc) {
      avcodec_parameters_from_context(par, enc);
    } else {
      par->codec_type = AVMEDIA_TYPE_VIDEO;
      par->codec_id = AV_CODEC_ID_RAWVIDEO;
      par->width = width;
      par->height = height;
      if (layout == AvFrameLayout::kYuy2) {
        par->format = AV_PIX_FMT_YUYV422;
        par->codec_tag = MKTAG('Y', 'U', 'Y', '2');
        par->bits_per_coded_sample = 16;
      } else {
        // BI_RGB with a positive height: rows bottom-up, as the frames are.
        par->format = AV_PIX_FMT_BGR24;
        par->codec_tag = 0;
        par->bits_per_coded_sample = 24;
        av_dict_set(&opts, "flipped_raw_rgb", "1", 0);
      }
    }
    par->sample_aspect_ratio = sample_aspect;
    const bool created = file.out.Create(path);
    uint8_t* io_buffer = created ? static_cast<uint8_t*>(av_malloc(kIoBufferBytes)) : nullptr;
    if (io_buffer)
      oc->pb = avio_alloc_context(io_buffer, kIoBufferBytes, 1, &file, nullptr, FileOutput::Write, FileOutput::Seek);
    if (!oc->pb) {
      const std::string why = created ? "cannot create " + path + ": out of memory" : file.out.error();
      av_free(io_buffer);
      av_dict_free(&opts);
      Abandon();
      return *error = why, false;
    }
    // Large writes (the frames) skip the buffer.
    oc->pb->direct = 1;
    oc->flags |= AVFMT_FLAG_CUSTOM_IO;
    rc = avformat_write_header(oc, &opts);
    av_dict_free(&opts);
    if (rc < 0) {
      const std::string why =
          file.out.ok() ? "cannot write the AVI header of " + path + ": " + AvError(rc) : file.out.error();
      Abandon();
      return *error = why, false;
    }
    file_first_pts = next_pts;
    write_failed = false;
    return true;
  }

  // Releases a file that never got its header.
  void Abandon() {
    CloseIo(false);
    avformat_free_context(oc);
    oc = nullptr;
    stream = nullptr;
  }

  // Flushes and releases the I/O context and closes the file, which appears
  // under its name only when `keep` and every write went well; the first error.
  int CloseIo(bool keep) {
    int rc = 0;
    if (oc && oc->pb) {
      avio_flush(oc->pb);
      rc = oc->pb->error;
      av_freep(&oc->pb->buffer);
      avio_context_free(&oc->pb);
    }
    // A file with a failed write never appears under its name.
    if (keep && rc == 0 && file.out.is_open() && !file.out.Commit()) rc = AVERROR(file.out.error_code());
    file.out.Discard();
    return rc;
  }

  bool WritePacket(AVPacket* pkt, WriteResult* result, std::string* error) {
    pkt->stream_index = 0;
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= file_first_pts;
    if (pkt->dts != AV_NOPTS_VALUE)
      pkt->dts -= file_first_pts;
    else
      pkt->dts = pkt->pts;
    av_packet_rescale_ts(pkt, time_base, stream->time_base);
    const int size = pkt->size;
    const bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    int rc = av_write_frame(oc, pkt);
    if (rc < 0) return *error = file.out.ok() ? "writing the AVI file failed: " + AvError(rc) : file.out.error(), false;
    result->bytes += size;
    result->key_frames += key ? 1 : 0;
    result->samples += 1;
    return true;
  }

  bool Drain(WriteResult* result, std::string* error) {
    for (;;) {
      int rc = avcodec_receive_packet(enc, packet);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) return *error = choice.codec + " failed: " + AvError(rc), false;
      bool ok = WritePacket(packet, result, error);
      av_packet_unref(packet);
      if (!ok) return false;
    }
  }

  bool Write(const uint8_t* data, WriteResult* result, std::string* error) {
    *result = {};
    if (!oc) return *error = "no AVI file is open", false;
    if (!codec) {
      // The frame is written from where it lies; the muxer does not keep it.
      packet->data = const_cast<uint8_t*>(data);
      packet->size = raw_frame_bytes;
      packet->flags = AV_PKT_FLAG_KEY;
      packet->pts = packet->dts = next_pts++;
      packet->duration = 1;
      bool ok = WritePacket(packet, result, error);
      packet->data = nullptr;
      packet->size = 0;
      return ok;
    }
    if (!NextFrame()) return *error = "out of memory", false;
    const int src_row = width * (layout == AvFrameLayout::kYuy2 ? 2 : 3);
    const uint8_t* src[4] = {data, nullptr, nullptr, nullptr};
    int src_stride[4] = {src_row, 0, 0, 0};
    if (layout == AvFrameLayout::kBgr24BottomUp) {
      // Read the bottom-up rows from the last one upwards.
      src[0] = data + size_t(height - 1) * src_row;
      src_stride[0] = -src_row;
    }
    if (direct)
      UnpackPlanar(data);
    else
      sws_scale(sws, src, src_stride, 0, height, frame->data, frame->linesize);
    frame->pts = next_pts++;
    const int rc = avcodec_send_frame(enc, frame);
    if (rc < 0) return *error = choice.codec + " failed: " + AvError(rc), false;
    return Drain(result, error);
  }

  bool MakePools() {
    int linesize[4];
    if (av_image_fill_linesizes(linesize, encoder_format, width) < 0) return false;
    ptrdiff_t strides[4];
    for (int i = 0; i < 4; ++i) strides[i] = pool_linesize[i] = FFALIGN(linesize[i], 64);
    size_t sizes[4];
    if (av_image_fill_plane_sizes(sizes, encoder_format, height, strides) < 0) return false;
    for (int i = 0; i < 4; ++i)
      if (sizes[i] > 0 && !(pools[i] = av_buffer_pool_init(sizes[i] + 64, av_buffer_allocz))) return false;
    return true;
  }

  // A frame of fresh buffers for the next picture.
  bool NextFrame() {
    av_frame_unref(frame);
    frame->format = encoder_format;
    frame->width = width;
    frame->height = height;
    for (int i = 0; i < 4 && pools[i]; ++i) {
      if (!(frame->buf[i] = av_buffer_pool_get(pools[i]))) return false;
      frame->data[i] = frame->buf[i]->data;
      frame->linesize[i] = pool_linesize[i];
    }
    return true;
  }

  bool Chroma420() const { return encoder_format == AV_PIX_FMT_YUV420P || encoder_format == AV_PIX_FMT_YUVJ420P; }

  void UnpackPlanar(const uint8_t* yuy2) {
    row_starts.resize(size_t(height));
    for (int y = 0; y < height; ++y) row_starts[size_t(y)] = yuy2 + size_t(y) * width * 2;
    const ptrdiff_t strides[3] = {frame->linesize[0], frame->linesize[1], frame->linesize[2]};
    Yuy2RowsToPlanes(row_starts.data(), width, height, Chroma420(), levels, frame->data, strides, chroma_rows.data());
  }

  // Planes made elsewhere, as UnpackPlanar makes them.
  bool WritePlanes(const uint8_t* const planes[3], const ptrdiff_t strides[3], WriteResult* result,
                   std::string* error) {
    *result = {};
    if (!oc) return *error = "no AVI file is open", false;
    if (!direct) return *error = "the compressor takes no planes", false;
    if (!NextFrame()) return *error = "out of memory", false;
    const bool c420 = Chroma420();
    for (int p = 0; p < 3; ++p) {
      const int rows = p == 0 || !c420 ? height : (height + 1) / 2;
      const size_t bytes = p == 0 ? size_t(width) : size_t(width / 2);
      for (int y = 0; y < rows; ++y)
        std::memcpy(frame->data[p] + y * frame->linesize[p], planes[p] + y * strides[p], bytes);
    }
    frame->pts = next_pts++;
    const int rc = avcodec_send_frame(enc, frame);
    if (rc < 0) return *error = choice.codec + " failed: " + AvError(rc), false;
    return Drain(result, error);
  }

  bool Close(WriteResult* result, std::string* error) {
    *result = {};
    if (!oc) return true;
    bool ok = true;
    if (enc && holds_frames) {
      // The held-back frames belong to this file. Afterwards the compressor
      // is spent; the next file opens it anew with the same settings.
      int rc = avcodec_send_frame(enc, nullptr);
      if (rc < 0 && rc != AVERROR_EOF) ok = false, *error = choice.codec + " failed: " + AvError(rc);
      if (ok) ok = Drain(result, error);
      FreeEncoder();
    }
    int rc = av_write_trailer(oc);
    if (rc < 0 && ok)
      ok = false, *error = file.out.ok() ? "finishing the AVI file failed: " + AvError(rc) : file.out.error();
    rc = CloseIo(ok && !write_failed);
    if (rc < 0 && ok)
      ok = false, *error = file.out.ok() ? "closing the AVI file failed: " + AvError(rc) : file.out.error();
    avformat_free_context(oc);
    oc = nullptr;
    stream = nullptr;
    return ok;
  }
};

Writer* Create(const AvCompressorChoice& choice, AvFrameLayout layout, int32_t width, int32_t height, AvStreamRate rate,
               AvSampleAspect aspect, std::string* error) {
  QuietLibraries();
  if (width < 1 || height < 1) return *error = "empty frame size", nullptr;
  if (rate.rate < 1 || rate.scale < 1) return *error = "no frame rate", nullptr;
  auto impl = std::make_unique<Writer>();
  impl->choice = choice;
  impl->layout = layout;
  impl->width = width;
  impl->height = height;
  impl->rate = rate;
  if (aspect.num > 0 && aspect.den > 0) impl->sample_aspect = AVRational{aspect.num, aspect.den};
  impl->time_base = AVRational{rate.scale, rate.rate};
  const CompressorEntry* entry = nullptr;
  std::string why;
  impl->codec = ResolveEncoder(choice.codec, &entry, &why);
  impl->entry = entry;
  if (!impl->codec && !(entry && !entry->encoder)) return *error = why, nullptr;
  if (!impl->Setup(error)) return nullptr;
  return impl.release();
}

void Destroy(Writer* w) { delete w; }

bool OpenFile(Writer* w, const std::string& path, std::string* error) {
  if (w->oc) return *error = "an AVI file is already open", false;
  return w->Open(path, error);
}

bool FileOpen(const Writer* w) { return w->oc != nullptr; }

bool WriteFrame(Writer* w, const uint8_t* frame, AvWriteResult* result, std::string* error) {
  const bool ok = w->Write(frame, result, error);
  w->write_failed |= !ok;
  return ok;
}

bool CloseFile(Writer* w, AvWriteResult* result, std::string* error) { return w->Close(result, error); }

bool TakesPlanes(const Writer* w, bool* chroma_420, bool* full_range) {
  if (!w->direct) return false;
  *chroma_420 = w->Chroma420();
  *full_range = w->levels;
  return true;
}

bool WritePlanes(Writer* w, const uint8_t* const planes[3], const ptrdiff_t strides[3], AvWriteResult* result,
                 std::string* error) {
  const bool ok = w->WritePlanes(planes, strides, result, error);
  w->write_failed |= !ok;
  return ok;
}

uint32_t Fourcc(const Writer* w) {
  const Writer& m = *w;
  if (!m.codec) return m.layout == AvFrameLayout::kYuy2 ? MKTAG('Y', 'U', 'Y', '2') : 0;
  if (m.enc && m.enc->codec_tag) return m.enc->codec_tag;
  return av_codec_get_tag(AviFormat()->codec_tag, m.codec->id);
}

const AvModuleApi kApi = {
    kAvModuleVersion,
    AvListCompressors,
    AvCompressorUsable,
    [](const AvCompressorChoice& c, AvFrameLayout l, int32_t w, int32_t h, AvStreamRate r, AvSampleAspect sa,
       std::string* e) { return static_cast<void*>(Create(c, l, w, h, r, sa, e)); },
    [](void* w) { Destroy(static_cast<Writer*>(w)); },
    [](void* w, const std::string& path, std::string* e) { return OpenFile(static_cast<Writer*>(w), path, e); },
    [](const void* w) { return FileOpen(static_cast<const Writer*>(w)); },
    [](void* w, const uint8_t* f, AvWriteResult* r, std::string* e) {
      return WriteFrame(static_cast<Writer*>(w), f, r, e);
    },
    [](void* w, AvWriteResult* r, std::string* e) { return CloseFile(static_cast<Writer*>(w), r, e); },
    [](const void* w) { return Fourcc(static_cast<const Writer*>(w)); },
    [](const void* w, bool* c420, bool* full) { return TakesPlanes(static_cast<const Writer*>(w), c420, full); },
    [](void* w, const uint8_t* const planes[3], const ptrdiff_t strides[3], AvWriteResult* r, std::string* e) {
      return WritePlanes(static_cast<Writer*>(w), planes, strides, r, e);
    },
};

}  // namespace avmod
}  // namespace kestrel

extern "C" __attribute__((visibility("default"))) const kestrel::AvModuleApi* kestrel_av_module() {
  return &kestrel::avmod::kApi;
}
