// The words of a capture's summary: what describe_capture() writes.
#include <cinttypes>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <string>

#include "capture/edge_sampler.hpp"

namespace pdm::io {
namespace {

// printf-style formatting into a std::string. The attribute lets the compiler check the arguments
// against the format. vsnprintf cuts any text past 511 bytes.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// 325.5 ns, 1.2 us, 3 ms: a time the way an oscilloscope shows it.
std::string duration_text(double seconds) {
    // The unit follows the magnitude, so a negative time takes the same unit as its positive. For
    // example, 3.255e-7 s is under 1e-6 and gives "325.5 ns", while 0.0012 s falls between 1e-3
    // and 1 and gives "1.2 ms".
    const double a = std::fabs(seconds);
    if (a < 1e-6) return format("%.4g ns", seconds * 1e9);
    if (a < 1e-3) return format("%.4g us", seconds * 1e6);
    if (a < 1) return format("%.4g ms", seconds * 1e3);
    return format("%.6g s", seconds);
}

// Gives " at A, B" for the places the fault kept. When it counted more than it kept (5 counted, 3
// kept), ", ..." marks the list as cut.
std::string places(const capture_fault& fault) {
    std::string out;
    for (const capture_place& p : fault.first) {
        out += out.empty() ? " at " : ", ";
        out += format("%.9g s (bit %" PRIu64 ")", p.seconds, p.bit);
    }
    if (fault.count > fault.first.size()) out += ", ...";
    return out;
}

const char* plural(uint64_t n, const char* one, const char* many) { return n == 1 ? one : many; }

}  // namespace

std::string describe_capture(const capture_report& r, const std::string& clock_name,
                             const std::vector<std::string>& data_names) {
    std::string out;
    // With both edges sampling, each data line yields two channels.
    const bool both = r.edge == clock_edge::both;
    // clock_hz is positive only once a period was measured. shortest and longest are in ticks,
    // made seconds by tick_seconds. For example, 3.072 MHz gives a period of 325.5 ns.
    if (r.clock_hz > 0) {
        out += format("clock %s: %.0f Hz measured (period %s, spread %.2g %%, %s to %s), %" PRIu64
                      " clock edges; %s %s\n",
                      clock_name.c_str(), r.clock_hz, duration_text(1.0 / r.clock_hz).c_str(), r.spread * 100,
                      duration_text(static_cast<double>(r.shortest) * r.tick_seconds).c_str(),
                      duration_text(static_cast<double>(r.longest) * r.tick_seconds).c_str(), r.clock_edges,
                      clock_edge_name(r.edge), both ? "edges sample each data line" : "edges sample");
    } else {
        out += format("clock %s: no clock period measured, %" PRIu64 " clock edges\n", clock_name.c_str(),
                      r.clock_edges);
    }
    // Channels are numbered from 1. With both edges, lines a and b give "1 a rising, 2 a falling;
    // 3 b rising, 4 b falling"; otherwise they give "1 a; 2 b".
    std::string channels;
    int n = 0;
    for (const std::string& name : data_names) {
        if (both) {
            channels += format("%s%d %s rising, %d %s falling", n == 0 ? "" : "; ", n + 1, name.c_str(), n + 2,
                               name.c_str());
            n += 2;
        } else {
            channels += format("%s%d %s", n == 0 ? "" : "; ", n + 1, name.c_str());
            n += 1;
        }
    }
    out += format("%" PRIu64 " %s on each channel (%s)\n", r.bits_per_channel, plural(r.bits_per_channel, "bit", "bits"),
                  channels.c_str());
    // The usual period in seconds, against which glitches and gaps are measured.
    const double ref = static_cast<double>(r.reference_ticks) * r.tick_seconds;
    if (r.glitches.count != 0)
        out += format("%" PRIu64 " clock %s (a period under %.1f of the usual %s)%s: every later bit may be shifted\n",
                      r.glitches.count, plural(r.glitches.count, "glitch", "glitches"), capture_report::glitch_below,
                      duration_text(ref).c_str(), places(r.glitches).c_str());
    if (r.gaps.count != 0)
        out += format("%" PRIu64 " clock %s (a period over %.1f of the usual %s)%s\n", r.gaps.count,
                      plural(r.gaps.count, "gap", "gaps"), capture_report::gap_above, duration_text(ref).c_str(),
                      places(r.gaps).c_str());
    if (r.races.count != 0) {
        // The hint names the edge not in use (rising suggests --edge falling). With both edges
        // there is none, so it is empty.
        const std::string other = r.edge == clock_edge::both ? ""
                                  : std::string("--edge ") + (r.edge == clock_edge::rising ? "falling" : "rising") +
                                        " takes the bits at the other edge, ";
        out += format("%" PRIu64 " of %" PRIu64 " sampling edges came at the very time a data line changed%s: the "
                      "value they took is a race (data that changes on the sampling edge, or a bench without hold "
                      "time); %s--sample-delay TIME a moment after the edge\n",
                      r.races.count, r.sampling_edges, places(r.races).c_str(), other.c_str());
    }
    if (r.clock_unknown != 0)
        out += format("the clock went x or z %" PRIu64 " %s; no edge was counted across it\n", r.clock_unknown,
                      plural(r.clock_unknown, "time", "times"));
    // Bounded by both lists, so a mismatch between line reports and names reads no absent entry.
    for (size_t i = 0; i < r.lines.size() && i < data_names.size(); ++i) {
        const data_line_report& line = r.lines[i];
        // Checked only when the line took at least one bit, so an empty line is not called dead.
        if (line.bits != 0 && (line.ones == 0 || line.ones == line.bits))
            out += format("data line %s never changes: all %s (a dead or missing microphone?)\n", data_names[i].c_str(),
                          line.ones == 0 ? "zeros" : "ones");
        if (line.unknown.count == 0) continue;
        // Before the line held any value there was none to keep: 0 was read.
        const uint64_t none = line.unknown_before_any;
        // There are three cases. If every unknown edge came before any value, 0 was used; if none
        // did, the last value was kept. Otherwise both apply; for example, 5 unknown edges with 2
        // before any value add "and 0 at the first 2".
        const std::string used = none == line.unknown.count ? "0 was used, as it had held no 0 or 1 yet"
                                 : none == 0 ? "the last 0 or 1 it held was used"
                                             : format("the last 0 or 1 it held was used, and 0 at the first %" PRIu64
                                                      ", before it had held any",
                                                      none);
        out += format("data line %s was x or z at %" PRIu64 " sampling %s%s; %s\n", data_names[i].c_str(),
                      line.unknown.count, plural(line.unknown.count, "edge", "edges"), places(line.unknown).c_str(),
                      used.c_str());
    }
    // With a single sampling edge a partial first or last period loses no bit; with both edges
    // that clause is left out.
    const char* lost = both ? "" : "; no bit is lost";
    // The first edge named is the one not sampled: rising when falling edges sample, falling for
    // rising or both.
    if (r.starts_mid_period)
        out += format("the capture starts mid-period: its first clock edge is %s%s\n",
                      r.edge == clock_edge::falling ? "rising" : "falling", lost);
    // The last edge named is the sampling edge: falling when falling edges sample, rising for
    // rising or both.
    if (r.ends_mid_period)
        out += format("the capture ends mid-period: its last clock edge is %s%s\n",
                      r.edge == clock_edge::falling ? "falling" : "rising", lost);
    // Only an edge that could not be paired with another is counted here, so that channel counts
    // stay equal.
    if (r.dropped_edges != 0)
        out += format("%" PRIu64 " sampling %s had no partner edge and %s left out, so that the channels stay "
                      "paired\n",
                      r.dropped_edges, plural(r.dropped_edges, "edge", "edges"), plural(r.dropped_edges, "was", "were"));
    // These edges came too close to the end to be sampled after the delay, so they took no bit.
    if (r.edges_after_end != 0)
        out += format("%" PRIu64 " %s came too close to the end for the sampling delay and %s left out\n",
                      r.edges_after_end, plural(r.edges_after_end, "edge", "edges"),
                      plural(r.edges_after_end, "was", "were"));
    return out;
}

}  // namespace pdm::io
