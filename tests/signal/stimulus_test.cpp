// Built-in stimuli and stimulus loading with scripted answers.
#include "signal/stimulus.h"

#include "signal/fft.h"
#include "signal/tfile.h"
#include "tests/signal/helpers.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

namespace {

// Tests the generated stimuli and the loading of stimuli into a stimulus_state. Generator tests
// measure the samples with rms and peak or transform them to look at the spectrum. Loading tests
// replace the user by callbacks from scripted(), which take their replies from the shared object
// sc and log there what was asked. Each loading test therefore resets sc before it loads, queues
// its replies, and afterwards checks both the log and the buffer. stimulus_file writes the small
// files that these tests load.
double rms(const std::vector<int16_t>& v, std::size_t n)
{
    double s = 0;
    for (std::size_t i = 0; i < n; ++i) s += double(v[i]) * v[i];
    return std::sqrt(s / double(n));
}

int peak(const std::vector<int16_t>& v)
{
    int m = 0;
    // Widening to int first lets -32768 count as 32768, so the tests' limit of 32767 also rules
    // out that sample.
    for (int16_t x : v) m = std::max(m, std::abs(int(x)));
    return m;
}

TEST(Stimuli, ShortSweepAt48kHz)
{
    stimulus_settings s;
    s.rate = 48000;
    s.length = 1024;
    // The fill value 123 shows that the samples after the sweep are set to zero by the call.
    std::vector<int16_t> buf(1024, 123);
    // 1 ms at 48 kHz is 48 samples; the sweep's own length is returned, not s.length.
    ASSERT_EQ(make_builtin_stimulus("~ssw", buf, s), 48);
    EXPECT_EQ(buf[0], 0);
    EXPECT_GT(peak(buf), 1000);
    for (std::size_t i = 48; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0) << i;
    // 1 ms at 8 kHz rounds to 8 samples; a rate below 500 Hz rounds to none.
    s.rate = 8000;
    EXPECT_EQ(make_builtin_stimulus("~ssw", buf, s), 8);
    s.rate = 400;
    EXPECT_EQ(make_builtin_stimulus("~ssw", buf, s), 0);
}

TEST(Stimuli, LongSweepIsAnUnweightedSineSweep)
{
    stimulus_settings s;
    s.rate = 48000;
    s.length = 4096;
    std::vector<int16_t> buf(4096, 5);
    ASSERT_EQ(make_builtin_stimulus("~lsw", buf, s), 4096);
    EXPECT_EQ(buf[0], 0);
    EXPECT_LE(peak(buf), 32767);
    // Unit weight everywhere but 0 Hz: the RMS of a full-scale sine.
    EXPECT_NEAR(rms(buf, buf.size()), 32767 / std::sqrt(2.0), 0.03 * 32767 / std::sqrt(2.0));
}

// Flat magnitude spectrum (every harmonic within 1 % of the others), RMS
// 32767 / crest factor, no clipping, same seed same noise.
TEST(Stimuli, BroadbandNoise)
{
    stimulus_settings s;
    s.rate = 48000;
    s.length = 8192;
    s.noise_seed = 17;
    std::vector<int16_t> buf(8192);
    ASSERT_EQ(make_builtin_stimulus("~bbn", buf, s), 8192);
    EXPECT_NEAR(rms(buf, buf.size()), 8192.0, 8192.0 * 0.01);
    EXPECT_LE(peak(buf), 32767);
    // The transform is done in place. Harmonic k is then read from x[2k] and x[2k + 1], and the
    // two extra floats make room for k = 4096.
    std::vector<float> x(8194, 0.0f);
    std::copy(buf.begin(), buf.end(), x.begin());
    fast(x.data(), 8192);
    std::vector<double> mag;
    // The loop leaves out 0 Hz and k = 4096, half the sampling rate, so flatness is asked of the
    // 4095 harmonics between.
    for (std::size_t k = 1; k < 4096; ++k) mag.push_back(std::hypot(x[2 * k], x[2 * k + 1]));
    std::vector<double> sorted = mag;
    // Dividing by the median makes the check independent of the transform's scaling. With 4095
    // values, index 2047 is the exact middle. mag itself stays unsorted so that a failure names
    // the right harmonic.
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (std::size_t k = 0; k < mag.size(); ++k) ASSERT_NEAR(mag[k] / median, 1.0, 0.01) << "harmonic " << k + 1;

    std::vector<int16_t> again(8192);
    make_builtin_stimulus("~bbn", again, s);
    EXPECT_EQ(again, buf);
    s.noise_seed = 18;
    make_builtin_stimulus("~bbn", again, s);
    EXPECT_NE(again, buf);

    // A crest factor of 2 clips (RMS / 2 of full scale); a length that is
    // not a power of two still gives the RMS.
    s.crest_factor = 2.0;
    make_builtin_stimulus("~bbn", again, s);
    // An RMS of 32767 / 2 leaves peaks beyond full scale, which must stop at 32767 rather than
    // wrap round.
    EXPECT_EQ(peak(again), 32767);
    s.crest_factor = 4.0;
    s.length = 3000;
    std::vector<int16_t> odd(3000);
    ASSERT_EQ(make_builtin_stimulus("~bbn", odd, s), 3000);
    EXPECT_NEAR(rms(odd, odd.size()), 8192.0, 8192.0 * 0.02);
}

TEST(Stimuli, SilenceCalAndOtherNames)
{
    stimulus_settings s;
    s.length = 512;
    std::vector<int16_t> buf(600, 9);
    EXPECT_EQ(make_builtin_stimulus("", buf, s), 512);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + 512, [](int16_t v) { return v == 0; }));
    EXPECT_EQ(buf[512], 9);
    std::fill(buf.begin(), buf.end(), 9);
    EXPECT_EQ(make_builtin_stimulus("~cal", buf, s), 0);  // OAE program: a file name
    s.threshold_program = 1;
    EXPECT_EQ(make_builtin_stimulus("~cal", buf, s), 512);
    EXPECT_EQ(make_builtin_stimulus("click.stm", buf, s), 0);
    // The first sample must still be 9 after the three calls above, so even the accepted "~cal",
    // which returns 512, has to leave it alone.
    EXPECT_EQ(buf[0], 9);
}

