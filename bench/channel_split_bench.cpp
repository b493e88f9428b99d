// Splitting bit-interleaved channels, by each method this machine has, in
// the same run: bytes of the shared stream per second. split_bits is what
// the decoder calls (for eight channels, the mask instruction on x86-64).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/channel_split.hpp"
#include "engine/channel_split_kernels.hpp"

namespace {

using split_function = void (*)(const uint32_t*, int, size_t, uint32_t* const*);

// Argument: channels.
void run_split(benchmark::State& state, split_function split) {
    const auto channels = static_cast<size_t>(state.range(0));
    const size_t words_per_channel = 3072;  // a decoder step at the default ratio
    std::mt19937 rng(5);
    std::vector<uint32_t> stream(channels * words_per_channel);
    for (auto& w : stream) w = static_cast<uint32_t>(rng());
    std::vector<std::vector<uint32_t>> out(channels, std::vector<uint32_t>(words_per_channel));
    std::vector<uint32_t*> targets;
    for (auto& o : out) targets.push_back(o.data());
    for (auto _ : state) {
        split(stream.data(), static_cast<int>(channels), words_per_channel, targets.data());
        benchmark::DoNotOptimize(targets.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size() * sizeof(uint32_t)));
}

void split_bits_chosen(benchmark::State& state) { run_split(state, pdm::split_bits); }
void split_bits_portable(benchmark::State& state) { run_split(state, pdm::detail::split_bits_portable); }
BENCHMARK(split_bits_chosen)->Arg(2)->Arg(3)->Arg(4)->Arg(6)->Arg(8)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK(split_bits_portable)->Arg(2)->Arg(3)->Arg(4)->Arg(6)->Arg(8)->Arg(16)->Arg(32)->Arg(64);

// The bit-matrix forms, for the counts they take.
void split_bits_transpose(benchmark::State& state) { run_split(state, pdm::detail::split_bits_transpose); }
BENCHMARK(split_bits_transpose)->Arg(16)->Arg(32)->Arg(64);
#if defined(PDMDEC_HAVE_BYTE_MASK_SPLIT)
void split_bits_byte_masks(benchmark::State& state) { run_split(state, pdm::detail::split_bits_byte_masks); }
BENCHMARK(split_bits_byte_masks)->Arg(16)->Arg(32)->Arg(64);
void split_bits_byte_transpose(benchmark::State& state) { run_split(state, pdm::detail::split_bits_byte_transpose); }
BENCHMARK(split_bits_byte_transpose)->Arg(16)->Arg(32)->Arg(64);
#endif
#if defined(PDMDEC_HAVE_AVX2_SPLIT)
void split_bits_byte_transpose_avx2(benchmark::State& state) {
    if (!pdm::detail::cpu_has_avx2()) {
        state.SkipWithError("no AVX2 on this CPU");
        return;
    }
    run_split(state, pdm::detail::split_bits_byte_transpose_avx2);
}
BENCHMARK(split_bits_byte_transpose_avx2)->Arg(16)->Arg(32)->Arg(64);
#endif

#if defined(PDMDEC_HAVE_PEXT_SPLIT)
void split_bits_gather(benchmark::State& state) {
    if (!pdm::detail::cpu_gathers_bits_fast()) {
        state.SkipWithError("no fast bit gather on this CPU");
        return;
    }
    run_split(state, pdm::detail::split_bits_pext);
}
BENCHMARK(split_bits_gather)->Arg(2)->Arg(3)->Arg(4)->Arg(6)->Arg(8)->Arg(16)->Arg(32)->Arg(64);
#endif

}  // namespace
