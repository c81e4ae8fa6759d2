// Batch mode: whole runs of asobu under the headless host with data files
// on the command line or in a -f list, with and without -p; and the kind
// check of a list line.
#include "oae/shell/batch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "caldata/calibration.h"
#include "signal/tfile.h"
#include "tests/support/run.h"

namespace {

using test_support::exists;
using test_support::read_file;
using test_support::run_asobu;
using test_support::run_result;
using test_support::temp_dir;

// A calibration file of one cavity, as the calibration code writes it.
void write_cal(const std::string& path) {
    g_cal = cal_record{};
    g_cal.npts = 256;
    g_cal.reps = 4;
    g_cal.adsn = 4000;
    g_cal.mpsn = 0.05f;
    snprintf(g_cal.stmfn, sizeof g_cal.stmfn, "~lsw");
    g_cal.stim.assign(256, 100);
    g_cal.resp[0].assign(256, 1000);
    g_cal.resp[1].assign(256, -1000);
    ASSERT_EQ(write_calibration(path.c_str(), 0), 0);
}

const char DPOAE_FILE[] = ";DPOAE\n;LastName:  Doe\n;FirstName: Jane\n";

// A settings file whose printer counts the prints: each picture is appended
// to prints.txt by a small script.
void printer_counts(const temp_dir& dir) {
    dir.file("count.sh", "#!/bin/sh\ncat \"$1\" >> prints.txt\n");
    chmod((dir.path + "/count.sh").c_str(), 0755);
    dir.file("sobu.ini", "[PRINTER]\nPort=!./count.sh\nType=PostScript\n");
}

int prints(const temp_dir& dir) {
    std::string all = read_file(dir.path + "/prints.txt");
    int n = 0;
    for (size_t at = all.find("%!PS-Adobe"); at != std::string::npos; at = all.find("%!PS-Adobe", at + 1))
        ++n;
    return n;
}

bool has_batch_list(const temp_dir& dir) {
    for (const std::string& n : dir.names())
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".TMP") == 0) return true;
    return false;
}

}  // namespace

