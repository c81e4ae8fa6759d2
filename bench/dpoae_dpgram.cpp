// The whole DP-gram demo (demos/dpoae.keys: the probe-fit check, the in-ear
// calibration, 8 conditions from 1 to 8 kHz at 65/55 dB SPL, the result
// saved with its .BIN and .CAL, four screen snaps) run by asobu's own main
// routine on the headless host, in a fresh folder, on the simulated ear.
//
// The simulated ear is registered through a wrapper of its backend table
// that times every call into it on the thread's CPU clock and adds up the
// sound it completes.  Counters, all measured in the same run:
//   "sim_s_per_wall_s"  simulated seconds per second of wall time;
//   "sim_s_per_cpu_s"   the same per second of the thread's CPU time (holds
//                       on a busy machine);
//   "outside_sim_share" the share of the thread's CPU time spent outside the
//                       simulator: the engine, the analysis, the drawing,
//                       the files and the script host.
// Everything runs on one thread (the host, the program, the library's
// callbacks and the simulator), so its CPU clock covers all the work.
// One iteration: the program's state is made for one run per process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

#include "bench/thread_clock.h"
#include "oae/shell/shell.h"
#include "platform/host.h"
#include "platform/script.h"
#include "sim/sim.h"
#include "soundlib/io_backend.h"

namespace {

// Time and sound inside the simulator's backend.
struct sim_account {
    const io_backend_ops* real = nullptr;
    double cpu_s = 0;        // thread CPU seconds inside the backend's calls
    double sound_s = 0;      // seconds of sound the device completed
};
sim_account g_acc;

// Runs `call` on the simulator's own table, adding its CPU time.
template <class F>
auto timed(F call) {
    const double t0 = thread_seconds();
    auto r = call(*g_acc.real);
    g_acc.cpu_s += thread_seconds() - t0;
    return r;
}

io_backend_ops timed_sim_backend() {
    g_acc.real = io_sim_backend();
    io_backend_ops ops = *g_acc.real;
    ops.open = [](io_device* d) { return timed([d](const io_backend_ops& o) { return o.open(d); }); };
    ops.prepare = [](io_device* d) { return timed([d](const io_backend_ops& o) { return o.prepare(d); }); };
    ops.start = [](io_device* d) { return timed([d](const io_backend_ops& o) { return o.start(d); }); };
    ops.queue = [](io_device* d, int32_t k) {
        return timed([d, k](const io_backend_ops& o) { return o.queue(d, k); });
    };
    ops.done = [](io_device* d, int32_t k) {
        const int r = timed([d, k](const io_backend_ops& o) { return o.done(d, k); });
        if (r > 0 && d->rate > 0) g_acc.sound_s += double(d->seg_size[k]) / d->rate;
        return r;
    };
    // Stopping writes the truth file when one is asked for (none here).
    ops.stop = [](io_device* d) {
        timed([d](const io_backend_ops& o) {
            o.stop(d);
            return 0;
        });
    };
    ops.close = [](io_device* d) {
        timed([d](const io_backend_ops& o) {
            o.close(d);
            return 0;
        });
    };
    return ops;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return bool(out);
}

// Data lines (8 numbers or more) of the result file the demo saved.
int saved_conditions(const std::string& dir) {
    FILE* p = popen(("ls '" + dir + "'/*.DAT 2>/dev/null").c_str(), "r");
    if (!p) return 0;
    char name[4096] = "";
    const bool got = std::fgets(name, sizeof name, p) != nullptr;
    pclose(p);
    if (!got) return 0;
    std::string path(name);
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    std::istringstream in(read_text(path));
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == ';') continue;
        std::istringstream ls(line);
        int numbers = 0;
        for (double x; ls >> x;) numbers++;
        rows += numbers >= 8;
    }
    return rows;
}

void BM_dpoae_dpgram(benchmark::State& state) {
    static const io_backend_ops ops = timed_sim_backend();
    const int reg = io_register_backend(&ops);
    if (reg != 0 && reg != 3) {
        state.SkipWithError("cannot register the simulated devices");
        return;
    }
    script_register_command("sim", sim_script_command);
    unsetenv("SOBU_INI");

    char folder[] = "/tmp/bench_dpgram_XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no working folder");
        return;
    }
    const std::string dir = folder;
    const std::string src = PIRL_SOURCE_DIR "/demos/";
    if (!write_text(dir + "/param.lst", read_text(src + "dpoae.lst")) ||
        !write_text(dir + "/sobu.ini", read_text(src + "dpoae.ini")) ||
        !write_text(dir + "/script.txt", read_text(src + "dpoae.keys"))) {
        state.SkipWithError("cannot copy the demo");
        return;
    }
    if (chdir(folder) != 0) {
        state.SkipWithError("cannot enter the working folder");
        return;
    }
    double wall_s = 0, cpu_s = 0;
    int status = -1;
    for (auto _ : state) {
        g_acc.cpu_s = g_acc.sound_s = 0;
        char arg0[] = "asobu", arg1[] = "--headless", arg2[] = "--script", arg3[] = "script.txt";
        char* argv[] = {arg0, arg1, arg2, arg3, nullptr};
        const auto w0 = std::chrono::steady_clock::now();
        const double c0 = thread_seconds();
        status = host_main(4, argv, asobu_main);
        cpu_s = thread_seconds() - c0;
        wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    }
    const int rows = saved_conditions(dir);
    if (status != 0 || rows != 8) {
        state.SkipWithError(("the demo did not save 8 conditions (exit " + std::to_string(status) + ", " +
                             std::to_string(rows) + " lines in " + dir + ")")
                                .c_str());
        return;
    }
    state.counters["sound_s"] = g_acc.sound_s;
    state.counters["sim_s_per_wall_s"] = wall_s > 0 ? g_acc.sound_s / wall_s : 0.0;
    state.counters["sim_s_per_cpu_s"] = cpu_s > 0 ? g_acc.sound_s / cpu_s : 0.0;
    state.counters["outside_sim_share"] = cpu_s > 0 ? (cpu_s - g_acc.cpu_s) / cpu_s : 0.0;
    if (chdir("/tmp") != 0 || std::system(("rm -rf '" + dir + "'").c_str()) != 0)
        std::fprintf(stderr, "left %s\n", folder);
}

BENCHMARK(BM_dpoae_dpgram)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
