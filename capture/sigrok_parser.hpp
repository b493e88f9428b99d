// sigrok session files (.sr), as PulseView and sigrok-cli save them: a zip
// archive holding a metadata file (sample rate, probes, bytes per sample)
// and the logic samples in chunks logic-1-1, logic-1-2, ... Analog channels
// are left alone. The archive is read with libzip, a chunk at a time.
#pragma once

#include <memory>
#include <string>

#include "capture/capture_parser.hpp"

namespace pdm::io {

// Whether this build reads sigrok sessions (it needs libzip).
bool sigrok_available();

// Reads the metadata of the session on fd, a regular file (the caller keeps
// fd open); null with `error` when it cannot.
// `buffer_bytes`: how much of a chunk is read at a time (see open_capture).
// `unreadable` is set where the archive's metadata cannot be read.
std::unique_ptr<capture_parser> open_sigrok(int fd, std::string& error, size_t buffer_bytes, bool& unreadable);

}  // namespace pdm::io
