#pragma once

#include <cstdint>

namespace kestrel {

// The user's options. Field names are the keys of the settings, session and
// project files. Every field is a signed 32-bit value.
struct Settings {
  int32_t INI_Version = 1;
  int32_t Window_Position[2] = {100, 100};
  int32_t iDCT_Algorithm = 5;                     // 1..5; default chosen from the CPU at start-up
  int32_t YUVRGB_Scale = 1;                       // 0 TV scale, 1 PC scale
  int32_t Field_Operation = 0;                    // 0 none, 1 Forced FILM, 2 swap field order
  int32_t Track_Number = 255;                     // 0..7 tracks 1..8, 255 no audio
  int32_t Channel_Format = 0;                     // 0 auto, 1 Dolby Digital, 2 MPEG audio, 3 LPCM
  int32_t AC3 = 2;                                // 0 demux all, 1 demux, 2 decode, 3 no AC-3 output
  int32_t DR_Control = 2;                         // 0 off, 1 light, 2 normal, 3 heavy
  int32_t DS_Downmix = 0;                         // 1 Dolby Surround downmix
  int32_t MPA = 1;                                // 0 demux all, 1 demux
  int32_t SRC_Precision = 0;                      // 0 off, 1 low, 2 mid, 3 high, 4 UltraHigh
  int32_t Norm_Ratio = 100;                       // percent of full scale
  int32_t Norm_Enabled = 0;                       // the normalisation switch stored with Norm_Ratio
  int32_t MPEG2_Transport_PID[2] = {0x11, 0x14};  // video PID, audio PID
  int32_t Process_Priority = 2;                   // 1 high, 2 normal, 3 low
  int32_t Store_Flag = 2;                         // 1 RGB24, 2 YUY2
  int32_t Luminance[2] = {128, 0};                // gain 0..256, offset -256..256
  int32_t Picture_Size[6] = {0, 0, 0, 0, 0, 0};   // clip top, bottom, left, right, width and height reduction
  int32_t Resize_Function = 0;                    // 0 bilinear, 1 soft bicubic, 2 precise bicubic
};

// The defaults, with the processor-dependent inverse DCT choice.
Settings DefaultSettings(int idct_default);

// Files store Norm_Ratio and the normalisation switch as one number: the
// ratio plus 100 when normalisation is on.
int32_t CombinedNormRatio(const Settings& s);
void SetCombinedNormRatio(Settings& s, int32_t stored);

}  // namespace kestrel
