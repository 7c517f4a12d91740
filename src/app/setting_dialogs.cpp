/*
 * Connects dialog controls to the program's settings, in both directions. The compressor dialog is
 * modal: it collects its fields and writes them to the caller's choice in one go when OK is
 * accepted. The luminance, clip and resize, and normalization dialogs write each change to the
 * settings as it arrives, so closing them with Cancel only destroys the dialog and undoes nothing.
 * Clip and resize changes pass through the geometry rules first, and the controls are then shown
 * again from the stored result, since one change can move other values.
 */
#include "app/setting_dialogs.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/ui_resources.h"
#include "output/clip_geometry.h"
#include "output/frame_output.h"
#include "run/program.h"
#include "run/run_driver.h"

namespace kestrel {

namespace {

std::string Num(int64_t v) { return std::to_string(v); }

// Slider id, its text and the value it stands for in the geometry rules.
struct ClipControl {
  int slider;
  int text;
  ClipResizeControl control;
};
constexpr ClipControl kClipControls[] = {
    {IDC_CLIP_LEFT, IDC_CLIP_LEFT_TEXT, ClipResizeControl::kLeft},
    {IDC_CLIP_RIGHT, IDC_CLIP_RIGHT_TEXT, ClipResizeControl::kRight},
    {IDC_CLIP_TOP, IDC_CLIP_TOP_TEXT, ClipResizeControl::kTop},
    {IDC_CLIP_BOTTOM, IDC_CLIP_BOTTOM_TEXT, ClipResizeControl::kBottom},
    {IDC_CLIP_WIDTH, IDC_CLIP_WIDTH_TEXT, ClipResizeControl::kWidth},
    {IDC_CLIP_HEIGHT, IDC_CLIP_HEIGHT_TEXT, ClipResizeControl::kHeight},
};

// Matches slider ids only, not the ids of the text fields. Null is a normal result for the filter
// list, the aspect list and the reset button, which Apply tests for next.
const ClipControl* FindClipControl(int id) {
  for (const ClipControl& c : kClipControls)
    if (c.slider == id) return &c;
  return nullptr;
}

// The row index is the stored Resize_Function value, so the order must not change, and a fourth
// name would also need a wider clamp in RefreshAll.
constexpr const char* kFilterNames[] = {"Bilinear (MMX)", "Soft Bicubic (MMX)", "Precise Bicubic (MMX)"};
// Rows are selected by the aspect choice code, and the picked index goes to the geometry rules as
// the position, so the order has to follow those codes.
constexpr const char* kAspectNames[] = {"Free", "TV 4:3", "Cinema 1.85:1", "Cinema 2.35:1"};

// Gathers a copy from two places, the settings and the output state. The geometry rules work on
// this copy; nothing changes in the program until Apply stores their outcome.
ClipResizeValues CurrentValues(const Program& p) {
  ClipResizeValues v;
  std::copy(std::begin(p.settings.Picture_Size), std::end(p.settings.Picture_Size), v.picture_size);
  v.aspect_choice = p.out.aspect_choice;
  v.resize_function = p.settings.Resize_Function;
  return v;
}

// Slider position and text of one clip control for the stored values.
std::pair<int, int> ClipShown(const ClipResizeSliders& s, const int32_t (&ps)[6], ClipResizeControl c) {
  switch (c) {
    case ClipResizeControl::kLeft: return {s.left, ps[kClipLeft]};
    case ClipResizeControl::kRight: return {s.right, ps[kClipRight]};
    case ClipResizeControl::kTop: return {s.top, ps[kClipTop]};
    case ClipResizeControl::kBottom: return {s.bottom, ps[kClipBottom]};
    // Width and height show the computed output size as text, while the four clip edges show the
    // stored Picture_Size entry.
    case ClipResizeControl::kWidth: return {s.width, s.output_width};
    case ClipResizeControl::kHeight: return {s.height, s.output_height};
    default: return {0, 0};
  }
}

// Leaves the caller's choice untouched until OK passes its checks, so Cancel needs no restoring.
// The compressor list is fetched once per dialog, which keeps row numbers valid as indexes into
// it.
class CompressorDialog : public UiDialogHandler {
 public:
  CompressorDialog(UiServices& ui, AvCompressorChoice& choice) : ui_(ui), choice_(choice) {}
  bool chosen = false;

