#include "input/block_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace kestrel {

namespace {

// Up to n bytes at `at`; a failed read counts as the end of the file rather
// than as data.
int64_t ReadFully(int fd, uint8_t* dst, int64_t n, int64_t at) {
  int64_t len = 0;
  while (len < n) {
    ssize_t r = ::pread(fd, dst + len, static_cast<size_t>(n - len), at + len);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    len += r;
  }
  return len;
}

}  // namespace

// One chunk read ahead on a helper thread.
struct BlockReader::Prefetch {
  std::mutex m;
  std::condition_variable cv;
  std::unique_ptr<uint8_t[]> data;
  int fd = -1;
  int32_t file = -1;
  int64_t start = 0, len = 0;
  bool asked = false, busy = false, quit = false;
  std::thread worker;

  Prefetch() : data(new uint8_t[kChunk]), worker([this] { Work(); }) {}
  ~Prefetch() {
    {
      std::lock_guard<std::mutex> lock(m);
      quit = true;
    }
    cv.notify_all();
    worker.join();
  }
  void Work() {
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      cv.wait(lock, [&] { return quit || asked; });
      if (quit) return;
      asked = false;
      busy = true;
      const int f = fd;
      const int64_t at = start;
      lock.unlock();
      const int64_t got = ReadFully(f, data.get(), kChunk, at);
      lock.lock();
      len = got;
      busy = false;
      cv.notify_all();
    }
  }
  // The chunk asked for when it is the one at `at` of file `index` (its
  // buffer exchanged for `into`), waiting only for a read under way: one
  // the helper has not begun (its processor busy with other work) is taken
  // back, and the caller reads for itself.
  bool Take(int32_t index, int64_t at, std::unique_ptr<uint8_t[]>& into, int64_t* got) {
    std::unique_lock<std::mutex> lock(m);
    if (asked) asked = false, file = -1;
    cv.wait(lock, [&] { return !busy; });
    if (file != index || start != at) return false;
    file = -1;
    std::swap(into, data);
    *got = len;
    return true;
  }
  void Ask(int f, int32_t index, int64_t at) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return !asked && !busy; });
    fd = f;
    file = index;
    start = at;
    asked = true;
    cv.notify_all();
  }
  void Drop() {
    std::unique_lock<std::mutex> lock(m);
    asked = false;
    cv.wait(lock, [&] { return !busy; });
    file = -1;
  }
};

BlockReader::BlockReader(const InputFileList& files) : files_(files) {}
BlockReader::~BlockReader() = default;

void BlockReader::SetPrefetch(bool on) {
  if (on && !prefetch_) prefetch_ = std::make_unique<Prefetch>();
  if (!on) prefetch_.reset();
}

void BlockReader::Forget() {
  chunk_file_ = -1;
  if (prefetch_) prefetch_->Drop();
}

// Fills the read-ahead chunk from the file position.
void BlockReader::FillChunk() {
  if (!chunk_) chunk_.reset(new uint8_t[kChunk]);
  const InputFile& f = files_.files[current_file_];
  chunk_file_ = current_file_;
  chunk_start_ = buf.file_position;
  // A piece of a file ends at its extent.
  const int64_t want = f.extent < 0 ? kChunk : std::clamp<int64_t>(f.extent - chunk_start_, 0, kChunk);
  if (!prefetch_ || !prefetch_->Take(current_file_, f.offset + chunk_start_, chunk_, &chunk_len_))
    chunk_len_ = ReadFully(f.fd, chunk_.get(), want, f.offset + chunk_start_);
  chunk_len_ = std::min(chunk_len_, want);
  if (prefetch_ && chunk_len_ == kChunk && (f.extent < 0 || chunk_start_ + kChunk < f.extent))
    prefetch_->Ask(f.fd, current_file_, f.offset + chunk_start_ + kChunk);
}

// Reads up to n bytes at the file position of the current file.
int32_t BlockReader::ReadAt(uint8_t* dst, int32_t n) {
  int32_t got = 0;
  while (got < n) {
    int64_t at = buf.file_position - chunk_start_;
    if (chunk_file_ != current_file_ || at < 0 || at >= chunk_len_) {
      FillChunk();
      at = 0;
      if (chunk_len_ == 0) break;
    }
    int64_t take = std::min<int64_t>(n - got, chunk_len_ - at);
    std::memcpy(dst + got, chunk_.get() + at, static_cast<size_t>(take));
    got += static_cast<int32_t>(take);
    buf.file_position += take;
  }
  return got;
}

// A block that ends the video: 00 00 01 B7 as elementary stream, as the
// payload of a video PES packet, or of transport packets on the video PID.
void BlockReader::FillEndBlock() {
  uint8_t* d = buf.data;
  std::memset(d, 0, kBlockSize);
  static const uint8_t kEnd[4] = {0, 0, 1, 0xB7};
  if (kind == kProgramStream) {
    const uint8_t head[9] = {0, 0, 1, 0xE0, (kBlockSize - 6) >> 8, (kBlockSize - 6) & 0xFF, 0x81, 0, 0};
    std::memcpy(d, head, sizeof head);
    std::memcpy(d + sizeof head, kEnd, 4);
  } else if (kind == kTransportStream) {
    const int pid = video_pid & 0x1FFF;
    std::memset(d, 0xFF, kBlockSize);
    for (int k = 0; k + 188 <= kBlockSize; k += 188) {
      uint8_t* t = d + k;
      t[0] = 0x47;
      t[1] = static_cast<uint8_t>(pid >> 8);
      t[2] = static_cast<uint8_t>(pid);
      t[3] = 0x10;
      std::memset(t + 4, 0, 184);
      if (k == 0) std::memcpy(t + 4, kEnd, 4);
    }
  } else {
    std::memcpy(d, kEnd, 4);
  }
}

void BlockReader::Seek(int index, int64_t offset) {
  end_code_sent_ = false;
  current_file_ = index;
  file_base_ = files_.BaseOf(index);
  buf.file_position = offset;
}

void BlockReader::ReadBlock() {
  if (files_.count() == 0) throw InputEnded{};
  std::memcpy(buf.storage, buf.data + kBlockSize - BlockBuffer::kCarry, BlockBuffer::kCarry);
  buf.count = ReadAt(buf.data, kBlockSize);
  if (buf.count < kBlockSize) NextFile();
  buf.read_pointer = 0;
  if (kind != kElementaryStream)
    buf.video_end -= kBlockSize;
  else
    video_bytes += buf.count;
}

// After a short read: continues the block from the next file.
void BlockReader::NextFile() {
  int32_t have = buf.count;
  // The last file's final short block is still data: keep it (zero-padded) and
  // end the input at the next read.
  if (current_file_ >= files_.count() - 1) {
    if (have == 0) {
      if (!append_end_code || end_code_sent_) throw InputEnded{};
      FillEndBlock();
      end_code_sent_ = true;
      return;
    }
    std::memset(buf.data + have, 0, kBlockSize - have);
    return;
  }
  // Continue the block from the following files; a file shorter than the
  // missing part passes the rest on to the next one.
  while (have < kBlockSize && current_file_ < files_.count() - 1) {
    Seek(current_file_ + 1, 0);
    have += ReadAt(buf.data + have, kBlockSize - have);
  }
  if (have < kBlockSize) std::memset(buf.data + have, 0, kBlockSize - have);
}

void BlockReader::RefillOne() {
  const int64_t rp = buf.read_pointer;
  ReadBlock();  // sets read_pointer to 0 and moves video_end
  buf.read_pointer = rp - kBlockSize;
}

}  // namespace kestrel
