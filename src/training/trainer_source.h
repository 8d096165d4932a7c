// Getting the musubi-tuner source as the pinned tag archive.
//
//   download_trainer_archive  GET the address (redirects followed, 30 s to
//                        connect, 30 minutes in all) into `zip`, replacing an
//                        old file, in pieces of at most 64 KiB with the
//                        cancel flag tested before each; a cancel deletes the
//                        file and answers "cancelled". Answers the bytes
//                        written.
//   unpack_trainer_archive  checks the zip against its pinned SHA-256, unpacks
//                        it into `unpack` (no entry outside it, no links),
//                        moves the first folder holding src/musubi_tuner to
//                        `source` and marks it with the tag; the zip and the
//                        unpack folder are deleted after success.
// Failures are one text each. Blocking.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace velto::training {

std::expected<uint64_t, std::string> download_trainer_archive(const std::string& url,
                                                               const std::filesystem::path& zip,
                                                               const std::atomic<bool>& cancel);

std::expected<void, std::string> unpack_trainer_archive(const std::filesystem::path& zip,
                                                        const std::string& pinned_sha256,
                                                        const std::filesystem::path& unpack,
                                                        const std::filesystem::path& source);

}  // namespace velto::training
