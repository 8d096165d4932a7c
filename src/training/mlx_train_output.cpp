#include "training/mlx_train_output.h"

#include <string>

#include "core/lossy_utf8.h"
#include "core/text.h"
#include "training/mlx_train_progress.h"

namespace velto::training {

void on_train_output_line(MlxTrainJob& job, std::string_view raw) {
  const std::string decoded = process::lossy_utf8(raw);
  const std::string_view line = core::trim(decoded);
  if (line.empty()) return;
  parse_train_progress(job, line);
}

void parse_train_progress(MlxTrainJob& job, std::string_view line) {
  process::touch_job_output_time(job);
  auto record = process::lock_job_state(job);
  apply_train_progress_line(*record, job.run.photos_read, line);
}

}  // namespace velto::training
