// pdmgen: makes PDM test bits from described signals through a sigma-delta
// modulator and, with --expect, the samples the decoder gives for them.
// `pdmgen --help` lists the signals and options.
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/pdmgen/expected_c_array.hpp"
#include "app/pdmgen/options.hpp"
#include "app/shared/input_file.hpp"
#include "app/shared/interruption.hpp"
#include "app/shared/output_file.hpp"
#include "app/shared/platform.hpp"
#include "app/shared/progress.hpp"
#include "app/shared/same_file.hpp"
#include "app/shared/standard_streams.hpp"
#include "driver/decode_input.hpp"
#include "gateware/verilog_chain.hpp"
#include "io/fd_io.hpp"
#include "output/audio_sample_writer.hpp"
#include "output/raw_sample_writer.hpp"
#include "output/text_sample_writer.hpp"

namespace {

using pdm::app::generator_options;
using pdm::app::stimulus_format;

constexpr int write_failure = 1;

enum class outcome { written, write_failed, ran_away, interrupted };

// The stream in the chosen form; a failed write's errno in `error_number`.
// `done` counts the bits made, all channels'.
outcome write_stimulus(const generator_options& g, int fd, std::atomic<uint64_t>& done, int& error_number) {
    pdm::app::stimulus_stream stream(g.stimulus);
    const bool msb = g.format == stimulus_format::raw_msb || g.format == stimulus_format::c_array_msb;
    const bool c_array = g.format == stimulus_format::c_array || g.format == stimulus_format::c_array_msb;
    const auto channels = g.stimulus.signals.size();
    const int64_t total_bytes = g.stimulus.bits * static_cast<int64_t>(channels) / 8;
    std::string text;
    // A header that any number of files may include: guarded, and the
    // array static, so that each file has its own copy and no symbol clashes.
    std::string guard;
    for (const char ch : g.array_name) guard += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    guard += "_H";
    if (c_array) {
        char head[1024];
        std::snprintf(head, sizeof head,
                      "// PDM stimulus from pdmgen: %lld bits per channel, %zu channel(s) %s-interleaved, %.0f Hz "
                      "clock,\n// packed eight bits a byte, the earliest bit in bit %d.\n#ifndef %s\n#define %s\n\n"
                      "#include <stdint.h>\n\nstatic const uint8_t %s[%lld] = {\n",
                      static_cast<long long>(g.stimulus.bits), channels,
                      g.stimulus.interleave == pdm::io::interleave::bit ? "bit" : "byte", g.stimulus.pdm_clock,
                      msb ? 7 : 0, guard.c_str(), guard.c_str(), g.array_name.c_str(),
                      static_cast<long long>(total_bytes));
        text = head;
    }

    std::vector<uint8_t> bits(1 << 15);
    int64_t byte_index = 0;
    for (;;) {
        const size_t got = stream.next(bits.data(), bits.size());
        // Bits from a loop that has run away are not written at all.
        if (!stream.stable()) return outcome::ran_away;
        if (pdm::app::interruption() != 0) return outcome::interrupted;
        if (got == 0) break;
        done.fetch_add(got, std::memory_order_relaxed);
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
        if ((error_number = pdm::io::write_all(fd, text.data(), text.size())) != 0) return outcome::write_failed;
        text.clear();
    }
    if (c_array) text += "};\n\n#endif  // " + guard + "\n";
    error_number = pdm::io::write_all(fd, text.data(), text.size());
    return error_number == 0 ? outcome::written : outcome::write_failed;
}

// The expected samples: the generated bits through the decoder, written as
// pdmdec writes them with the same options. Inverted bits are decoded with
// the polarity inverted, so that the expected output is the signal, not its
// negation.
outcome write_expected(const generator_options& g, pdm::app::output_file& out, int& error_number) {
    const pdm::app::options& dec = g.decoder;
    std::unique_ptr<pdm::io::sample_writer> writer;
    pdm::io::stage_sink* stages = nullptr;
    if (g.expect_c_array) {
        const bool fixed = dec.chain.arith == pdm::arithmetic::fixed;
        auto array_writer = std::make_unique<pdm::app::expected_c_array_writer>(
            out.fd(), g.array_name + "_expected", dec.channels, dec.pdm_clock / dec.chain.decimation,
            fixed ? dec.chain.fixed.output_bits : 0, dec.tap);
        if (dec.tap) stages = array_writer.get();
        writer = std::move(array_writer);
    } else if (dec.tap) {
        auto tap_writer = std::make_unique<pdm::io::stage_text_writer>(
            out.fd(), dec.channels, *dec.tap, dec.float_format, dec.tap_header, dec.chain.chain == pdm::chain_kind::flat);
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
        const auto container = dec.output == pdm::app::output_format::wav ? pdm::io::audio_container::wav
                                                                           : pdm::io::audio_container::flac;
        auto audio = std::make_unique<pdm::io::audio_sample_writer>(out.fd(), container, dec.sample_format,
                                                                    dec.channels, dec.sample_rate(), target);
        if (audio->is_open()) writer = std::move(audio);
    }
    pdm::app::stimulus_bit_source source(g.stimulus);
    bool ok = false;
    if (writer) {
        pdm::app::interruptible_writer stoppable(*writer);
        ok = pdm::decode_stream(source, dec.channels, dec.interleave, stoppable, dec.chain, stages);
    }
    if (pdm::app::interruption() != 0) return outcome::interrupted;
    ok = writer && writer->finish() && ok;
    if (!source.stable()) return outcome::ran_away;
    if (writer && writer->error_number() != 0) error_number = writer->error_number();
    if (!out.close() && error_number == 0) error_number = out.error_number();
    return ok && error_number == 0 ? outcome::written : outcome::write_failed;
}

int cannot_write(const std::string& path, int error_number) {
    std::fprintf(stderr, "pdmgen: cannot write %s%s%s\n", pdm::app::output_name(path).c_str(),
                 error_number != 0 ? ": " : "", error_number != 0 ? std::strerror(error_number) : "");
    return write_failure;
}

// The design and its test bench, for the decoder's chain and channels.
int write_gateware(const generator_options& g) {
    const pdm::gateware::design_options design{g.decoder.channels, g.module_name};
    const std::pair<const std::string*, std::string> files[] = {
        {&g.verilog_path, g.verilog_path.empty() ? "" : pdm::gateware::chain_verilog(g.decoder.chain, design)},
        {&g.testbench_path, g.testbench_path.empty() ? "" : pdm::gateware::testbench_verilog(g.decoder.chain, design)}};
    for (const auto& [path, text] : files) {
        if (path->empty()) continue;
        pdm::app::output_file file(*path);
        if (!file.valid() || !file.empty_it()) return cannot_write(*path, file.error_number());
        if (const int error_number = pdm::io::write_all(file.fd(), text.data(), text.size()))
            return cannot_write(*path, error_number);
        if (!file.close()) return cannot_write(*path, file.error_number());
    }
    return 0;
}

int generate(const generator_options& g) {
    pdm::app::platform::binary_standard_streams();
    pdm::app::platform::ignore_broken_pipes();
    pdm::app::catch_interruptions();
    // Both outputs open before either is written, so that one file under two
    // names (a link, a path with ./, /dev/stdout redirected to it) is seen
    // and refused with both left as they were.
    pdm::app::output_file out(g.out_path);
    if (!out.valid()) return cannot_write(g.out_path, out.error_number());
    std::unique_ptr<pdm::app::output_file> expect;
    if (!g.expect_path.empty()) {
        expect = std::make_unique<pdm::app::output_file>(g.expect_path);
        if (!expect->valid()) {
            out.discard_if_created(g.out_path);
            return cannot_write(g.expect_path, expect->error_number());
        }
        if (pdm::app::same_file(out.fd(), expect->fd())) {
            std::fprintf(stderr, "pdmgen: --output %s and --expect %s are the same file; nothing written\n",
                         pdm::app::output_name(g.out_path).c_str(), pdm::app::output_name(g.expect_path).c_str());
            expect->discard_if_created(g.expect_path);
            out.discard_if_created(g.out_path);
            return pdm::app::usage_status;
        }
        const bool wav = g.decoder.output == pdm::app::output_format::wav;
        // A WAV streams into a pipe; appended to a file or shown on a
        // terminal it is no WAV.
        if (wav && (expect->is_terminal() || expect->appending())) {
            std::fprintf(stderr, "pdmgen: a wav file cannot be written to %s; give a file name or a pipe\n",
                         expect->appending() ? "standard output opened for appending (>>)" : "a terminal");
            expect->discard_if_created(g.expect_path);
            out.discard_if_created(g.out_path);
            return write_failure;
        }
    }
    if (!out.empty_it()) return cannot_write(g.out_path, out.error_number());
    std::atomic<uint64_t> bits_made{0};
    std::unique_ptr<pdm::app::progress_line> progress;
    if (pdm::app::progress_wanted(g.progress, g.quiet, true)) {
        // The rate counts the bytes written: two a bit as text, one in eight
        // packed, about five in eight in a C array.
        const double bytes_per_bit = g.format == stimulus_format::text  ? 2.0
                                     : g.format == stimulus_format::raw_lsb || g.format == stimulus_format::raw_msb
                                         ? 0.125
                                         : 0.625;
        const auto total = static_cast<uint64_t>(g.stimulus.bits) * g.stimulus.signals.size();
        progress = std::make_unique<pdm::app::progress_line>(
            "pdmgen", total, [&bits_made] { return bits_made.load(std::memory_order_relaxed); }, bytes_per_bit);
    }
    int error_number = 0;
    outcome result = write_stimulus(g, out.fd(), bits_made, error_number);
    progress.reset();
    if (result == outcome::written && !out.close()) {
        result = outcome::write_failed;
        error_number = out.error_number();
    }
    if (result == outcome::written && expect) {
        if (!expect->empty_it()) return cannot_write(g.expect_path, expect->error_number());
        result = write_expected(g, *expect, error_number);
        if (result == outcome::write_failed) {
            if (pdm::app::reader_gone(error_number)) pdm::app::end_as_reader_gone();
            return cannot_write(g.expect_path, error_number);
        }
    }
    if (result == outcome::interrupted) {
        // Bits or samples cut short would pass for the whole run asked for.
        const int signal = pdm::app::interruption();
        std::fprintf(stderr, "pdmgen: stopped by %s; nothing written\n", pdm::app::signal_name(signal).c_str());
        out.discard(g.out_path);
        if (expect) expect->discard(g.expect_path);
        pdm::app::end_as_interrupted(signal);
    }
    if (result == outcome::ran_away) {
        // The bits are not usable: none are left behind.
        std::fprintf(stderr, "pdmgen: the modulator's loop ran away; nothing written\n");
        out.discard(g.out_path);
        if (expect) expect->discard(g.expect_path);
        return write_failure;
    }
    if (result == outcome::write_failed) {
        // The bits' reader has gone: nothing is left that poses as their
        // expected output.
        if (pdm::app::reader_gone(error_number)) {
            if (expect) expect->discard(g.expect_path);
            pdm::app::end_as_reader_gone();
        }
        return cannot_write(g.out_path, error_number);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    pdm::app::guard_standard_descriptors();
    try {
        const auto cl = pdm::app::parse_generator_command_line(argc, argv, std::cout, std::cerr);
        if (!cl.run) {
            if (!pdm::app::standard_output_written(std::cout)) return cannot_write("-", errno);
            return cl.status;
        }
        int status = generate(cl.opts);
        if (status == 0) status = write_gateware(cl.opts);
        if (const int signal = pdm::app::interruption()) pdm::app::end_as_interrupted(signal);
        return status;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "pdmgen: not enough memory\n");
        return write_failure;
    }
}
