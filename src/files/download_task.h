// download_model_task: moves one model file from a host into its partial
// file beside the destination (resuming by byte range, under the shared speed
// limit, hashing while it streams) and renames it onto the destination at the
// very end, so a destination is never half-written. A ranged answer (206) is
// taken only as the resume it was asked for; a body without a stated length
// is stopped, and its partial removed, once it passes the expected size.
// A hub file without a catalogue digest is checked against the hub's file
// listing (files/listed_digest.h): its exact size, and its SHA-256 when it
// has one; a listing that cannot vouch for it stops the task before the file
// is asked for.
// Publishes status, total, progress and speed into its own table entry.
// Blocking: runs on a thread of its own; the cancel flag is watched while the
// body streams.
#pragma once

#include <chrono>
#include <functional>

#include "files/download_manager.h"

namespace velto::files {

// The monotonic clock of the progress publication; tests inject their own.
using TaskClock = std::function<std::chrono::steady_clock::time_point()>;

DownloadOutcome download_model_task(const FilesMembers& members, const DownloadJob& job, const TaskClock& clock = {});

// Whether a progress publication is due: more than 500 whole milliseconds
// since the last one.
bool publication_due(std::chrono::steady_clock::time_point last, std::chrono::steady_clock::time_point now);

}  // namespace velto::files
