#pragma once

// The modeless setting dialogs of the main window (Luminance Filter, Clip &
// Resize, Normalization) and the modal compressor choice of Save AVI. Each
// is a dialog procedure over UiServices; the main window owns one of each.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/ui_services.h"
#include "platform/av_video.h"

namespace kestrel {

struct Program;

class LuminanceDialog : public UiDialogHandler {
 public:
  LuminanceDialog(Program& p, UiServices& ui) : p_(p), ui_(ui) {}
  void OnInit(int dialog) override;
  void OnCommand(int dialog, int control) override;
  void OnSlider(int dialog, int control, int position) override;

 private:
  void Show(int dialog);
  Program& p_;
  UiServices& ui_;
};

class ClipResizeDialog : public UiDialogHandler {
 public:
  // `after_change` runs after every change, once the picture is redrawn.
  ClipResizeDialog(Program& p, UiServices& ui, std::function<void()> after_change)
      : p_(p), ui_(ui), after_change_(std::move(after_change)) {}
  void OnInit(int dialog) override;
  void OnCommand(int dialog, int control) override;
  void OnSlider(int dialog, int control, int position) override;
  void OnSelect(int dialog, int control, int index) override;

 private:
  void Apply(int dialog, int control, int position);
  void RefreshAll(int dialog);
  void RefreshOwn(int dialog, int control);
  Program& p_;
  UiServices& ui_;
  std::function<void()> after_change_;
};

class NormalizationDialog : public UiDialogHandler {
 public:
  NormalizationDialog(Program& p, UiServices& ui) : p_(p), ui_(ui) {}
  void OnInit(int dialog) override;
  void OnCommand(int dialog, int control) override;
  void OnSlider(int dialog, int control, int position) override;

 private:
  Program& p_;
  UiServices& ui_;
};

// Modal: the compressors of AvListCompressors with key-frame rate, data rate
// and quality. OK stores them in `choice`; Esc leaves it and answers false.
bool ChooseCompressor(UiServices& ui, AvCompressorChoice& choice);

}  // namespace kestrel
