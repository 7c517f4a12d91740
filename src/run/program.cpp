#include "run/program.h"

#include "run/run_driver.h"

namespace kestrel {

Program::Program() {
  video.SetSource(&video_source);
  video.FollowIdctAlgorithm(&settings.iDCT_Algorithm);
}

Program::~Program() {
  if (run.alive.load()) RequestStop(*this);
  WaitForRun(*this);
  CloseProjectFile(*this);
  CloseAll(files);
}

}  // namespace kestrel
