#include "app/decode_output.h"

#include <cerrno>
#include <cstring>
#include <numeric>

#include <sys/uio.h>
#include <unistd.h>

#include "run/program.h"
#include "video/slice.h"

namespace kestrel {

namespace {
// The buffer gathers only the headers; the planes are written directly.
constexpr size_t kWriteBuffer = 64 << 10;

// writev until everything is out (pipes take partial writes).
bool WriteAll(int fd, iovec* parts, int count) {
  while (count > 0) {
    const ssize_t n = ::writev(fd, parts, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    size_t done = static_cast<size_t>(n);
    while (count > 0 && done >= parts->iov_len) {
      done -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<uint8_t*>(parts->iov_base) + done;
      parts->iov_len -= done;
    }
  }
  return true;
}
}  // namespace

std::string Y4mRate(const SequenceInfo& s) {
  static const char* const kRates[9] = {"0:0", "24000:1001", "24:1", "25:1", "30000:1001",
                                        "30:1", "50:1", "60000:1001", "60:1"};
  const int code = s.frame_rate_code;
  return std::string("F") + (code >= 1 && code <= 8 ? kRates[code] : kRates[0]);
}

std::string Y4mSampleAspect(const SequenceInfo& s) {
  // aspect_ratio_information gives the display aspect; the sample aspect
  // follows from the display size.
  static const int kDisplay[5][2] = {{0, 0}, {1, 1}, {4, 3}, {16, 9}, {221, 100}};
  const int code = s.aspect_ratio_information;
  if (!s.seen_sequence_extension || code < 1 || code > 4 || s.horizontal_size <= 0 || s.vertical_size <= 0)
    return "A0:0";
  if (code == 1) return "A1:1";
  int64_t num = int64_t{kDisplay[code][0]} * s.vertical_size;
  int64_t den = int64_t{kDisplay[code][1]} * s.horizontal_size;
  int64_t g = std::gcd(num, den);
  return "A" + std::to_string(num / g) + ":" + std::to_string(den / g);
}

bool DecodedFrameWriter::Open(const std::string& path, std::string* error) {
  is_stdout_ = path == "-";
  file_ = is_stdout_ ? stdout : std::fopen(path.c_str(), "wb");
  if (!file_) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  buffer_.resize(kWriteBuffer);
  std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
  y4m_ = path.size() > 4 && path.compare(path.size() - 4, 4, ".y4m") == 0;
  return true;
}

bool DecodedFrameWriter::Close() {
  if (!file_) return !failed_;
  if (std::fflush(file_) != 0) failed_ = true;
  if (!is_stdout_ && std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  return !failed_;
}

void DecodedFrameWriter::Attach(Program& p) {
  // Other decoders complete the last picture at the end of the input; an end
  // code after the last file lets the slices finish the same way.
  p.buf.append_end_code = true;
  p.out.sink = [this](Program& prog, uint8_t* const planes[3], const PictureRecord& record, int, int) {
    Write(prog, planes, record);
  };
}

void DecodedFrameWriter::WriteHeader(const Program& p, const PictureRecord& first) {
  const SequenceInfo& s = p.video.seq;
  const char* interlacing = s.progressive_sequence ? "Ip" : ((first.field_code >> 1) ? "It" : "Ib");
  const char* chroma = p.video.setup_chroma_format == 3 ? "C444" : p.video.setup_chroma_format == 2 ? "C422" : "C420jpeg";
  std::fprintf(file_, "YUV4MPEG2 W%d H%d %s %s %s %s\n", p.video.coded_width, p.video.coded_height,
               Y4mRate(s).c_str(), interlacing, Y4mSampleAspect(s).c_str(), chroma);
}

void DecodedFrameWriter::Write(const Program& p, const uint8_t* const planes[3], const PictureRecord& record) {
  if (!file_ || failed_) return;
  if (y4m_ && !header_done_) WriteHeader(p, record);
  header_done_ = true;
  if (y4m_) std::fputs("FRAME\n", file_);
  const VideoState& v = p.video;
  const size_t luma = static_cast<size_t>(v.coded_width) * v.coded_height;
  const size_t chroma = static_cast<size_t>(v.chroma_width) * v.chroma_height;
  // The planes go to the descriptor in one call, after what the stream
  // buffer holds: through fwrite each plane would first top up the buffer
  // with a copy.
  if (std::fflush(file_) != 0) {
    failed_ = true;
    return;
  }
  iovec parts[3] = {{const_cast<uint8_t*>(planes[0]), luma},
                    {const_cast<uint8_t*>(planes[1]), chroma},
                    {const_cast<uint8_t*>(planes[2]), chroma}};
  if (!WriteAll(fileno(file_), parts, 3)) failed_ = true;
  ++frames_;
}

void DecodedFrameWriter::WriteHeldBack(Program& p) {
  VideoState& v = p.video;
  FrameStore& fs = v.frames;
  if (!fs.backward[0]) return;
  const int n = v.frame_counter;
  const bool b_picture = v.pic.picture_coding_type == 3;
  if (PictureLeftUnfinished(p)) {
    // The end of the input came after the picture's slices: finish what
    // DecodePicture had left to do, then hand out the held-back reference.
    const bool complete = v.pic.picture_structure == 3 || v.second_field;
    if (complete) {
      if (b_picture) {
        Write(p, fs.auxiliary, v.current_record);
        Write(p, fs.backward, v.last_ref_record);
      } else {
        if (n != 0) Write(p, fs.forward, v.prev_ref_record);
        Write(p, fs.backward, v.last_ref_record);
      }
    } else if (n != 0) {
      // Only the first field of a frame came: its frame is left out.
      if (b_picture)
        Write(p, fs.backward, v.last_ref_record);
      else
        Write(p, fs.forward, v.prev_ref_record);
    }
    return;
  }
  if (n == 0) return;
  if (v.second_field && !b_picture)
    Write(p, fs.forward, v.prev_ref_record);  // a lone first field of a reference came last
  else
    Write(p, fs.backward, v.last_ref_record);
}

}  // namespace kestrel
