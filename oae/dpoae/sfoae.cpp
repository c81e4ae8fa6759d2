// SFOAE extraction from a DPOAE result file.
#include "oae/dpoae/sfoae.h"

#include <cctype>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <vector>

#include "caldata/mat.h"
#include "oae/dpoae/analysis.h"
#include "oae/dpoae/response.h"
#include "oae/dpoae/response_files.h"
#include "oae/dpoae/result_file.h"
#include "oae/shell/settings.h"

namespace {

constexpr double PI_SFOAE = 3.1415927;  // the value the extraction has always used
constexpr size_t SFOAE_LINE_MAX = 511;
constexpr size_t SFOAE_NUMBERS_MAX = 128;
constexpr size_t SFOAE_MIN_NUMBERS = 8;  // F2 F1 L2 L1 T level noise phase

// A number of a data line with the layout it had.
struct number {
    // Printing with this width and decimal count puts a changed value back in its column: in "
    // 1000.0  65.00" the first number has width 8 and 1 decimal, the second width 7 and 2
    // decimals.
    double v;
    int width;     // characters from the end of the previous number
    int decimals;
};

// Reads numbers from the left and stops at the first token that is not a finite number, so text
// after the numbers is not part of the result. The count is capped at SFOAE_NUMBERS_MAX.
std::vector<number> split_numbers(const std::string& line) {
    std::vector<number> out;
    size_t i = 0, prev_end = 0;
    while (i < line.size() && out.size() < SFOAE_NUMBERS_MAX) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i >= line.size()) break;
        size_t used = 0;
        const double x = settings_decimal(line.c_str() + i, &used);
        if (used == 0 || !std::isfinite(x)) break;
        const std::string tok = line.substr(i, used);
        // Counts the digits after the point: "12.50" gives 2, a number without a point gives 0.
        const size_t dot = tok.find('.');
        int dec = 0;
        if (dot != std::string::npos)
            while (dot + 1 + size_t(dec) < tok.size() &&
                   std::isdigit(static_cast<unsigned char>(tok[dot + 1 + size_t(dec)])))
                ++dec;
        // The width runs from the end of the previous number, so it includes the blanks in front
        // of this one.
        out.push_back({x, int(i + used - prev_end), dec});
        i += used;
        prev_end = i;
    }
    return out;
}

// Turns a level in dB and a phase in degrees into a complex amplitude, so that two responses can
// be subtracted as vectors: 20 dB at 90 degrees gives 10i.
std::complex<double> response_of(double level, double phase) {
    const double phi = phase * PI_SFOAE / 180;
    return std::pow(10.0, level / 20) * std::complex<double>(std::cos(phi), std::sin(phi));
}

// The response file beside the input, when it is there and sound.
struct bin_source {
    // Means that the header was read and is usable, not that a handle is held: records are fetched
    // by path, one at a time.
    bool open = false;
    std::string path;
    bin_header header;
    size_t records = 0;
};

}  // namespace

std::string sfoae_output_name(const std::string& input) {
    const size_t slash = input.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    // A base name shorter than six characters has no sixth character to test.
    if (input.size() <= base + 5) return std::string();
    const char c = input[base + 5];
    if (c != 'D' && c != 'd') return std::string();
    std::string out = input;
    out[base + 5] = 'S';
    return out;
}

