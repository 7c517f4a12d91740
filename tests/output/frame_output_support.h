#pragma once

// Drives OutputFrame directly with synthetic pictures, and captures every
// frame it displays through the interface, as the window would show it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "common/test_program.h"
#include "output/frame_output.h"
#include "run/program.h"

namespace kestrel::testing {

struct DrawnFrame {
  int width = 0, height = 0;
  std::vector<uint8_t> bytes;  // rows packed at width * 3 (RGB, bottom-up) or width * 2 (YUY2, top-down)
};

class CapturingUi : public HeadlessUi {
 public:
  std::vector<DrawnFrame> rgb, yuy2;
  void DrawBgr24(const uint8_t* rows, int width, int height, int stride) override {
    rgb.push_back(Copy(rows, width * 3, height, stride, width, height));
  }
  bool DrawYuy2(const uint8_t* rows, int width, int height, int stride) override {
    yuy2.push_back(Copy(rows, width * 2, height, stride, width, height));
    return true;
  }

 private:
  static DrawnFrame Copy(const uint8_t* rows, int row_bytes, int rows_n, int stride, int w, int h) {
    DrawnFrame f{w, h, {}};
    for (int r = 0; r < rows_n; ++r)
      f.bytes.insert(f.bytes.end(), rows + size_t(r) * stride, rows + size_t(r) * stride + row_bytes);
    return f;
  }
};

// One picture's planes at the coded size.
struct Picture {
  std::vector<uint8_t> y, cb, cr;
  uint8_t* planes[3] = {};
  void Bind() { planes[0] = y.data(), planes[1] = cb.data(), planes[2] = cr.data(); }
};

struct PipelineProgram {
  CapturingUi ui;
  UiWindowHandler window;
  Program p;
  FollowRuns follow_runs{p, ui};
  int chroma_w = 0, chroma_h = 0;

  // A decoder set-up for a W x H store of the given chroma_format, a range
  // run with display on, TV scale (Y goes to R = G = B unchanged under
  // neutral chroma), no clipping and no automatic sizing.
  explicit PipelineProgram(int w, int h, int chroma_format = 1) {
    UiMainWindowDesc window_desc;
    window_desc.caption = "KESTREL";
    ui.CreateMainWindow(window_desc, &window);
    SequenceInfo seq;
    seq.horizontal_size = w;  // multiples of 16: the coded size
    seq.vertical_size = h;
    seq.progressive_sequence = 1;
    seq.chroma_format = chroma_format;
    seq.frame_rate = 30000.0f / 1001.0f;
    seq.aspect_ratio_information = 2;
    EXPECT_EQ(p.video.Open(seq), video::Status::kOk);
    chroma_w = chroma_format == 3 ? w : w / 2;
    chroma_h = chroma_format == 1 ? h / 2 : h;
    p.settings = DefaultSettings(4);
    p.settings.YUVRGB_Scale = 0;
    p.settings.Store_Flag = 1;
    p.out.aspect_choice = 0;
    SetupOutputBuffers(p);
    p.run.mode.store(kModeRange);
    p.run.display_on.store(1);
  }

  Picture Flat(uint8_t top_luma, uint8_t bottom_luma) const {
    Picture pic;
    const int w = p.video.sizes().coded_width, h = p.video.sizes().coded_height;
    pic.y.resize(size_t(w) * h);
    for (int r = 0; r < h; ++r) std::fill_n(pic.y.begin() + size_t(r) * w, w, r % 2 ? bottom_luma : top_luma);
    pic.cb.assign(size_t(chroma_w) * chroma_h, 128);
    pic.cr.assign(size_t(chroma_w) * chroma_h, 128);
    pic.Bind();
    return pic;
  }

  Picture Random(uint32_t seed) const {
    std::mt19937 rng(seed);
    Picture pic;
    const int w = p.video.sizes().coded_width, h = p.video.sizes().coded_height;
    auto fill = [&](std::vector<uint8_t>& v, size_t n) {
      v.resize(n);
      for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
    };
    fill(pic.y, size_t(w) * h);
    fill(pic.cb, size_t(chroma_w) * chroma_h);
    fill(pic.cr, size_t(chroma_w) * chroma_h);
    pic.Bind();
    return pic;
  }

  // A smooth picture that moves a little with `phase`, for lossy compressors.
  Picture Smooth(int phase) const {
    Picture pic;
    const int w = p.video.sizes().coded_width, h = p.video.sizes().coded_height;
    auto wave = [&](std::vector<uint8_t>& v, int pw, int ph, double amplitude, double fx, double fy) {
      v.resize(size_t(pw) * ph);
      for (int r = 0; r < ph; ++r)
        for (int x = 0; x < pw; ++x)
          v[size_t(r) * pw + x] =
              static_cast<uint8_t>(128 + amplitude * std::sin((x + 2 * phase) * fx) * std::cos((r + phase) * fy));
    };
    wave(pic.y, w, h, 90, 0.11, 0.07);
    wave(pic.cb, chroma_w, chroma_h, 40, 0.09 * w / chroma_w, 0.05 * h / chroma_h);
    wave(pic.cr, chroma_w, chroma_h, 40, 0.06 * w / chroma_w, 0.08 * h / chroma_h);
    pic.Bind();
    return pic;
  }

  static PictureRecord Record(int top_field_first, int repeat_first_field, int progressive_frame = 0) {
    PictureRecord r;
    r.picture_coding_type = 1;
    r.progressive_frame = progressive_frame;
    r.field_code = top_field_first * 2 + repeat_first_field;
    return r;
  }
};

}  // namespace kestrel::testing
