// pdmdec IN OUT: decodes a PDM bit stream written as text into PCM samples.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <vector>

#include "app/same_file.hpp"
#include "filters/chain.hpp"
#include "io/text_bit_reader.hpp"
#include "io/text_sample_writer.hpp"

namespace {

// The shell sees this as 255.
constexpr int failure_status = -1;
constexpr int usage_status = 2;

// Blocks decoded per batch: enough to make reads and writes large, small
// enough that memory stays fixed and modest.
constexpr size_t batch_blocks = 1024;

int write_problem(const char* path) {
    std::fprintf(stderr, "\n %s write problem\n", path);
    return failure_status;
}

int read_problem(const char* path) {
    std::fprintf(stderr, "\n %s read problem\n", path);
    return failure_status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN OUT\n", argc > 0 ? argv[0] : "pdmdec");
        return usage_status;
    }
    const char* in_path = argv[1];
    const char* out_path = argv[2];

    // A reader that has gone away is a write problem to report, not a
    // silent death by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    pdm::build_bit_sign_table();
    // Opening the output first would truncate the input before a bit is read.
    if (pdm::app::same_file(in_path, out_path)) {
        std::fprintf(stderr, "\n %s and %s are the same file; nothing written\n", in_path, out_path);
        return failure_status;
    }
    const int out_fd = ::open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out_fd < 0) return write_problem(out_path);
    const int in_fd = ::open(in_path, O_RDONLY | O_CLOEXEC);
    if (in_fd < 0) {
        ::close(out_fd);
        return read_problem(in_path);
    }

    pdm::io::text_bit_reader reader(in_fd);
    pdm::io::text_sample_writer writer(out_fd);
    pdm::chain_state chain{};
    std::vector<uint32_t> words(batch_blocks * pdm::words_per_block);
    std::vector<float> samples(batch_blocks * pdm::samples_per_block);

    bool write_ok = true;
    for (;;) {
        const size_t got = reader.read_words(words.data(), words.size());
        const size_t blocks = got / pdm::words_per_block;
        pdm::chain_decode(chain, words.data(), samples.data(), static_cast<int32_t>(blocks));
        write_ok = writer.write(samples.data(), blocks * pdm::samples_per_block);
        if (!write_ok || got < words.size()) break;
    }
    write_ok = write_ok && writer.flush();
    write_ok = (::close(out_fd) == 0) && write_ok;
    ::close(in_fd);

    if (!write_ok) return write_problem(out_path);
    if (reader.end() == pdm::io::input_end::read_error) return read_problem(in_path);
    return 0;
}
