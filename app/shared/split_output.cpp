/*
 * Writes one file per channel. open() creates every temporary file and its writer, and write()
 * splits each chunk into its channels for their writers. finish() finishes and closes the files,
 * and commit() renames them. fail() keeps only the first failure's name and reason.
 */
#include "app/shared/split_output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/shared/platform.hpp"

#if defined(_WIN32)
#include <process.h>
#endif

namespace pdm::app {

split_output::split_output(std::vector<std::string> names) {
    for (std::string& name : names) files_.push_back(file{std::move(name), "", -1, nullptr});
}

split_output::~split_output() {
    for (file& f : files_) {
        f.writer.reset();
        if (f.fd >= 0) ::close(f.fd);
        if (!committed_ && !f.temporary.empty()) std::remove(f.temporary.c_str());
    }
}

bool split_output::fail(size_t c, std::string reason) {
    if (failed_name_.empty()) {
        failed_name_ = files_[c].name;
        reason_ = std::move(reason);
    }
    return false;
}

bool split_output::open(const writer_factory& make) {
    // A name that a file cannot take would fail only at the rename, after
    // the other files had taken theirs.
    for (size_t c = 0; c < files_.size(); ++c) {
        std::error_code ec;
        // Every name is checked before any file is created, so a directory fails while no
        // temporary exists.
        if (std::filesystem::is_directory(files_[c].name, ec)) return fail(c, std::strerror(EISDIR));
    }
    // The process id keeps runs apart. The names look like out.wav.pdmdec-1234.part, then
    // out.wav.pdmdec-1234-1.part and so on while taken, up to 100 tries.
    const std::string tag = ".pdmdec-" + std::to_string(::getpid());
    for (size_t c = 0; c < files_.size(); ++c) {
        file& f = files_[c];
        // Another run's leftover under the same temporary name is never
        // opened: a number is added until the name is free.
        for (int attempt = 0; f.fd < 0 && attempt < 100; ++attempt) {
            std::string name = f.name + tag;
            if (attempt > 0) name.append(1, '-').append(std::to_string(attempt));
            name.append(".part");
            f.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | platform::open_flags, 0666);
            if (f.fd >= 0) f.temporary = name;
            else if (errno != EEXIST) break;
        }
        // errno comes from the last open(): EEXIST when all 100 names were taken.
        if (f.fd < 0) return fail(c, std::strerror(errno));
        f.writer = make(f.fd);
        if (!f.writer) return fail(c, "the audio file could not be started");
    }
    column_.reserve(4096);
    return true;
}

bool split_output::write(const float* frames, size_t frame_count) {
    const size_t n = files_.size();
    column_.resize(frame_count);
    for (size_t c = 0; c < n; ++c) {
        // Channel c of frame i sits at i × n + c; with two channels, channel 1's samples are at 1,
        // 3, 5.
        for (size_t i = 0; i < frame_count; ++i) column_[i] = frames[i * n + c];
        if (!files_[c].writer->write(column_.data(), frame_count))
            return fail(c, files_[c].writer->failure_reason());
    }
    return true;
}

bool split_output::finish() {
    bool ok = true;
    for (size_t c = 0; c < files_.size(); ++c) {
        file& f = files_[c];
        // The loop goes on after a failure, so every descriptor is still closed.
        if (f.writer && !f.writer->finish()) ok = fail(c, f.writer->failure_reason());
        if (f.fd >= 0 && ::close(f.fd) != 0) ok = fail(c, std::strerror(errno));
        f.fd = -1;
    }
    return ok;
}

bool split_output::commit() {
    for (size_t c = 0; c < files_.size(); ++c) {
        std::error_code ec;
        std::filesystem::rename(files_[c].temporary, files_[c].name, ec);
        if (ec) {
            // The files renamed already stay: each is complete.
            for (size_t later = c; later < files_.size(); ++later) std::remove(files_[later].temporary.c_str());
            committed_ = true;
            return fail(c, ec.message());
        }
    }
    committed_ = true;
    return true;
}

}  // namespace pdm::app