  void OnInit(int dialog) override {
    for (const AvCompressorInfo& c : list_) {
      std::string line = c.name;
      if (!c.description.empty()) line += " - " + c.description;
      if (!c.available) line += " (not in this build)";
      ui_.ListAdd(dialog, IDC_CODEC_LIST, line);
    }
    // A codec name that is not in the list falls back to the first row; an empty list selects
    // nothing (-1).
    int sel = 0;
    for (size_t i = 0; i < list_.size(); ++i)
      if (list_[i].name == choice_.codec) sel = static_cast<int>(i);
    ui_.ListSelect(dialog, IDC_CODEC_LIST, list_.empty() ? -1 : sel);
    ui_.SetText(dialog, IDC_CODEC_KEYFRAME, Num(choice_.key_frame_rate));
    ui_.SetText(dialog, IDC_CODEC_DATARATE, Num(choice_.data_rate));
    // No quality set: the field stays empty, the compressor chooses.
    ui_.SetText(dialog, IDC_CODEC_QUALITY, choice_.quality < 0 ? std::string() : Num(choice_.quality));
  }

  void OnCommand(int dialog, int control) override {
    if (control == kIdCancel) {
      ui_.EndDialog(dialog, kIdCancel);
      return;
    }
    if (control != kIdOk) return;
    const int sel = ui_.ListSelection(dialog, IDC_CODEC_LIST);
    // A compressor this build lacks cannot be opened: the dialog stays.
    if (sel < 0 || sel >= static_cast<int>(list_.size()) || !list_[sel].available) {
      ui_.Beep();
      return;
    }
    bool ok = true;
    const int key = ui_.GetInt(dialog, IDC_CODEC_KEYFRAME, &ok);
    const int rate = ui_.GetInt(dialog, IDC_CODEC_DATARATE, &ok);
    // A separate flag tells an empty field from a typed 0: the first becomes -1 and leaves quality
    // to the compressor, the second stays 0.
    bool quality_given = true;
    int quality = ui_.GetInt(dialog, IDC_CODEC_QUALITY, &quality_given);
    if (!quality_given) quality = -1;
    // This comparison must come before the new name is stored, or the old options would survive a
    // change of compressor.
    if (choice_.codec != list_[sel].name) choice_.options.clear();  // options belong to one compressor
    choice_.codec = list_[sel].name;
    choice_.key_frame_rate = std::max(0, key);
    choice_.data_rate = std::max(0, rate);
    // Any negative value means "not set" and is stored as -1; larger ones are capped, so 12000
    // becomes 10000.
    choice_.quality = quality < 0 ? -1 : std::min(quality, 10000);
    chosen = true;
    ui_.EndDialog(dialog, kIdOk);
  }

