// The Mac training child's output lines, as its two readers hand them over.
//
//   on_train_output_line  decodes the bytes as UTF-8 (U+FFFD for bad
//                         sequences) and trims them; an empty line does
//                         nothing at all, anything else goes on to
//                         parse_train_progress.
//   parse_train_progress  touches the job clock (every line is a sign of
//                         life for the silence watchdog), then applies the
//                         line to the progress record under its lock
//                         (apply_train_progress_line).
// Safe from any thread; the two readers call these side by side.
#pragma once

#include <string_view>

#include "training/mlx_train_slot.h"

namespace velto::training {

void on_train_output_line(MlxTrainJob& job, std::string_view raw);
void parse_train_progress(MlxTrainJob& job, std::string_view line);

}  // namespace velto::training
