#pragma once

// The slices of a picture decoded on several threads. The picture's bytes
// are gathered first (up to the start code after its last slice), the slices
// decoded at once from that copy, and their outcomes then taken in stream
// order as the one-by-one loop takes them: the same macroblocks, the same
// damage reports in the same order, the reader left where that loop leaves
// it (the gathered spans are replayed to it). A picture whose slices do not
// follow one another as a stream's should (one that runs past the next
// slice's start) is finished one slice at a time from there. The source is
// asked for the bytes up to the next start code before the picture is
// handed out, which may be a span earlier than one thread asks: for a run
// whose source does nothing on the way (a decode run extracts no audio).
// The slices go out in bands of whole rows, one a thread, taken by whichever
// thread comes first; idle threads sleep, and one woken late finds the
// bands taken.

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
