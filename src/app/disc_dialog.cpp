/*
 * Lets the user pick a title of a disc, with optional chapters and angle, in a modal dialog.
 * ChooseDiscTitle runs a handler that fills the list on init and checks the input on OK. The
 * caller's choice is written just before the dialog closes with OK, so Cancel leaves it as it was.
 */
#include "app/disc_dialog.h"

#include <string>

#include "app/disc_info.h"
#include "app/jobs.h"
#include "app/ui_resources.h"

namespace kestrel {

namespace {

// An angle number of the title, digits only.
bool ParseAngle(const std::string& text, const DiscTitle& t, int* angle) {
  // The length limit also keeps std::stoi within range. "02" passes as 2, while "0" fails the
  // range check below.
  if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *angle = std::stoi(text);
  return *angle >= 1 && *angle <= t.angles;
}

class DiscDialog : public UiDialogHandler {
 public:
  DiscDialog(UiServices& ui, const Disc& disc, DiscChoice* choice) : ui_(ui), disc_(disc), choice_(choice) {}
  bool chosen = false;

  void OnInit(int dialog) override {
    for (const DiscTitle& t : disc_.titles) ui_.ListAdd(dialog, IDC_DISC_TITLES, DiscTitleLine(disc_, t));
    // Rows are added in the order of disc.titles, so a row number is an index into it, both here
    // and when OK reads the selection.
    ui_.ListSelect(dialog, IDC_DISC_TITLES, disc_.longest);
    ui_.SetText(dialog, IDC_DISC_CHAPTERS, "");
    ui_.SetText(dialog, IDC_DISC_ANGLE, "");
  }

  void OnCommand(int dialog, int control) override {
    if (control == kIdCancel) {
      ui_.EndDialog(dialog, kIdCancel);
      return;
    }
    if (control != kIdOk) return;
    const int sel = ui_.ListSelection(dialog, IDC_DISC_TITLES);
    const std::string chapters = ui_.GetText(dialog, IDC_DISC_CHAPTERS);
    const std::string angle_text = ui_.GetText(dialog, IDC_DISC_ANGLE);
    int first = 0, last = 0, angle = 1;
    // No title, or chapters or an angle the title lacks: the dialog stays.
    const bool title_ok = sel >= 0 && sel < static_cast<int>(disc_.titles.size());
    if (!title_ok ||
        (!chapters.empty() &&
         (!ParseChapterSpan(chapters, &first, &last) || last > static_cast<int>(disc_.titles[sel].chapters.size()))) ||
        (!angle_text.empty() && !ParseAngle(angle_text, disc_.titles[sel], &angle))) {
      ui_.Beep();
      return;
    }
    *choice_ = {disc_.titles[sel].number, first, last, angle};
    chosen = true;
    ui_.EndDialog(dialog, kIdOk);
  }

 private:
  UiServices& ui_;
  const Disc& disc_;
  DiscChoice* choice_;
};

}  // namespace

// The handler lives on this stack frame, which works because its result is read after RunModal
// returns.
bool ChooseDiscTitle(UiServices& ui, const Disc& disc, DiscChoice* choice) {
  DiscDialog dialog(ui, disc, choice);
  ui.RunModal(kDiscDialog, &dialog);
  return dialog.chosen;
}

}  // namespace kestrel
