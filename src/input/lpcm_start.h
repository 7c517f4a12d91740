#pragma once

// Where a run that starts inside a 20- or 24-bit LPCM track takes up its
// samples. Its first packet may begin inside a sample group; the header's
// pointer says where the first audio frame (1/600 s of whole groups) that
// begins in the packet lies. FFmpeg's muxer writes the same frame count (7)
// and pointer (4) into every packet wherever it cut the samples, so the
// pointer is taken only when the next packet's pointer and the frame count
// agree with it; otherwise the groups are found from the samples.

#include <cstddef>
#include <cstdint>

#include "input/lpcm_words.h"

namespace kestrel {

// Bytes of one audio frame: 1/600 s of samples.
int LpcmFrameBytes(const LpcmLayout& l);

// The offset of the first frame in a payload of n bytes, from the pointer;
// -1 when no frame begins there or the pointer lies outside.
int64_t LpcmPointedFrame(const LpcmHeader& h, int64_t n);

// Whether packets a (a_bytes of samples) and b, one after the other, place
// their frames a whole number of frames apart, as a.frames says.
bool LpcmPointersAgree(const LpcmHeader& a, int64_t a_bytes, const LpcmHeader& b, int64_t b_bytes);

// The offset of the first group at which the high words of each channel
// follow each other clearly more smoothly than at 0; 0 when none does
// (silence, noise, too little data).
size_t LpcmSmoothestGroupStart(const LpcmLayout& l, const uint8_t* d, size_t n);

// The offset in the first packet's samples d[0..n) (header h) at which the
// run's samples begin: the pointed frame when `next` (the packet after it,
// next_bytes long; null at the end of the input) agrees, else the group the
// samples show. 0 for 16-bit PCM.
size_t LpcmRunStart(const LpcmHeader& h, const uint8_t* d, size_t n, const LpcmHeader* next, int64_t next_bytes);

}  // namespace kestrel
