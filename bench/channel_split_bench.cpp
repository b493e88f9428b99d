// Splitting bit-interleaved channels, by each method this machine has, in
// the same run: bytes of the shared stream per second. split_bits is what
// the decoder calls (for eight channels, the mask instruction on x86-64).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/channel_split.hpp"
#include "engine/channel_split_kernels.hpp"

namespace {

using split_function = void (*)(const uint32_t*, int, size_t, uint32_t* const*);

// Argument: channels. With `only`, the other channels' targets are null, as
// --select leaves them.
void run_split(benchmark::State& state, split_function split, const std::vector<size_t>& only = {}) {
    // The benchmark argument is the channel count.
    const auto channels = static_cast<size_t>(state.range(0));
    const size_t words_per_channel = 3072;  // a decoder step at the default ratio
    // A fixed seed gives each run the same random stream; random words leave no pattern for a
    // kernel to exploit.
    std::mt19937 rng(5);
    std::vector<uint32_t> stream(channels * words_per_channel);
    for (auto& w : stream) w = static_cast<uint32_t>(rng());
    std::vector<std::vector<uint32_t>> out(channels, std::vector<uint32_t>(words_per_channel));
    // Channels not chosen keep a null target, which each split function must then skip.
    std::vector<uint32_t*> targets(channels, nullptr);
    for (size_t c = 0; c < channels; ++c)
        if (only.empty() || std::find(only.begin(), only.end(), c) != only.end()) targets[c] = out[c].data();
    for (auto _ : state) {
        split(stream.data(), static_cast<int>(channels), words_per_channel, targets.data());
        // Together with ClobberMemory, this keeps the stores through the targets from being
        // removed as unused.
        benchmark::DoNotOptimize(targets.data());
        benchmark::ClobberMemory();
    }
    // Throughput counts the shared input stream, whether or not every channel is written: 8
    // channels is 8 × 3072 words, 98304 bytes an iteration.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size() * sizeof(uint32_t)));
}

// split_bits is the dispatching entry point, so this row measures whatever it picks on this
// machine.
void split_bits_chosen(benchmark::State& state) { run_split(state, pdm::split_bits); }
void split_bits_portable(benchmark::State& state) { run_split(state, pdm::detail::split_bits_portable); }
// The counts include 3 and 6, which are not powers of two.
BENCHMARK(split_bits_chosen)->Arg(2)->Arg(3)->Arg(4)->Arg(6)->Arg(8)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK(split_bits_portable)->Arg(2)->Arg(3)->Arg(4)->Arg(6)->Arg(8)->Arg(16)->Arg(32)->Arg(64);

// The bit-matrix forms, for the counts they take.
void split_bits_transpose(benchmark::State& state) { run_split(state, pdm::detail::split_bits_transpose); }
// Only 16, 32 and 64 channels are registered for the bit-matrix forms.
BENCHMARK(split_bits_transpose)->Arg(16)->Arg(32)->Arg(64);
#if defined(PDMDEC_HAVE_BYTE_MASK_SPLIT)
void split_bits_byte_masks(benchmark::State& state) { run_split(state, pdm::detail::split_bits_byte_masks); }
BENCHMARK(split_bits_byte_masks)->Arg(16)->Arg(32)->Arg(64);
void split_bits_byte_transpose(benchmark::State& state) { run_split(state, pdm::detail::split_bits_byte_transpose); }
BENCHMARK(split_bits_byte_transpose)->Arg(16)->Arg(32)->Arg(64);
#endif
#if defined(PDMDEC_HAVE_AVX2_SPLIT)
void split_bits_byte_transpose_avx2(benchmark::State& state) {
    // Being compiled in does not mean the CPU has the instructions, so this is checked at run time
    // and the row is reported as skipped.
    if (!pdm::detail::cpu_has_avx2()) {
        state.SkipWithError("no AVX2 on this CPU");
        return;
    }
    run_split(state, pdm::detail::split_bits_byte_transpose_avx2);
}
BENCHMARK(split_bits_byte_transpose_avx2)->Arg(16)->Arg(32)->Arg(64);
// Needs the BW extension of AVX-512, checked the same way before any run.
void split_bits_byte_transpose_avx512(benchmark::State& state) {
    if (!pdm::detail::cpu_has_avx512bw()) {
        state.SkipWithError("no AVX-512 (BW) on this CPU");
        return;
    }
    run_split(state, pdm::detail::split_bits_byte_transpose_avx512);
}
BENCHMARK(split_bits_byte_transpose_avx512)->Arg(16)->Arg(32)->Arg(64);
#endif

// Four of 64 channels wanted, one in each of four lanes (bench/run.sh's --select).
void split_four_of_64_chosen(benchmark::State& state) { run_split(state, pdm::split_bits, {0, 21, 42, 63}); }
BENCHMARK(split_four_of_64_chosen)->Arg(64);
#if defined(PDMDEC_HAVE_AVX2_SPLIT)
void split_four_of_64_avx2(benchmark::State& state) {
    // The split runs only when the CPU reports AVX2, with channels 0, 21, 42 and 63 as the only
    // non-null targets.
    if (pdm::detail::cpu_has_avx2()) run_split(state, pdm::detail::split_bits_byte_transpose_avx2, {0, 21, 42, 63});
}
BENCHMARK(split_four_of_64_avx2)->Arg(64);
void split_four_of_64_avx512(benchmark::State& state) {
    // The same four targets, run only when the CPU reports AVX-512 BW.
    if (pdm::detail::cpu_has_avx512bw())
        run_split(state, pdm::detail::split_bits_byte_transpose_avx512, {0, 21, 42, 63});
}
BENCHMARK(split_four_of_64_avx512)->Arg(64);
#endif

#if defined(PDMDEC_HAVE_PEXT_SPLIT)
void split_bits_gather(benchmark::State& state) {
    // A compiled-in gather is measured only where cpu_gathers_bits_fast reports true; elsewhere
    // the row is skipped with this message.
    if (!pdm::detail::cpu_gathers_bits_fast()) {
        state.SkipWithError("no fast bit gather on this CPU");
        return;
    }
    run_split(state, pdm::detail::split_bits_pext);
}
// The same counts as the chosen and portable rows, so the rows can be compared line for line.
BENCHMARK(split_bits_gather)->Arg(2)->Arg(3)->Arg(4)->Arg(6)->Arg(8)->Arg(16)->Arg(32)->Arg(64);
#endif

}  // namespace
