// One output file per channel (--split). Each file is written under a
// temporary name beside its own and renamed only once every file is
// complete, so that a failure, or a killed process, leaves no file under a
// final name half-written; files already there keep what they hold until
// then.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "output/sample_writer.hpp"

namespace pdm::app {

class split_output final : public io::sample_writer {
public:
    // Makes the writer of one channel's file on fd, a regular file at its
    // start; null when the file cannot be started.
    using writer_factory = std::function<std::unique_ptr<io::sample_writer>(int fd)>;

    // names[c] is frame channel c's file.
    explicit split_output(std::vector<std::string> names);
    // Removes the temporary files unless commit() renamed them.
    ~split_output() override;
    split_output(const split_output&) = delete;
    split_output& operator=(const split_output&) = delete;

    // Creates the temporary files and each one's writer. False when one
    // fails: failed_name() and failure_reason() say which and why.
    bool open(const writer_factory& make);

    // Frames of every channel; each channel's samples go to its file.
    bool write(const float* frames, size_t frame_count) override;
    // Finishes every file's writer and closes the files.
    bool finish() override;
    // Gives every file its final name; false when a rename fails.
    bool commit();

    std::string failure_reason() const override { return reason_; }
    const std::string& failed_name() const { return failed_name_; }

private:
    bool fail(size_t c, std::string reason);

    struct file {
        std::string name, temporary;
        int fd = -1;
        std::unique_ptr<io::sample_writer> writer;
    };
    std::vector<file> files_;
    std::vector<float> column_;
    bool committed_ = false;
    std::string reason_, failed_name_;
};

}  // namespace pdm::app
