// libFuzzer target for the AC-3 decoder.
// The input drives two things: raw bytes through the frame search and CRC,
// and frames built around the input whose CRC is made right, so that bsi,
// audblk and the mantissas see arbitrary data. Payload sizes and the options
// come from the input too.
//   ./build-fuzz/fuzz/ac3_fuzz -max_total_time=600 fuzz/corpus-ac3 fuzz/corpus/ac3

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/ac3.h"

namespace {

uint16_t Crc16(const uint8_t* p, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc = static_cast<uint16_t>(crc ^ (p[i] << 8));
    for (int b = 0; b < 8; ++b) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
  }
  return crc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t mode = data[0];
  const uint8_t header = data[1];  // fscod and frmsizecod of built frames
  const size_t chunk = 1 + data[2] * 16u;
  data += 3;
  size -= 3;

  kestrel::Ac3Config config;
  config.dr_control = mode & 3;
  config.ds_downmix = (mode & 4) != 0;
  config.measure_peak = (mode & 8) != 0;
  config.prescale_gain = (mode & 16) ? 3.5 : 1.0;
  kestrel::Ac3Decoder dec(config);

  std::vector<uint8_t> stream;
  if (mode & 0x80) {
    stream.assign(data, data + size);
  } else {
    // frames of the chosen size, filled from the input, CRC right
    size_t words = kestrel::Ac3FrameSizeWords(header & 0x3f, header >> 6);
    if (words == 0) words = 64;
    const size_t bytes = words * 2;
    size_t pos = 0;
    while (pos < size && stream.size() < (1u << 16)) {
      const size_t start = stream.size();
      stream.resize(start + bytes, 0);
      uint8_t* f = stream.data() + start;
      f[0] = 0x0B;
      f[1] = 0x77;
      f[4] = header;
      const size_t n = std::min(bytes - 5, size - pos);
      std::copy(data + pos, data + pos + n, f + 5);
      pos += n;
      const uint16_t crc = Crc16(f + 2, bytes - 4);
      f[bytes - 2] = static_cast<uint8_t>(crc >> 8);
      f[bytes - 1] = static_cast<uint8_t>(crc);
    }
  }

  uint32_t frames = 0;
  for (size_t i = 0; i < stream.size(); i += chunk) {
    const size_t n = std::min(chunk, stream.size() - i);
    const uint32_t off = dec.Decode(std::span<const uint8_t>(stream.data() + i, n), 0);
    if (off % kestrel::PcmBuffer::kFrameBytes) __builtin_trap();
    frames += off / kestrel::PcmBuffer::kFrameBytes;
  }
  if (frames != dec.stats().frames_decoded) __builtin_trap();
  return 0;
}
