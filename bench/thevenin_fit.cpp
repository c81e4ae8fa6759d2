// The Thevenin length fit (5 cavities, 2 sources, 100 simplex iterations
// each) against Octave's fminsearch minimising the same error, written out
// as vectorised Octave code on the same pressures, gamma table and start
// lengths, 100 iterations per source.  Octave's time is taken inside Octave
// around fminsearch only (cputime), once per run.  Counters: our time per
// fit, Octave's, both per error evaluation, and ratio = our time / Octave's
// per evaluation (the two simplexes take different steps, so the whole-fit
// ratio `fit_ratio` is given beside it).  Target: ratio well below 1.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "tests/thevenin/synth.h"
#include "thevenin/simplex.h"
#include "thevenin/thevenin.h"

namespace {

double cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

constexpr double START[5] = {1.10, 1.66, 2.12, 2.97, 3.90};  // cm, a few per cent off

thev_state make_state() {
    synth::probe pr;
    thev_state st;
    st.set.diacav = st.diam = pr.diam;
    st.set.temp = st.temp = pr.temp;
    thev_allocate(st, 5, 2, pr.npts, pr.rate);
    for (int s = 0; s < 2; ++s)
        for (int j = 0; j < 5; ++j)
            for (size_t k = 0; k <= size_t(st.bins); ++k)
                st.src[s].p[size_t(j)][k] = cfloat(synth::true_p(pr, s, pr.lengths[size_t(j)], k));
    thev_update_tube(st);
    return st;
}

struct fit_run {
    double seconds = 0;
    int evaluations = 0;
};

fit_run our_fit(thev_state& st) {
    fit_run r;
    st.fitting = true;
    const double t0 = cpu_seconds();
    for (int s = 0; s < 2; ++s) {
        std::vector<double> p(START, START + 5);
        simplex_result res;
        simplex_minimize(
            p, 100, 1000, [&](std::span<const double> x) { return thevenin_error(st, s, x); }, {},
            {}, &res);
        r.evaluations += res.evaluations;
    }
    r.seconds = cpu_seconds() - t0;
    return r;
}

// Octave's side: -1 seconds when octave-cli is missing or fails.
fit_run octave_fit(thev_state& st) {
    fit_run r{-1, 0};
    if (access("/usr/bin/octave-cli", X_OK) != 0) return r;
    char tmpl[] = "/tmp/thev_benchXXXXXX";
    if (!mkdtemp(tmpl)) return r;
    const std::string dir = tmpl;
    int k1 = 0, k2 = 0;
    thev_band(st, &k1, &k2);
    {
        std::ofstream d(dir + "/data.txt");
        d.precision(10);
        // Rows k = 1 .. k2: gamma re im, then per source and cavity P re im.
        for (int k = 1; k <= k2; ++k) {
            d << st.gamma[size_t(k)].real() << ' ' << st.gamma[size_t(k)].imag();
            for (int s = 0; s < 2; ++s)
                for (int j = 0; j < 5; ++j)
                    d << ' ' << st.src[s].p[size_t(j)][size_t(k)].real() << ' '
                      << st.src[s].p[size_t(j)][size_t(k)].imag();
            d << '\n';
        }
        std::ofstream m(dir + "/fit.m");
        m.precision(10);
        m << "1;\n"
             "function e = thev_err(L, g, P, z0, k1)\n"
             "  if any(~(L > 0)), e = 1e4; return; end\n"
             "  E = exp(-2 * g * L(:).');\n"
             "  Z = z0 * (1 + E) ./ (1 - E);\n"
             "  A = sum(abs(Z).^2, 2); C = sum(abs(P).^2, 2); B = sum(conj(Z) .* P, 2);\n"
             "  U = sum(abs(Z).^2 .* P, 2); V = sum(abs(P).^2 .* Z, 2);\n"
             "  G = A .* C - abs(B).^2; G(abs(G) < 1e-20) = 1e-20;\n"
             "  Ps = (C .* U - B .* V) ./ G; Zs = (conj(B) .* U - A .* V) ./ G;\n"
             "  R = P - Ps .* Z ./ (Zs + Z);\n"
             "  band = k1:rows(P);\n"
             "  N = sum(sum(abs(R(band, :)).^2)) - sum(abs(sum(R(band, :), 2)).^2) / columns(P);\n"
             "  D = sum(sum(abs(P(band, :)).^2));\n"
             "  e = 1e4 * N / D;\n"
             "end\n"
             "d = load('"
          << dir << "/data.txt');\n"
                    "g = d(:, 1) + 1i * d(:, 2);\n"
                    "z0 = "
          << st.tube.z0 << "; k1 = " << k1
          << ";\n"
             "global evals; evals = 0;\n"
             "function e = counted(L, g, P, z0, k1)\n"
             "  global evals; evals = evals + 1; e = thev_err(L, g, P, z0, k1);\n"
             "end\n"
             "opt = optimset('MaxIter', 100, 'MaxFunEvals', 1e6, 'TolX', 1e-12, 'TolFun', 1e-12, 'Display', 'off');\n"
             "t0 = cputime;\n"
             "for s = 0:1\n"
             "  c = 3 + 10 * s + (0:4) * 2;\n"
             "  P = d(:, c) + 1i * d(:, c + 1);\n"
             "  L = fminsearch(@(x) counted(x, g, P, z0, k1), [1.10 1.66 2.12 2.97 3.90], opt);\n"
             "end\n"
             "printf('%.9f %d\\n', cputime - t0, evals);\n";
    }
    const std::string cmd = "/usr/bin/octave-cli --no-gui -q '" + dir + "/fit.m' 2>/dev/null";
    if (FILE* p = popen(cmd.c_str(), "r")) {
        double t = -1;
        int n = 0;
        if (std::fscanf(p, "%lf %d", &t, &n) == 2) r = {t, n};
        pclose(p);
    }
    std::remove((dir + "/data.txt").c_str());
    std::remove((dir + "/fit.m").c_str());
    rmdir(dir.c_str());
    return r;
}

void BM_thevenin_fit(benchmark::State& state) {
    thev_state st = make_state();
    static const fit_run theirs = [] {
        thev_state s = make_state();
        return octave_fit(s);
    }();
    double t = 0;
    int evals = 0;
    for (auto _ : state) {
        const fit_run r = our_fit(st);
        t += r.seconds;
        evals += r.evaluations;
    }
    const double n = double(state.iterations());
    state.counters["ours_ms"] = 1e3 * t / n;
    state.counters["ours_us_per_eval"] = 1e6 * t / std::max(evals, 1);
    if (theirs.seconds > 0) {
        state.counters["octave_ms"] = 1e3 * theirs.seconds;
        state.counters["octave_us_per_eval"] = 1e6 * theirs.seconds / std::max(theirs.evaluations, 1);
        state.counters["fit_ratio"] = (t / n) / theirs.seconds;
        state.counters["ratio"] = (t / std::max(evals, 1)) / (theirs.seconds / std::max(theirs.evaluations, 1));
    } else {
        state.SetLabel("octave-cli not available: no reference");
    }
}
BENCHMARK(BM_thevenin_fit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
