#pragma once

// The slices of a picture decoded on several threads. The picture is in
// memory whole (the reader's source is an AssembledStream, read ahead to the
// start code after the last slice): its slice start codes are found there,
// the slices decoded at once from those bytes, and their outcomes then taken
// in stream order as the one-by-one loop takes them: the same macroblocks,
// the same damage reports in the same order, the reader itself making the
// loop's start code searches and slice headers and put down past each
// slice's macroblocks where that loop leaves it (AssembledStream::Place),
// so it takes the same spans. A picture whose slices do not follow one
// another as a stream's should (one that runs past the next slice's start),
// or that is not held whole (the input ends inside it), is decoded one slice
// at a time from there. The slices go out in bands of whole rows, one a
// thread, taken by whichever thread comes first; idle threads sleep, and one
// woken late finds the bands taken.

#include "video/picture.h"

namespace kestrel {

// `threads` decoding threads, the caller's among them (at least 2). With
// `when_faster` a picture is shared with only as many of them as make it
// faster, measured as the run goes (on a busy machine, none).
SliceThreading* CreateSliceThreading(int threads, bool when_faster);
void DestroySliceThreading(SliceThreading* t);

// DecodeSlices with d.threading set.
VideoError DecodeSlicesThreaded(DecoderState& d);

}  // namespace kestrel