// ---- loading, with scripted answers ----
struct script {
    std::deque<int> answers;             // for ask()
    std::vector<std::string> asked;      // first lines asked
    std::deque<std::string> names;       // for retype(); empty deque = give up
    std::vector<std::string> retyped;    // first lines of retype prompts
    int changed = 0, closed = 0;
} sc;

// The callbacks capture nothing and work on sc, so the returned object carries no state and
// resetting sc starts a new script.
stimulus_prompts scripted()
{
    stimulus_prompts p;
    p.ask = [](const char* l1, const char*) {
        sc.asked.push_back(l1);
        // Replies are used up in order, and a question beyond the script gets 0, which the loader
        // takes as a refusal.
        int a = sc.answers.empty() ? 0 : sc.answers.front();
        if (!sc.answers.empty()) sc.answers.pop_front();
        return a;
    };
    p.retype = [](const char* l1, const char*, char* name, std::size_t size) {
        sc.retyped.push_back(l1);
        // 0 tells the loader that no name was given; 1 says that name holds a new one, cut to size
        // bytes including the terminator.
        if (sc.names.empty()) return 0;
        std::snprintf(name, size, "%s", sc.names.front().c_str());
        sc.names.pop_front();
        return 1;
    };
    p.close = [] { ++sc.closed; };
    p.changed = [] { ++sc.changed; };
    p.stop = [] { return 0; };
    return p;
}

// A stimulus file of `blocks` blocks of a ramp at the given rate.
std::string stimulus_file(const testutil::temp_dir& dir, const char* name, int blocks, int rate_mantissa, int rate_exp)
{
    // One header block and the data blocks, 512 bytes or 256 samples each: 8 data blocks give 2048
    // samples in a file of 4608 bytes.
    std::vector<unsigned char> d(512 * std::size_t(blocks + 1), 0);
    tfile_put16(d.data(), TFH_DATA_BLOCKS, int16_t(blocks));
    // The rate is the mantissa times ten to the exponent: 48 and 3 give 48000 Hz, 4410 and 1 give
    // 44100 Hz.
    tfile_put16(d.data(), TFH_RATE_EXP, int16_t(rate_exp));
    tfile_put16(d.data(), TFH_RATE_MANT, int16_t(rate_mantissa));
    tfile_put16(d.data(), TFH_SIGNATURE, TFILE_SIGNATURE);
    // Sample i is i % 1000 + 1, never 0, so file data can't be mistaken for zero fill.
    for (int i = 0; i < blocks * 256; ++i) tfile_put16(d.data(), 512 + 2 * std::size_t(i), int16_t(i % 1000 + 1));
    std::string path = dir.file(name);
    testutil::write_raw(path, d);
    return path;
}

