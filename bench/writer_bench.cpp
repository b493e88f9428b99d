// The sample writer alone: lines per second into /dev/null.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "output/text_sample_writer.hpp"

namespace {

void write_samples(benchmark::State& state) {
    std::mt19937 rng(5);
    std::vector<float> samples(3 * 1024);
    // Spread like decoded audio, of whole-scale amplitude: 8 to 10 digits,
    // either sign, in no predictable order.
    for (auto& s : samples) s = static_cast<float>(static_cast<int32_t>(rng()) >> (1 + rng() % 6));
    const int fd = ::open("/dev/null", O_WRONLY);
    pdm::io::text_sample_writer writer(fd, 1);
    for (auto _ : state) writer.write(samples.data(), samples.size());
    writer.flush();
    ::close(fd);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(samples.size()));
}
BENCHMARK(write_samples);

}  // namespace
