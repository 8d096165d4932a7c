// How one output line of the Mac training child moves its progress record.
//
//   apply_train_progress_line  one decoded, trimmed, non-empty line:
//     "KH-TRAIN " + one JSON value   consumed; an object with a text "phase"
//                                    moves the record:
//       adapter  phase "Downloading the training adapter (340 MB, one time)",
//                percent at least 1
//       load     phase "Loading Z-Image Turbo", percent at least 4
//       encode   phase "Reading the photos (n/total)", percent at least
//                5 + 5 × done ÷ total (within 5 to 10), and step lines count
//                from now on
//       save     phase "Saving the character", percent at least 99
//       done     percent 100
//       error    the record's error: the "error" text, else null
//     a bar "… | step/total …" once the photos were read (total above 0):
//                phase "Training", step and steps, percent at least
//                10 + 88 × step ÷ steps; consumed
//     anything else   appended to the record's logs (the last 40 kept)
//   Answers whether the line was consumed. Only "done" lowers nothing and
//   sets exactly 100; every other rule only raises percent.
//
// Pure: the caller holds the record's lock. Standard library and JSON only.
#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>

#include "training/mlx_train_slot.h"

namespace velto::training {

inline constexpr size_t kMlxTrainLogLines = 40;
inline constexpr std::string_view kTrainLinePrefix = "KH-TRAIN ";

bool apply_train_progress_line(MlxTrainStatus& record, std::atomic<bool>& photos_read, std::string_view line);

}  // namespace velto::training
