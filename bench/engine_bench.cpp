// The configured chain at several ratios and the stream decoder on packed
// words: bytes of packed bits per second, beside whole_chain (the default
// chain called directly) in the same run.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/stream_decoder.hpp"
#include "filters/chain.hpp"

namespace {

std::vector<uint32_t> random_words(size_t n) {
    std::mt19937 rng(4);
    std::vector<uint32_t> words(n);
    for (auto& w : words) w = static_cast<uint32_t>(rng());
    return words;
}

constexpr size_t bench_words = 12 * 1024;  // 1024 blocks at the default ratio

// Argument: the decimation D.
void configured_chain(benchmark::State& state) {
    const pdm::chain_config config{static_cast<int>(state.range(0))};
    const auto words = random_words(bench_words);
    const auto blocks = static_cast<int32_t>(32 * bench_words / static_cast<size_t>(pdm::chain_block_bits(config)));
    std::vector<float> out(static_cast<size_t>(blocks) * pdm::samples_per_block);
    pdm::chain_state chain{};
    for (auto _ : state) {
        pdm::chain_decode(chain, config, words.data(), out.data(), blocks);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(words.size() * sizeof(uint32_t)));
}
BENCHMARK(configured_chain)->Arg(128)->Arg(96)->Arg(80)->Arg(64)->Arg(32)->Arg(18);

// Arguments: channels, decimation D; bit interleave.
void stream_decoder_words(benchmark::State& state) {
    const auto channels = static_cast<int>(state.range(0));
    pdm::stream_decoder dec(channels, pdm::interleave::bit, pdm::chain_config{static_cast<int>(state.range(1))});
    const auto words = random_words(bench_words * static_cast<size_t>(channels));
    std::vector<float> out(dec.max_frames(words.size() * 4) * static_cast<size_t>(channels));
    for (auto _ : state) {
        benchmark::DoNotOptimize(dec.feed_words(words.data(), words.size(), out.data()));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(words.size() * sizeof(uint32_t)));
}
BENCHMARK(stream_decoder_words)->Args({1, 128})->Args({2, 128})->Args({8, 128})->Args({1, 64})->Args({2, 18});

}  // namespace
