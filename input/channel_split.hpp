// The channel split lives in the engine; these names keep io's spelling.
#pragma once

#include "engine/channel_split.hpp"

namespace pdm::io {

using pdm::interleave;
using pdm::split_bits;
using pdm::split_bytes;
using pdm::split_channels;

}  // namespace pdm::io