int sfoae_from_result(const char* input, const char* output, const dpoae_state& st,
                      std::string* reason) {
    // The name is checked before a file is touched, so a refused input leaves no output behind.
    if (!input || sfoae_output_name(input).empty()) {
        *reason = "Not a DPOAE file.";
        return 0;
    }
    std::FILE* in = std::fopen(input, "r");
    if (!in) {
        *reason = "Can't open input file.";
        return 0;
    }
    mat_replacement out;
    if (!output || mat_replace_begin(&out, output, false) != MAT_OK) {
        std::fclose(in);
        *reason = "Can't open output file.";
        return 0;
    }

    bin_source bin;
    bin.path = companion_name(input, "BIN");
    // A header with 0 sweeps cannot divide its totals: such a file counts as
    // missing, as does one whose header is not sound.
    bin.open = bin_read_header(bin.path.c_str(), &bin.header, &bin.records) == RESP_OK &&
               bin.header.records > 0 && bin.header.sweeps > 0;

    // The file's own format decides the first analysed frequency.
    dpoae_state file_st = st;
    condition_list marks;

    std::string text;
    bool ok = true;
    // Counts data lines only. It is both the record number in the response file and, by its
    // parity, the place within a pair, so a skipped or added data line would shift both.
    size_t data_index = 0;
    // The first response of a pair and its noise wait here until the second line arrives.
    std::complex<double> z_prev;
    double noise_prev = 0;
    dp_spectra spectra;
    std::vector<int32_t> a, b;
    std::string line;
    while (ok && read_text_line(in, SFOAE_LINE_MAX, &line)) {
        if (!line.empty() && line[0] == ';') {
            // Two input lines become one output line, so the item count is halved: 10 becomes 5.
            // An odd 7 becomes 3, which fits, since a last line without a partner writes nothing.
            // A count that can't be read becomes 0, and the bound keeps the cast to int in range.
            if (settings_starts_with(line, ";Items=")) {
                size_t used = 0;
                const double items = settings_decimal(line.c_str() + 7, &used);
                const int half = used && std::isfinite(items) && std::fabs(items) < 2e9 ? int(items) / 2 : 0;
                char tmp[32];
                std::snprintf(tmp, sizeof tmp, ";Items=%d\n", half);
                text += tmp;
                continue;
            }
            // Settings are gathered as they are met, so they affect only the data lines below
            // them.
            parse_list_setting(line.c_str(), &file_st, &marks);
            // The replacement has the same seven characters' length, so the columns to its right
            // stay in place; 48 is 41 + 7.
            if (line.size() >= 48 && line.compare(41, 7, "2*F1-F2") == 0) line.replace(41, 7, "SFOAE  ");
            text += line + "\n";
            continue;
        }
        std::vector<number> v = split_numbers(line);
        if (v.size() < SFOAE_MIN_NUMBERS) {
            text += line + "\n";
            continue;
        }
        // The first two columns are F2 and F1. The comparison is exact, as both were read from the
        // same line.
        if (v[0].v != v[1].v) {
            std::fprintf(stderr, "%s\nv[0]=%.6g v[1]=%.6g\n", line.c_str(), v[0].v, v[1].v);
            std::fclose(in);
            *reason = "Error: f1 != f2.";
            return 0;  // the replacement file is removed unkept
        }
        const size_t i = data_index++;
        // When there is no record for this line, or it can't be read or analysed, the level and
        // phase printed in the input are used instead.
        if (bin.open && i < bin.records) {
            bin_header h;
            bin_record r;
            if (bin_read_record(bin.path.c_str(), i, &h, &r, &a, &b) == RESP_OK) {
                int32_t sweeps = 0, sets = 0;
                infer_sets(h.sweeps, r.total_sweeps, st.sweeps, &sweeps, &sets);
                const size_t c = h.npts;  // the first input channel
                // A fresh copy for each line: rate and length come from the record's own header,
                // the other settings from the file.
                dpoae_state s = file_st;
                s.rate = int32_t(h.rate);
                s.npts = h.npts;
                dp_condition cond;
                cond.f1 = float(v[1].v);
                cond.f2 = float(v[0].v);
                const double f = analysed_frequencies(cond, s).f[0];
                // The spectra are computed from the first c values of each buffer; a nonzero
                // result means success.
                if (sets > 0 &&
                    compute_spectra(&spectra, std::span<const int32_t>(a.data(), c),
                                    std::span<const int32_t>(b.data(), c), sets, sweeps, h.rate,
                                    1 / h.inv_adsn, 1 / h.inv_mpsn, true) != 0) {
                    const dp_measure m = measure_frequency(spectra, st.nnsb, st.signal_mode.index,
                                                           st.reduction_threshold, f,
                                                           v[0].v - v[1].v);
                    // Only level and phase are replaced; the noise in v[6] stays as printed in the
                    // input.
                    v[5].v = m.level;
                    v[7].v = m.phase;
                }
            }
        }
        const std::complex<double> z = response_of(v[5].v, v[7].v);
        // The first line of a pair is only remembered. The output line is built from the second,
        // which therefore supplies the columns that are not recomputed.
        if (i % 2 == 0) {
            z_prev = z;
            noise_prev = v[6].v;
            continue;
        }
        // First minus second: 20 dB at 0 degrees and 20 dB at 180 degrees give 10 - (-10) = 20,
        // which is 26 dB.
        const std::complex<double> d = z_prev - z;
        const double p = std::norm(d);
        // Equal responses cancel, and the logarithm of 0 would be minus infinity, so a floor level
        // is written with phase 0.
        if (p < 1e-40) {
            v[5].v = DP_FLOOR_DB;
            v[7].v = 0;
        } else {
            v[5].v = 10 * std::log10(p);
            v[7].v = std::atan2(d.imag(), d.real()) * 180 / PI_SFOAE;
        }
        // Averages the two noise powers, not their dB values: 0 dB and 10 dB give (1 + 10) / 2 =
        // 5.5, or 7.4 dB.
        v[6].v = 10 * std::log10((std::pow(10.0, noise_prev / 10) + std::pow(10.0, v[6].v / 10)) / 2);
        for (const number& x : v) {
            char tmp[96];
            // The width is a minimum, so a value that needs more characters widens its column. The
            // caps bound the layout taken from the input, and snprintf cuts what exceeds the
            // buffer.
            std::snprintf(tmp, sizeof tmp, "%*.*f", std::min(x.width, 60), std::min(x.decimals, 20), x.v);
            text += tmp;
        }
        text += "\n";
    }
    std::fclose(in);
    // The text is written in one go after the last line was read, and the commit follows only a
    // successful write, so an error on the way never leaves a partial result under the output
    // name.
    if (mat_write_bytes(out.file.fd, text.data(), text.size()) != MAT_OK ||
        mat_replace_commit(&out) != MAT_OK) {
        *reason = "Can't open output file.";
        return 0;
    }
    return 1;
}
