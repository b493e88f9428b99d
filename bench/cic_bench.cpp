// The CIC stage and the whole chain on packed words: bytes of packed bits
// per second (one text bit is at least two bytes of input, so multiply by
// 16 for the text rate they could keep up with).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "filters/chain.hpp"

namespace {

std::vector<uint32_t> random_words(size_t n) {
    std::mt19937 rng(3);
    std::vector<uint32_t> words(n);
    for (auto& w : words) w = static_cast<uint32_t>(rng());
    return words;
}

constexpr int32_t blocks = 1024;

void cic5_by_64(benchmark::State& state) {
    const auto words = random_words(2 * 6 * blocks);
    std::vector<float> out(6 * blocks);
    pdm::cic_state cic{};
    for (auto _ : state) {
        pdm::cic5_decimate64(cic, words.data(), out.data(), 1.0f, 6 * blocks);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(words.size() * sizeof(uint32_t)));
}
BENCHMARK(cic5_by_64);

void whole_chain(benchmark::State& state) {
    const auto words = random_words(static_cast<size_t>(pdm::words_per_block * blocks));
    std::vector<float> out(static_cast<size_t>(pdm::samples_per_block * blocks));
    pdm::chain_state chain{};
    for (auto _ : state) {
        pdm::chain_decode(chain, words.data(), out.data(), blocks);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(words.size() * sizeof(uint32_t)));
}
BENCHMARK(whole_chain);

// The half-band stage on its own, fed 6 samples a call (one block, as a
// block-at-a-time caller would) or a whole batch in one call, as
// chain_decode does: the same outputs either way.
void halfband_by_call_size(benchmark::State& state) {
    const auto per_call = static_cast<int16_t>(state.range(0));
    std::mt19937 rng(6);
    std::vector<float> in(6 * blocks), out(3 * blocks);
    for (auto& x : in) x = static_cast<float>(static_cast<int32_t>(rng()) >> 2);
    pdm::halfband_state halfband{};
    for (auto _ : state) {
        for (size_t done = 0; done < in.size(); done += static_cast<size_t>(per_call))
            pdm::halfband_decimate2(halfband, in.data() + done, out.data() + done / 2, per_call);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * blocks);  // items: 384-bit blocks
}
BENCHMARK(halfband_by_call_size)->Arg(6)->Arg(6 * blocks);

}  // namespace