TEST(LoadStimulus, BuiltInsRememberedAndPolarity)
{
    sc = script{};
    stimulus_settings s;
    s.length = 1024;
    stimulus_state st;
    EXPECT_EQ(load_stimulus(st, "~lsw", 1024, s, scripted()), 1024);
    EXPECT_EQ(sc.changed, 1);
    std::vector<int16_t> first = st.buffer;
    st.buffer[5] = 777;  // a second load with the same name, T and polarity does nothing
    EXPECT_EQ(load_stimulus(st, "~lsw", 1024, s, scripted()), 1024);
    EXPECT_EQ(sc.changed, 1);
    EXPECT_EQ(st.buffer[5], 777);
    // Polarity is part of what is remembered, so the same name is loaded again and each sample
    // comes out negated.
    s.invert = 1;
    EXPECT_EQ(load_stimulus(st, "~lsw", 1024, s, scripted()), 1024);
    EXPECT_EQ(sc.changed, 2);
    for (std::size_t i = 0; i < 1024; ++i) ASSERT_EQ(st.buffer[i], -first[i]) << i;
    // The empty name is silence of length L.
    s.invert = 0;
    EXPECT_EQ(load_stimulus(st, "", 1024, s, scripted()), 1024);
    EXPECT_TRUE(std::all_of(st.buffer.begin(), st.buffer.begin() + 1024, [](int16_t v) { return v == 0; }));
    EXPECT_TRUE(sc.asked.empty());
}

TEST(LoadStimulus, FilesWithQuestions)
{
    testutil::temp_dir dir;
    stimulus_settings s;
    s.rate = 48000;
    s.length = 2048;
    const std::string same = stimulus_file(dir, "same.stm", 8, 48, 3);     // 2048 samples, 48 kHz
    const std::string other = stimulus_file(dir, "other.stm", 8, 4410, 1); // 44.1 kHz
    const std::string shorter = stimulus_file(dir, "short.stm", 2, 48, 3); // 512 samples

    // asked lists the questions expected for the row; a want of 0 means that the load is refused.
    struct row {
        std::string path;
        int token;
        std::deque<int> answers;
        int want;
        std::vector<std::string> asked;
    };
    const std::string rate_q = "Stimulus uses a different sampling rate";
    const std::string trunc_q = "The stimulus is longer than the token.";
    const std::string ext_q = "The stimulus is shorter than the token.";
    for (const row& r : {row{same, 2048, {}, 2048, {}}, row{other, 2048, {0}, 0, {rate_q}},
                         row{other, 2048, {1}, 2048, {rate_q}}, row{same, 1024, {0}, 0, {trunc_q}},
                         row{same, 1024, {1}, 1024, {trunc_q}}, row{shorter, 2048, {0}, 0, {ext_q}},
                         row{shorter, 2048, {1}, 2048, {ext_q}}}) {
        SCOPED_TRACE(testing::Message() << r.path << " T=" << r.token);
        sc = script{};
        sc.answers = r.answers;
        stimulus_state st;
        st.buffer.assign(2048, -9);
        EXPECT_EQ(load_stimulus(st, r.path.c_str(), r.token, s, scripted()), r.want);
        EXPECT_EQ(sc.asked, r.asked);
        EXPECT_EQ(sc.changed, r.want ? 1 : 0);
        if (r.want) {
            EXPECT_EQ(st.buffer[0], 1);
            EXPECT_EQ(st.buffer[300], 301);
            if (r.path == shorter) {
                EXPECT_EQ(st.buffer[511], 512);
                EXPECT_TRUE(std::all_of(st.buffer.begin() + 512, st.buffer.begin() + 2048, [](int16_t v) { return v == 0; }));
            }
        }
    }
}

TEST(LoadStimulus, MissingFileAsksForAnotherName)
{
    testutil::temp_dir dir;
    stimulus_settings s;
    s.length = 512;
    const std::string good = stimulus_file(dir, "good.stm", 2, 48, 3);
    const std::string missing = dir.file("missing.stm");

    sc = script{};
    // The first retyped name fails too, so the loader must ask a second time before it reaches the
    // good file.
    sc.names = {dir.file("also-missing.stm"), good};
    stimulus_state st;
    EXPECT_EQ(load_stimulus(st, missing.c_str(), 512, s, scripted()), 512);
    ASSERT_EQ(sc.retyped.size(), 2u);
    EXPECT_EQ(sc.retyped[0], "stimulus file '" + missing + "' not found or open error.");
    EXPECT_EQ(st.name, good);
    EXPECT_EQ(st.buffer[0], 1);

    // Giving up (no name, or an empty one) loads nothing and closes the prompt.
    sc = script{};
    stimulus_state none;
    EXPECT_EQ(load_stimulus(none, missing.c_str(), 512, s, scripted()), 0);
    EXPECT_EQ(sc.closed, 1);
    EXPECT_EQ(sc.changed, 0);
    sc = script{};
    sc.names = {""};
    EXPECT_EQ(load_stimulus(none, missing.c_str(), 512, s, scripted()), 0);
    EXPECT_EQ(sc.retyped.size(), 1u);
}

}  // namespace