 private:
  UiServices& ui_;
  AvCompressorChoice& choice_;
  std::vector<AvCompressorInfo> list_ = AvListCompressors();
};

}  // namespace

// The handler lives on this stack frame and its result is read right after RunModal, so the dialog
// must have ended by the time that call returns.
bool ChooseCompressor(UiServices& ui, AvCompressorChoice& choice) {
  CompressorDialog dialog(ui, choice);
  ui.RunModal(kCompressorDialog, &dialog);
  return dialog.chosen;
}

// --- Luminance Filter -----------------------------------------------------------

void LuminanceDialog::OnInit(int dialog) {
  ui_.SetRange(dialog, IDC_LUM_GAIN, 0, 256);
  ui_.SetTickFrequency(dialog, IDC_LUM_GAIN, 128);
  ui_.SetRange(dialog, IDC_LUM_OFFSET, 0, 512);
  ui_.SetTickFrequency(dialog, IDC_LUM_OFFSET, 256);
  Show(dialog);
}

// Gain is stored as the slider position and shown relative to 128; offset is stored signed and
// shifted by 256 for the slider. Stored values 128 and 0 therefore give positions 128 and 256, and
// both texts read 0.
void LuminanceDialog::Show(int dialog) {
  const int32_t gain = p_.settings.Luminance[0], offset = p_.settings.Luminance[1];
  ui_.SetPosition(dialog, IDC_LUM_GAIN, gain);
  ui_.SetText(dialog, IDC_LUM_GAIN_TEXT, Num(gain - 128));
  ui_.SetPosition(dialog, IDC_LUM_OFFSET, offset + 256);
  ui_.SetText(dialog, IDC_LUM_OFFSET_TEXT, Num(offset));
}

void LuminanceDialog::OnCommand(int dialog, int control) {
  if (control == kIdCancel) {
    ui_.DestroyDialog(dialog);
  } else if (control == IDC_LUM_RESET) {
    p_.settings.Luminance[0] = 128;
    p_.settings.Luminance[1] = 0;
    Show(dialog);
    RedrawCurrentFrame(p_);
  }
}

void LuminanceDialog::OnSlider(int dialog, int control, int position) {
  if (control == IDC_LUM_GAIN) {
    p_.settings.Luminance[0] = std::clamp(position, 0, 256);
    ui_.SetText(dialog, IDC_LUM_GAIN_TEXT, Num(p_.settings.Luminance[0] - 128));
  } else if (control == IDC_LUM_OFFSET) {
    // The clamp applies to the slider position, before the shift: position 300 stores 44, and 600
    // is first cut to 512 and stores 256.
    p_.settings.Luminance[1] = std::clamp(position, 0, 512) - 256;
    ui_.SetText(dialog, IDC_LUM_OFFSET_TEXT, Num(p_.settings.Luminance[1]));
  } else {
    // Other sliders changed nothing, so the redraw is skipped.
    return;
  }
  RedrawCurrentFrame(p_);
}

// --- Clip & Resize --------------------------------------------------------------

void ClipResizeDialog::OnInit(int dialog) {
  const ClipResizeSliders s =
      DescribeClipResizeDialog(CurrentValues(p_), p_.video.sizes().coded_width, p_.video.sizes().coded_height);
  ui_.SetRange(dialog, IDC_CLIP_LEFT, 0, 32);
  ui_.SetRange(dialog, IDC_CLIP_RIGHT, 0, 32);
  ui_.SetRange(dialog, IDC_CLIP_TOP, 0, 128);
  ui_.SetRange(dialog, IDC_CLIP_BOTTOM, 0, 128);
  // The size limits depend on the coded picture size; a negative maximum is raised to 0 so that
  // the range is never reversed.
  ui_.SetRange(dialog, IDC_CLIP_WIDTH, 0, std::max(0, s.width_max));
  ui_.SetRange(dialog, IDC_CLIP_HEIGHT, 0, std::max(0, s.height_max));
  ui_.ListClear(dialog, IDC_CLIP_FILTER);
  for (const char* name : kFilterNames) ui_.ListAdd(dialog, IDC_CLIP_FILTER, name);
  ui_.ListClear(dialog, IDC_CLIP_ASPECT);
  for (const char* name : kAspectNames) ui_.ListAdd(dialog, IDC_CLIP_ASPECT, name);
  RefreshAll(dialog);
}

// Reads the settings afresh, so new values must be stored before the call. Ids without a slider,
// such as the filter list, are ignored.
void ClipResizeDialog::RefreshOwn(int dialog, int control) {
  const ClipControl* c = FindClipControl(control);
  if (!c) return;
  const ClipResizeValues v = CurrentValues(p_);
  const ClipResizeSliders s = DescribeClipResizeDialog(v, p_.video.sizes().coded_width, p_.video.sizes().coded_height);
  const auto [position, text] = ClipShown(s, v.picture_size, c->control);
  ui_.SetPosition(dialog, c->slider, position);
  ui_.SetText(dialog, c->text, Num(text));
}

void ClipResizeDialog::RefreshAll(int dialog) {
  const ClipResizeValues v = CurrentValues(p_);
  const ClipResizeSliders s = DescribeClipResizeDialog(v, p_.video.sizes().coded_width, p_.video.sizes().coded_height);
  for (const ClipControl& c : kClipControls) RefreshOwn(dialog, c.slider);
  for (int id : {IDC_CLIP_TOP, IDC_CLIP_BOTTOM, IDC_CLIP_HEIGHT}) ui_.EnableControl(dialog, id, s.vertical_enabled);
  // A stored filter code outside 0 to 2 still selects a row; the setting itself is not corrected
  // here.
  ui_.ListSelect(dialog, IDC_CLIP_FILTER, std::clamp(v.resize_function, 0, 2));
  // The pending automatic choice shows as the preset it becomes.
  ui_.ListSelect(dialog, IDC_CLIP_ASPECT, v.aspect_choice == kAspectPendingTv43 ? kAspectTv43 : v.aspect_choice);
}

// Common path for sliders, lists and reset. The position is a slider position, a list index, or 0
// for reset, and the control id decides how the geometry rules take it. Unknown ids return before
// anything is stored or redrawn.
void ClipResizeDialog::Apply(int dialog, int control, int position) {
  ClipResizeControl which;
  if (const ClipControl* c = FindClipControl(control))
    which = c->control;
  else if (control == IDC_CLIP_FILTER)
    which = ClipResizeControl::kFilterType;
  else if (control == IDC_CLIP_ASPECT)
    which = ClipResizeControl::kVideoAspect;
  else if (control == IDC_CLIP_RESET)
    which = ClipResizeControl::kReset;
  else
    return;
  const ClipResizeOutcome out =
      ApplyClipResizeControl(CurrentValues(p_), which, position, p_.video.sizes().coded_width,
                             p_.video.sizes().coded_height, p_.video.sequence().aspect_ratio_information);
  // Stored before the refresh below, because both refresh methods rebuild what they show from the
  // program state.
  std::copy(std::begin(out.values.picture_size), std::end(out.values.picture_size), p_.settings.Picture_Size);
  p_.out.aspect_choice = out.values.aspect_choice;
  p_.settings.Resize_Function = out.values.resize_function;
  if (out.refresh == ClipResizeRefresh::kAll)
    RefreshAll(dialog);
  else if (out.refresh == ClipResizeRefresh::kOwnControl)
    RefreshOwn(dialog, control);
  // The resizer is released before the redraw so that the frame is not drawn with one set up for
  // the previous sizes or filter.
  ReleaseResizer(p_);
  RedrawCurrentFrame(p_);
  if (after_change_) after_change_();
}

void ClipResizeDialog::OnCommand(int dialog, int control) {
  if (control == kIdCancel)
    ui_.DestroyDialog(dialog);
  else if (control == IDC_CLIP_RESET)
    Apply(dialog, control, 0);
}

void ClipResizeDialog::OnSlider(int dialog, int control, int position) { Apply(dialog, control, position); }

void ClipResizeDialog::OnSelect(int dialog, int control, int index) { Apply(dialog, control, index); }

// --- Normalization ----------------------------------------------------------------

void NormalizationDialog::OnInit(int dialog) {
  ui_.SetRange(dialog, IDC_NORM_VOLUME, 0, 100);
  ui_.SetTickFrequency(dialog, IDC_NORM_VOLUME, 50);
  ui_.SetPosition(dialog, IDC_NORM_VOLUME, p_.settings.Norm_Ratio);
  ui_.SetText(dialog, IDC_NORM_VALUE, Num(p_.settings.Norm_Ratio));
  ui_.SetCheck(dialog, IDC_NORM_APPLY, p_.settings.Norm_Enabled != 0);
}

void NormalizationDialog::OnCommand(int dialog, int control) {
  if (control == kIdCancel) {
    ui_.DestroyDialog(dialog);
  } else if (control == IDC_NORM_APPLY) {
    // The check box state is copied to the setting and to the menu item, which keeps the two
    // displays in step.
    const bool on = ui_.GetCheck(dialog, IDC_NORM_APPLY);
    p_.settings.Norm_Enabled = on ? 1 : 0;
    ui_.CheckMenuItem(IDM_NORMALIZATION, on);
  }
}

void NormalizationDialog::OnSlider(int dialog, int control, int position) {
  if (control != IDC_NORM_VOLUME) return;
  // The ratio is stored even while normalization is switched off; the check box alone changes
  // Norm_Enabled.
  p_.settings.Norm_Ratio = std::clamp(position, 0, 100);
  ui_.SetText(dialog, IDC_NORM_VALUE, Num(p_.settings.Norm_Ratio));
}

}  // namespace kestrel
