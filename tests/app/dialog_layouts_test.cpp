/*
 * Checks the dialog layout tables as plain data, without opening a window. Both tests get a layout
 * from FindTemplate by dialog id and walk its controls. The first tests the geometry, ids and
 * texts of each listed dialog; the second looks up particular controls by id and compares their
 * kind. SCOPED_TRACE adds the dialog, control or field number to a failure, since the same checks
 * run for many of them.
 */
#include "app/dialog_layouts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/statistics.h"
#include "app/ui_resources.h"

namespace kestrel {
namespace {

// Every dialog the program opens has a layout whose controls have their own
// ids, a text where a label needs one, and lie inside the dialog.
TEST(DialogLayouts, EveryDialogIsLaidOutInsideItself) {
  const int dialogs[] = {kAboutDialog,      kStatisticsDialog, kFileListDialog,
                         kDelayDialog,      kLuminanceDialog,  kNormalizationDialog,
                         kClipResizeDialog, kCompressorDialog, kUnsupportedWavDialog};
  for (int dialog : dialogs) {
    SCOPED_TRACE(dialog);
    const DialogTemplate* t = FindTemplate(dialog);
    // Fatal, because t is dereferenced below; a missing layout ends the test, so the dialogs after
    // it in the list go unchecked.
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->dialog, dialog);
    EXPECT_FALSE(std::string(t->caption).empty());
    std::set<int> ids;
    for (const TemplateControl& c : t->controls) {
      SCOPED_TRACE(c.id);
      // insert() reports false in second when the id is already in the set. Negative ids are
      // entered too, so two labels in one dialog cannot share one.
      EXPECT_TRUE(ids.insert(c.id).second) << "a second control with this id";
      EXPECT_GE(c.x, 0);
      EXPECT_GE(c.y, 0);
      EXPECT_GT(c.w, 0);
      EXPECT_GT(c.h, 0);
      // The far edge may touch the border: in a dialog 200 wide, x 150 with w 50 passes and w 51
      // fails.
      EXPECT_LE(c.x + c.w, t->width);
      EXPECT_LE(c.y + c.h, t->height);
      // A static with an id of zero or more may start out empty; one with a negative id must bring
      // its text in the layout.
      if (c.id < 0 && c.kind == UiControlKind::kStatic) EXPECT_FALSE(std::string(c.text).empty());
    }
  }
  // Ids without a layout must yield null, whether a known window or an arbitrary number.
  EXPECT_EQ(FindTemplate(kMainWindow), nullptr);
  EXPECT_EQ(FindTemplate(12345), nullptr);
}

// The controls the dialogs' code reads and writes are in their layouts, of
// the kind the code treats them as.
TEST(DialogLayouts, TheDialogsControlsAreWhereTheCodeLooks) {
  struct Case {
    int dialog;
    int control;
    UiControlKind kind;
  };
  using K = UiControlKind;
  const Case cases[] = {
      {kFileListDialog, IDC_FILE_LIST, K::kListBox},
      {kFileListDialog, IDC_FILE_ADD, K::kButton},
      {kFileListDialog, IDC_FILE_DEL, K::kButton},
      {kFileListDialog, kIdOk, K::kButton},
      {kNormalizationDialog, IDC_NORM_VOLUME, K::kTrackbar},
      {kNormalizationDialog, IDC_NORM_VALUE, K::kStatic},
      {kNormalizationDialog, IDC_NORM_APPLY, K::kCheckBox},
      {kDelayDialog, IDC_DELAY_EDIT, K::kEdit},
      {kLuminanceDialog, IDC_LUM_GAIN, K::kTrackbar},
      {kLuminanceDialog, IDC_LUM_OFFSET, K::kTrackbar},
      {kLuminanceDialog, IDC_LUM_GAIN_TEXT, K::kStatic},
      {kLuminanceDialog, IDC_LUM_OFFSET_TEXT, K::kStatic},
      {kLuminanceDialog, IDC_LUM_RESET, K::kButton},
      {kClipResizeDialog, IDC_CLIP_LEFT, K::kTrackbar},
      {kClipResizeDialog, IDC_CLIP_RIGHT, K::kTrackbar},
      {kClipResizeDialog, IDC_CLIP_TOP, K::kTrackbar},
      {kClipResizeDialog, IDC_CLIP_BOTTOM, K::kTrackbar},
      {kClipResizeDialog, IDC_CLIP_WIDTH, K::kTrackbar},
      {kClipResizeDialog, IDC_CLIP_HEIGHT, K::kTrackbar},
      {kClipResizeDialog, IDC_CLIP_LEFT_TEXT, K::kStatic},
      {kClipResizeDialog, IDC_CLIP_FILTER, K::kComboBox},
      {kClipResizeDialog, IDC_CLIP_ASPECT, K::kComboBox},
      {kClipResizeDialog, IDC_CLIP_RESET, K::kButton},
      {kCompressorDialog, IDC_CODEC_LIST, K::kListBox},
      {kCompressorDialog, IDC_CODEC_KEYFRAME, K::kEdit},
      {kCompressorDialog, IDC_CODEC_DATARATE, K::kEdit},
      {kCompressorDialog, IDC_CODEC_QUALITY, K::kEdit},
      {kCompressorDialog, kIdCancel, K::kButton},
      {kStatisticsDialog, kFieldVideoBitrate, K::kProgressBar},
  };
  // The dialog must have a layout, as the result of FindTemplate is used unchecked. The loop binds
  // by reference, so the pointer returned is to the layout's own control, not to a copy.
  auto find = [](int dialog, int control) -> const TemplateControl* {
    for (const TemplateControl& c : FindTemplate(dialog)->controls)
      if (c.id == control) return &c;
    return nullptr;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dialog) + "/" + std::to_string(c.control));
    const TemplateControl* found = find(c.dialog, c.control);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->kind, c.kind);
  }
  // Every statistics field has its value field, each beside its own label.
  for (int field = IDC_STAT_CODED_NUMBER; field <= IDC_STAT_KEYFRAME_RATIO; ++field) {
    if (field == 1023) continue;  // no field has this id
    SCOPED_TRACE(field);
    const TemplateControl* value = find(kStatisticsDialog, field);
    ASSERT_NE(value, nullptr);
    // The video bitrate field is the one drawn as a bar; the other fields in the range are text.
    EXPECT_EQ(value->kind, field == kFieldVideoBitrate ? K::kProgressBar : K::kStatic);
  }
}

}  // namespace
}  // namespace kestrel
