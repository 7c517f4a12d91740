#pragma once

// The window's side of a run: the trackbar follows the I-pictures, the
// statistics window the run.

#include "run/run_observer.h"

namespace kestrel {

struct Program;

class StatisticsEvents : public RunObserver {
 public:
  explicit StatisticsEvents(Program& p) : p_(p) {}
  void RangeRunStarting() override;
  void IPictureFound(const StreamLocation& position, int trackbar) override;
  void Progress(int64_t absolute) override;
  void PictureDecoded(const PictureRecord& record, int frame_number) override;
  void Info(const char* text) override;
  void CellIds(uint16_t vob_id, uint16_t cell_id) override;
  void RangeFinished() override;

 private:
  Program& p_;
};

// Follows the runs of `p` for as long as it lives.
class FollowRuns {
 public:
  explicit FollowRuns(Program& p);
  ~FollowRuns();
  FollowRuns(const FollowRuns&) = delete;
  FollowRuns& operator=(const FollowRuns&) = delete;

 private:
  Program& p_;
  StatisticsEvents events_;
};

}  // namespace kestrel
