// Reading the program's audio files back through libsndfile.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

namespace testing_files {

struct read_back {
    SF_INFO info{};
    std::vector<int> ints;
    std::vector<float> floats;
};

// Reads what libsndfile opened as f (null: it could not; what names it).
inline read_back read_all(SNDFILE* f, SF_INFO info, const std::string& what) {
    read_back r;
    r.info = info;
    EXPECT_NE(f, nullptr) << what << ": " << sf_strerror(nullptr);
    if (f == nullptr) return r;
    // A FLAC file written to a pipe does not record its length: read to the end.
    const bool is_float = (r.info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT;
    const auto channels = static_cast<size_t>(r.info.channels);
    std::vector<int> ints(1024 * channels);
    std::vector<float> floats(1024 * channels);
    sf_count_t frames = 0, got;
    while ((got = is_float ? sf_readf_float(f, floats.data(), 1024) : sf_readf_int(f, ints.data(), 1024)) > 0) {
        const auto values = static_cast<long>(static_cast<size_t>(got) * channels);
        if (is_float)
            r.floats.insert(r.floats.end(), floats.begin(), floats.begin() + values);
        else
            r.ints.insert(r.ints.end(), ints.begin(), ints.begin() + values);
        frames += got;
    }
    r.info.frames = frames;
    sf_close(f);
    return r;
}

inline read_back read_audio(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    return read_all(f, info, path);
}

// From a descriptor, such as a pipe's reading end, which is left open.
inline read_back read_audio_fd(int fd) {
    SF_INFO info{};
    SNDFILE* f = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    return read_all(f, info, "descriptor " + std::to_string(fd));
}

}  // namespace testing_files
