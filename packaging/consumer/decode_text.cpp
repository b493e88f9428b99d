// Decodes a PDM text file (one integer per bit, odd = 1) with the filter
// library and prints one sample per line, as pdmdec does.
#include <cstdint>
#include <cstdio>
#include <vector>

#include <pdmdec/filters/chain.hpp>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s IN.txt\n", argv[0]);
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "r");
    if (!in) return 1;
    std::vector<uint32_t> words;
    long value = 0;
    for (size_t bit = 0; std::fscanf(in, "%ld", &value) == 1; ++bit) {
        if (bit % 32 == 0) words.push_back(0);
        if (value & 1) words.back() |= uint32_t{1} << (bit % 32);
    }
    std::fclose(in);

    const auto blocks = static_cast<int32_t>(words.size() / pdm::words_per_block);
    std::vector<float> out(static_cast<size_t>(blocks) * pdm::samples_per_block);
    pdm::chain_state state{};
    pdm::chain_decode(state, words.data(), out.data(), blocks);
    for (float sample : out) std::printf("%d\n", pdm::sample_to_int32(sample));
    return 0;
}
