#pragma once

// Cutting finished audio files where a shorter video ends: a run whose
// audio was extracted ahead of its frames (Save AVI on threads) and then
// stopped keeps the audio that goes with the frames written, as a run on
// one thread does. Files shorter than the cut are left alone.

#include <string>

namespace kestrel {

// A WAV file as the WAV writer makes it (a 44-byte header): the samples
// after `seconds` go, and the header's sizes follow.
bool CutWavAt(const std::string& path, double seconds, std::string* error);
// The same from the front: the samples before `seconds` go (the rest moves
// up), for a job that serves frames from later on.
bool CutWavBefore(const std::string& path, double seconds, std::string* error);

// A raw AC-3, MPEG audio or DTS copy whose first frame starts `start` seconds
// after the video's start: the frames that start at `end` or later go.
bool CutAc3At(const std::string& path, double start, double end, std::string* error);
bool CutMpegAudioAt(const std::string& path, double start, double end, std::string* error);
bool CutDtsAt(const std::string& path, double start, double end, std::string* error);
// The same from the front, for a job that serves frames from `cut` on: the
// frames that end at `cut` or before go, one across it stays. *first gets
// the start of the first frame kept (after the video's start, as `start`).
bool CutAc3Before(const std::string& path, double start, double cut, double* first, std::string* error);
bool CutMpegAudioBefore(const std::string& path, double start, double cut, double* first, std::string* error);
bool CutDtsBefore(const std::string& path, double start, double cut, double* first, std::string* error);

}  // namespace kestrel
