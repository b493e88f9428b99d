// pdmgen: makes PDM test bits from described signals through a sigma-delta
// modulator and, with --expect, the samples the decoder gives for them.
// `pdmgen --help` lists the signals and options.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/shared/decode_loop.hpp"
#include "app/shared/output_file.hpp"
#include "app/pdmgen/options.hpp"
#include "app/shared/platform.hpp"
#include "io/audio_sample_writer.hpp"
#include "io/raw_sample_writer.hpp"
#include "io/text_sample_writer.hpp"

namespace {

using pdm::app::generator_options;
using pdm::app::stimulus_format;

constexpr int write_failure = 1;

// The stream in the chosen form; false when a write failed.
bool write_stimulus(const generator_options& g, std::FILE* out) {
    pdm::app::stimulus_stream stream(g.stimulus);
    const bool msb = g.format == stimulus_format::raw_msb || g.format == stimulus_format::c_array_msb;
    const bool c_array = g.format == stimulus_format::c_array || g.format == stimulus_format::c_array_msb;
    const auto channels = g.stimulus.signals.size();
    const int64_t total_bytes = g.stimulus.bits * static_cast<int64_t>(channels) / 8;
    if (c_array)
        std::fprintf(out,
                     "// PDM stimulus from pdmgen: %lld bits per channel, %zu channel(s) %s-interleaved, %.0f Hz "
                     "clock,\n// packed eight bits a byte, the earliest bit in bit %d.\n#include <stdint.h>\n\n"
                     "const uint8_t %s[%lld] = {\n",
                     static_cast<long long>(g.stimulus.bits), channels,
                     g.stimulus.interleave == pdm::io::interleave::bit ? "bit" : "byte", g.stimulus.pdm_clock,
                     msb ? 7 : 0, g.array_name.c_str(), static_cast<long long>(total_bytes));

    std::vector<uint8_t> bits(1 << 15);
    std::string text;
    int64_t byte_index = 0;
    for (;;) {
        const size_t got = stream.next(bits.data(), bits.size());
        if (got == 0) break;
        text.clear();
        if (g.format == stimulus_format::text) {
            for (size_t i = 0; i < got; ++i) {
                text += static_cast<char>('0' + bits[i]);
                text += '\n';
            }
        } else {
            for (size_t i = 0; i + 8 <= got; i += 8) {
                unsigned byte = 0;
                for (unsigned b = 0; b < 8; ++b) byte |= static_cast<unsigned>(bits[i + b]) << (msb ? 7 - b : b);
                if (!c_array) {
                    text += static_cast<char>(byte);
                    continue;
                }
                char hex[8];
                std::snprintf(hex, sizeof hex, "0x%02x,", byte);
                text += byte_index % 12 == 0 ? "    " : " ";
                text += hex;
                if (++byte_index % 12 == 0 || byte_index == total_bytes) text += '\n';
            }
        }
        if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) return false;
    }
    if (c_array) std::fputs("};\n", out);
    if (!stream.stable()) {
        std::fprintf(stderr, "pdmgen: the modulator's loop ran away; the bits are not usable\n");
        return false;
    }
    return std::fflush(out) == 0 && !std::ferror(out);
}

// The expected samples: the generated bits through the decoder, written as
// pdmdec writes them with the same options. Inverted bits are decoded with
// the polarity inverted, so that the expected output is the signal, not its
// negation.
bool write_expected(const generator_options& g) {
    const pdm::app::options& dec = g.decoder;
    pdm::app::output_file out(dec.out_path);
    if (!out.valid() || !out.empty_it()) return false;
    const bool wav = dec.output == pdm::app::output_format::wav;
    if (wav && !out.seekable()) {
        std::fprintf(stderr, "pdmgen: a wav file cannot be written to %s; give a file name\n", out.kind().c_str());
        return false;
    }
    std::unique_ptr<pdm::io::sample_writer> writer;
    pdm::io::stage_sink* stages = nullptr;
    if (dec.tap) {
        auto tap_writer = std::make_unique<pdm::io::stage_text_writer>(out.fd(), dec.channels, *dec.tap,
                                                                       dec.float_format, dec.tap_header);
        stages = tap_writer.get();
        writer = std::move(tap_writer);
    } else if (dec.output == pdm::app::output_format::text) {
        writer = std::make_unique<pdm::io::text_sample_writer>(out.fd(), dec.channels);
    } else if (dec.output == pdm::app::output_format::raw) {
        writer = std::make_unique<pdm::io::raw_sample_writer>(out.fd(), dec.sample_format, dec.channels);
    } else {
        // The header pdmdec writes for the same bits: room for RF64 only
        // where the samples might outgrow a plain WAV, counted as pdmdec
        // counts them from the input file's size (a text bit takes two bytes).
        pdm::io::audio_output target;
        target.seekable = out.seekable();
        pdm::io::wav_layout layout;
        layout.bits = dec.sample_format == pdm::io::pcm_encoding::s16   ? 16
                      : dec.sample_format == pdm::io::pcm_encoding::s24 ? 24
                                                                        : 32;
        const auto stream_bits = static_cast<uint64_t>(g.stimulus.bits) * g.stimulus.signals.size() +
                                 (g.format == pdm::app::stimulus_format::text ? 1 : 0);
        target.rf64_room = !pdm::io::fits_plain_wav(layout, stream_bits / 16 * static_cast<uint64_t>(layout.bits / 8));
        const auto container = wav ? pdm::io::audio_container::wav : pdm::io::audio_container::flac;
        auto audio = std::make_unique<pdm::io::audio_sample_writer>(out.fd(), container, dec.sample_format,
                                                                    dec.channels, dec.sample_rate(), target);
        if (audio->is_open()) writer = std::move(audio);
    }
    pdm::app::stimulus_bit_source source(g.stimulus);
    bool ok = writer && pdm::app::decode_stream(source, dec.channels, dec.interleave, *writer, dec.chain, stages);
    ok = writer && writer->finish() && ok;
    return out.close() && ok;
}

}  // namespace

int main(int argc, char** argv) {
    const auto cl = pdm::app::parse_generator_command_line(argc, argv, std::cout, std::cerr);
    if (!cl.run) return cl.status;
    const generator_options& g = cl.opts;

    pdm::app::platform::binary_standard_streams();
    std::FILE* out = g.out_path == "-" ? stdout : std::fopen(g.out_path.c_str(), "wb");
    bool ok = out != nullptr && write_stimulus(g, out);
    if (out != nullptr && out != stdout) ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "pdmgen: cannot write %s\n", g.out_path.c_str());
        return write_failure;
    }
    if (!g.expect_path.empty() && !write_expected(g)) {
        std::fprintf(stderr, "pdmgen: cannot write %s\n", g.expect_path.c_str());
        return write_failure;
    }
    return 0;
}
