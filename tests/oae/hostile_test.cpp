// Hostile and special files given to the whole program: FIFOs, devices,
// /dev/zero, links, a read-only working directory, a crafted calibration
// file, oversized scripts.  Every run must end by itself with a clear
// message and leave foreign files as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "caldata/calibration.h"
#include "signal/names.h"
#include "tests/support/run.h"

namespace {

using test_support::exists;
using test_support::read_file;
using test_support::run_asobu;
using test_support::run_command;
using test_support::run_result;
using test_support::temp_dir;

// Two places depend on this: device nodes can normally be made only by root, and root ignores the
// write bits of a directory, so the read-only test must first give root up.
bool is_root() { return geteuid() == 0; }

// A calibration file of one cavity; `count` for its "reps" and "sets".
void write_cal(const std::string& path, int count) {
    // The record is global and is what write_calibration takes its data from, so it is reset as a
    // whole; otherwise values from an earlier call could get into this file.
    g_cal = cal_record{};
    g_cal.npts = 256;
    // The same count goes into both fields: 4 gives a file that the batch shows, -32768 one that
    // is refused when it is read back.
    g_cal.reps = count;
    g_cal.sets = count;
    g_cal.adsn = 4000;
    g_cal.mpsn = 0.05f;
    std::snprintf(g_cal.stmfn, sizeof g_cal.stmfn, "~lsw");
    // The stimulus and both responses hold 256 samples each, to agree with npts above.
    g_cal.stim.assign(256, 100);
    g_cal.resp[0].assign(256, 1000);
    g_cal.resp[1].assign(256, -1000);
    // A failed ASSERT leaves only this helper; the caller goes on, with the failure recorded.
    ASSERT_EQ(write_calibration(path.c_str(), 0), 0);
}

// Opening a FIFO for reading normally blocks until a writer comes, and none ever does here, so a
// program that simply opened it would hang.
void fifo(const temp_dir& dir, const char* name) { ASSERT_EQ(mkfifo(dir.file(name).c_str(), 0666), 0); }

// The name the program gives its batch list when it starts in `dir` today,
// kept for the checks after the run.
std::string g_list_name;
// The result depends on the date and on the names already in the directory, so it must be asked
// for before anything is put at that name.
std::string batch_list_name(const temp_dir& dir) {
    std::string name;
    int counter = 0;
    EXPECT_EQ(auto_name_on(today(), (dir.path + "/").c_str(), "B", "TMP", &name, &counter), 0);
    return name;
}

// lstat looks at the entry itself: a link gives false even when it points to a regular file, and
// so does a missing name.
bool is_regular(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Rows are filled by position, so the order of the fields matters. A null `setup` or `check` is
// left out, and an empty `says` means that the proof lies in `check`, mostly in the text of
// sobu.log.
struct hostile_case {
    const char* what;
    std::function<void(const temp_dir&)> setup;
    std::string args;    // after --headless --script script.txt
    std::string env;     // NAME=value before the program
    std::string script;  // the key script
    int status;          // exit code
    std::string says;    // in stdout + stderr
    std::function<void(const temp_dir&)> check;  // afterwards
};

const std::string FINISHED = "expect \"Finished\"\n";

}  // namespace

TEST(HostileFiles, EveryRunEndsWithAClearMessage) {
    const std::string long_ini(300, 'x');
    const hostile_case table[] = {
        {"FIFO as the -f list", [](const temp_dir& d) { fifo(d, "list.fifo"); }, "-p -f list.fifo", "",
         FINISHED, 0, "the batch list \"list.fifo\" cannot be read: not a regular file", nullptr},
        {"/dev/zero as the -f list", nullptr, "-p -f /dev/zero", "", FINISHED, 0,
         "the batch list \"/dev/zero\" cannot be read: not a regular file", nullptr},
        {"FIFO as a data file", [](const temp_dir& d) { fifo(d, "d.DAT"); }, "-p d.DAT", "", FINISHED, 0, "",
         [](const temp_dir& d) {
             // Comparing the whole log also proves that the refusal is written once and that
             // nothing else is logged.
             EXPECT_EQ(read_file(d.file("sobu.log")), "Open error:  d.DAT is not a valid SOBU file\n");
         }},
        {"/dev/zero and a directory as data files",
         [](const temp_dir& d) { ASSERT_EQ(mkdir(d.file("sub.CAL").c_str(), 0755), 0); },
         "-p /dev/zero sub.CAL", "", FINISHED, 0, "",
         [](const temp_dir& d) {
             // Two lines in argument order show that refusing the first file does not end the
             // batch.
             EXPECT_EQ(read_file(d.file("sobu.log")),
                       "Open error:  /dev/zero is not a valid SOBU file\n"
                       "Open error:  sub.CAL is not a valid SOBU file\n");
         }},
        {"calibration file with reps and sets of -32768",
         [](const temp_dir& d) { write_cal(d.file("bad.CAL"), -32768); }, "-p bad.CAL", "", FINISHED, 0,
         "", [](const temp_dir& d) {
             EXPECT_EQ(read_file(d.file("sobu.log")), "Open error:  bad.CAL is not a valid SOBU file\n");
         }},
        {"FIFO as SOBU_INI", [](const temp_dir& d) { fifo(d, "ini.fifo"); }, "", "SOBU_INI=ini.fifo",
         "expect \"Artifact\"\n", 0, "settings file \"ini.fifo\" cannot be read: not a regular file", nullptr},
        {"/dev/zero as SOBU_INI", nullptr, "", "SOBU_INI=/dev/zero", "expect \"Artifact\"\n", 0,
         "settings file \"/dev/zero\" cannot be read: not a regular file", nullptr},
        {"SOBU_INI longer than 255 characters", nullptr, "", "SOBU_INI=" + long_ini, "expect \"Artifact\"\n",
         0, "SOBU_INI is longer than 255 characters", nullptr},
        {"FIFO as -i, read by File > New", [](const temp_dir& d) { fifo(d, "ini.fifo"); }, "-i ini.fifo", "",
         "expect \"Artifact\"\nkey f\nkey n\nexpect \"Artifact\"\n", 0,
         "settings file \"ini.fifo\" cannot be read: not a regular file", nullptr},
        {"/dev/zero as -i, read by File > New", nullptr, "-i /dev/zero", "",
         "expect \"Artifact\"\nkey f\nkey n\nexpect \"Artifact\"\n", 0,
         "settings file \"/dev/zero\" cannot be read: not a regular file", nullptr},
        {"FIFO as PIRL_SIM while the simulated device opens", [](const temp_dir& d) { fifo(d, "sim.fifo"); },
         "", "PIRL_SIM=sim.fifo", "key F1\nexpect \"SOBU version\"\nkey Esc\n", 0,
         "sim: cannot read sim.fifo: not a regular file", nullptr},
        {"dangling link at the batch list name",
         [](const temp_dir& d) {
             write_cal(d.file("ok.CAL"), 4);
             g_list_name = batch_list_name(d);
             // The target is relative and does not exist, so creating the list by following the
             // link would make victim.txt in this directory.
             ASSERT_EQ(symlink("victim.txt", d.file(g_list_name).c_str()), 0);
         },
         "-p ok.CAL", "", FINISHED, 0, "",
         [](const temp_dir& d) {
             EXPECT_FALSE(exists(d.file("victim.txt")));  // never created through the link
             struct stat st;
             // stat would follow the link and fail on its absent target; lstat shows that the link
             // itself is still there.
             EXPECT_EQ(lstat(d.file(g_list_name).c_str(), &st), 0);
             EXPECT_TRUE(S_ISLNK(st.st_mode));
             EXPECT_FALSE(exists(d.file("sobu.log")));  // the file was shown
             for (const std::string& n : d.names())  // our own list is gone
                 if (n.size() > 4 && n.compare(n.size() - 4, 4, ".TMP") == 0) {
                     // The planted link also ends in .TMP and passes, as it is not regular. The
                     // length test before it matters: for a name of 3 characters, size() - 4 would
                     // wrap round and compare would throw.
                     EXPECT_FALSE(is_regular(d.file(n))) << n;
                 }
         }},
        {"snap onto a device node (or a FIFO)",
         [](const temp_dir& d) {
             const std::string p = d.file("full.png");
             // mknod can fail even for root, for example in a container; the FIFO then takes its
             // place, which is why the check accepts either type.
             if (!is_root() || mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
                 ASSERT_EQ(mkfifo(p.c_str(), 0666), 0);
             }
         },
         "", "", "expect \"Artifact\"\nsnap full.png\n", 3, "snap \"full.png\": the PNG file cannot be written",
         [](const temp_dir& d) {
             struct stat st;
             ASSERT_EQ(lstat(d.file("full.png").c_str(), &st), 0);
             // A picture moved over the name would have left a regular file here, so the type
             // shows that the node was not replaced.
             EXPECT_TRUE(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
         }},
        {"snap replaces an older picture", [](const temp_dir& d) { d.file("old.png", "older"); }, "", "",
         "expect \"Artifact\"\nsnap old.png\n", 0, "",
         [](const temp_dir& d) { EXPECT_EQ(read_file(d.file("old.png")).substr(1, 3), "PNG"); }},
    };
    for (const hostile_case& c : table) {
        SCOPED_TRACE(c.what);
        // Made inside the loop, so a sobu.log or list from one row cannot be taken for the next
        // row's.
        temp_dir dir;
        // Calling an empty std::function would throw, hence the test here and before `check`.
        if (c.setup) c.setup(dir);
        run_result r = run_asobu(dir, c.script, c.args, c.env);
        EXPECT_EQ(r.status, c.status) << r.output;
        if (!c.says.empty()) {
            EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        }
        // Undefined-behaviour sanitizers print these words, so in such a build a row fails even if
        // its exit code and message are right.
        EXPECT_EQ(r.output.find("runtime error"), std::string::npos) << r.output;
        if (c.check) c.check(dir);
    }
}

// A read-only working directory: the batch list cannot be made, which is
// said, and nothing of the batch can run.  As root the program runs as
// "nobody", for whom the directory is read-only too.
TEST(HostileFiles, ReadOnlyWorkingDirectory) {
    temp_dir dir;
    write_cal(dir.file("ok.CAL"), 4);
    // Everything the run needs is written now, since an ordinary user can create nothing here
    // after the chmod below.
    dir.file("script.txt", "wait 10\n");
    std::string as_user;
    if (is_root()) {
        // Without setpriv the run would stay root and could write anyway, so the test is skipped;
        // this happens before the chmod, while the directory is still writable.
        if (system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "no setpriv";
        as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    }
    ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
    int st = -1;
    // An inherited SOBU_INI is removed so that the caller's settings play no part. `as_user`
    // stands after env and is empty for an ordinary user, in which case env starts the program
    // directly.
    const std::string out = run_command("cd '" + dir.path + "' && env -u SOBU_INI PATH=/usr/bin:/bin " + as_user +
                                            " '" PIRL_BINARY_DIR "/apps/asobu' --headless --script script.txt -p ok.CAL 2>&1",
                                        &st);
    // Write permission comes back before the checks, so that the directory can be emptied whatever
    // they find.
    chmod(dir.path.c_str(), 0755);
    EXPECT_EQ(test_support::exit_code(st), 1) << out;
    EXPECT_NE(out.find("cannot be created in the working directory"), std::string::npos) << out;
    EXPECT_NE(out.find("no batch file can be shown"), std::string::npos) << out;
    EXPECT_FALSE(exists(dir.file("sobu.log")));
}

// Scripts that are no regular file, or too large, are refused with exit 2.
TEST(HostileFiles, ScriptsThatCannotBeRead) {
    temp_dir dir;
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    fifo(dir, "script.fifo");
    // One byte over the limit: 1048576 + 1 = 1048577.
    dir.file("big.txt", std::string((size_t(1) << 20) + 1, '#'));
    const struct {
        const char* script;
        const char* says;
    } table[] = {
        {"/dev/zero", "not a regular file"},
        {"sub", "not a regular file"},
        {"script.fifo", "not a regular file"},
        {"big.txt", "larger than 1 MiB"},
        {"missing.txt", "No such file"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.script);
        int st = -1;
        // The path itself is under test, so the command is built here; run_asobu takes the text of
        // a script instead.
        const std::string out = run_command("cd '" + dir.path + "' && '" PIRL_BINARY_DIR "/apps/asobu' --headless --script '" +
                                                std::string(c.script) + "' 2>&1",
                                            &st);
        // Exit code 2 keeps an unreadable script apart from a failed snap in a script, which ends
        // with 3 above.
        EXPECT_EQ(test_support::exit_code(st), 2) << out;
        // The name is expected just as it was given, followed by the reason; for missing.txt that
        // is the start of the system's own error text.
        EXPECT_NE(out.find(std::string("cannot read the script \"") + c.script + "\": " + c.says), std::string::npos)
            << out;
    }
}