TEST(BatchRun, PrintingLogsEachFileThatIsNoDataFile) {
    struct {
        const char* args;
        const char* log;  // nullptr: no log written
        int prints;
    } cases[] = {
        {"-p A.DAT bad.txt", "Open error:  bad.txt is not a valid SOBU file\n", 1},
        {"-p bad.txt A.DAT gone.DAT C.CAL short.TOK",
         "Open error:  bad.txt is not a valid SOBU file\n"
         "Open error:  gone.DAT is not a valid SOBU file\n"
         "Open error:  short.TOK is not a valid SOBU file\n",
         2},
        {"A.DAT -p C.CAL", nullptr, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        temp_dir dir;
        printer_counts(dir);
        dir.file("A.DAT", DPOAE_FILE);
        dir.file("bad.txt", "some notes\n");
        // A tagged file cut short: its signature is there, its blocks are not.
        std::string tagged(600, '\0');
        tagged[124] = static_cast<char>(0x00);
        tagged[125] = static_cast<char>(0x83);  // -32000 = 0x8300
        tagged[10] = 9;
        dir.file("short.TOK", tagged);
        write_cal(dir.path + "/C.CAL");
        run_result r = run_asobu(dir, "expect \"Finished\"\n", c.args);
        EXPECT_EQ(r.status, 0) << r.output;
        if (c.log) {
            EXPECT_EQ(read_file(dir.path + "/sobu.log"), c.log);
        } else {
            EXPECT_FALSE(exists(dir.path + "/sobu.log"));
        }
        EXPECT_EQ(prints(dir), c.prints);
        EXPECT_FALSE(has_batch_list(dir));  // the list is gone when asobu ends
    }
}

TEST(BatchRun, WithoutPrintingEachFileWaitsForSpaceAndEscEndsTheList) {
    temp_dir dir;
    for (const char* n : {"one.CAL", "two.CAL", "three.CAL"}) write_cal(dir.path + "/" + n);
    dir.file("bad.txt", "x\n");
    const std::string shown =
        "expect \"Batching\"\nexpect \"one.CAL\"\nkey Space\n"
        "expect \"Open error:\"\nexpect \"bad.txt\"\nexpect \"is not a valid SOBU file.\"\nkey Space\n"
        "expect \"two.CAL\"\nsnap two.png\nkey Esc\n";
    run_result r = run_asobu(dir, shown + "expect \"Finished\"\n", "one.CAL bad.txt two.CAL three.CAL");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(exists(dir.path + "/sobu.log"));
    EXPECT_FALSE(has_batch_list(dir));
    // After Esc the third file is never shown: waiting for it fails the run.
    r = run_asobu(dir, shown + "expect \"three.CAL\"\n", "one.CAL bad.txt two.CAL three.CAL");
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_FALSE(has_batch_list(dir));
}

TEST(BatchRun, ListFileIsShownAtEveryPassAndKept) {
    temp_dir dir;
    printer_counts(dir);
    dir.file("A.DAT", DPOAE_FILE);
    dir.file("files.lst", "A.DAT\r\n\nnothing.here\n" + std::string(200, 'n') + "\n");
    // Space ends "Finished"; Ctrl-A then leaves the menu bar: the main loop's
    // next pass runs the list again.
    run_result r = run_asobu(dir, "expect \"Finished\"\nkey Space\nkey Ctrl-A\nexpect \"Batching\"\nexpect \"Finished\"\n",
                             "-p -f files.lst");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(exists(dir.path + "/files.lst"));
    EXPECT_EQ(prints(dir), 2);
    // Each pass writes its log anew; a line longer than a name is reported cut.
    EXPECT_EQ(read_file(dir.path + "/sobu.log"),
              "Open error:  nothing.here is not a valid SOBU file\n"
              "Open error:  " + std::string(127, 'n') + " is not a valid SOBU file\n");
}

TEST(BatchRun, UnwritableLogGoesToStandardError) {
    temp_dir dir;
    printer_counts(dir);
    mkdir((dir.path + "/sobu.log").c_str(), 0755);  // a directory cannot be written as the log
    dir.file("bad.txt", "x\n");
    run_result r = run_asobu(dir, "expect \"Finished\"\n", "-p bad.txt");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("sobu.log cannot be written"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Open error:  bad.txt is not a valid SOBU file\n"), std::string::npos);
}

TEST(BatchKind, EachLineIsCheckedInOrder) {
    temp_dir dir;
    write_cal(dir.path + "/c.CAL");
    dir.file("d.DAT", DPOAE_FILE);
    const std::string tok = dir.path + "/t.TOK";
    {
        tfile_ptr f = tfile_create(tok.c_str());
        ASSERT_TRUE(f);
        tfile_set_record_name(*f, "TEOAE");
        tfile_record_setup setup;
        setup.records = 3;
        setup.samples = 256;
        setup.rate = 32000;
        ASSERT_EQ(tfile_init_records(*f, setup), 0);
        ASSERT_EQ(tfile_close(f), 0);
    }
    const std::string other = dir.path + "/o.TOK";
    {
        tfile_ptr f = tfile_create(other.c_str());
        ASSERT_TRUE(f);
        tfile_set_record_name(*f, "STIMULUS");
        tfile_set_layout(*f, 1, 256);
        ASSERT_EQ(tinit(*f), 0);
        ASSERT_EQ(tfile_close(f), 0);
    }
    dir.file("e.txt", "");
    struct {
        std::string path;
        int kind;
    } cases[] = {
        {tok, BATCH_FILE_TEOAE},
        {dir.path + "/d.DAT", BATCH_FILE_DPOAE},
        {dir.path + "/c.CAL", BATCH_FILE_CALIBRATION},
        {other, BATCH_FILE_INVALID},
        {dir.path + "/e.txt", BATCH_FILE_INVALID},
        {dir.path + "/missing", BATCH_FILE_INVALID},
        {dir.path, BATCH_FILE_INVALID},  // a directory
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(batch_file_kind(c.path.c_str()), c.kind);
    }
}
