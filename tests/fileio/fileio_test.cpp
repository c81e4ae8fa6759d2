// Safe file access: special files are refused at once, reads are bounded,
// scratch files are removed only while they are ours, replacements never
// touch a path that is not a regular file.
#include "fileio/fileio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "tests/support/files.h"

namespace {

using test_support::read_file;
using test_support::temp_dir;

// Creating a character device node needs privilege, so special_node asks for this before it tries
// mknod.
bool is_root() { return geteuid() == 0; }

// A character device in the scratch directory: a copy of /dev/null's node
// where the tests run as root, else a FIFO (also not a regular file).
std::string special_node(const temp_dir& dir, const char* name) {
    // Given a name alone, dir.file yields the path and creates nothing. The calls below rely on
    // that, since mknod and mkfifo fail on a name that exists.
    const std::string p = dir.file(name);
    // Device 1, 3 is the null device on Linux. mknod can be refused even to root, as in some
    // containers, and the FIFO then takes its place, so callers may count on a non-regular file
    // but not on which kind.
    if (is_root() && mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) return p;
    EXPECT_EQ(mkfifo(p.c_str(), 0666), 0);
    return p;
}

}  // namespace

TEST(FileRead, SpecialFilesAreRefusedAtOnce) {
    temp_dir dir;
    dir.file("plain.txt", "text\n");
    // A blocking open of a FIFO for reading waits for a writer, and there is none here: code that
    // opened first and checked later would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0666), 0);
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    // The link targets are relative, so they resolve inside the scratch directory.
    ASSERT_EQ(symlink("fifo", dir.file("to_fifo").c_str()), 0);
    ASSERT_EQ(symlink("plain.txt", dir.file("to_plain").c_str()), 0);
    const std::string node = special_node(dir, "node");
    // status is expected from both the check and the open, so the two cannot come to disagree
    // unnoticed.
    struct row {
        const char* what;
        std::string path;
        int status;
    } const table[] = {
        {"regular file", dir.file("plain.txt"), FILEIO_OK},
        {"link to a regular file", dir.file("to_plain"), FILEIO_OK},
        {"FIFO without a writer", dir.file("fifo"), FILEIO_ERR_NOT_REGULAR},
        {"link to a FIFO", dir.file("to_fifo"), FILEIO_ERR_NOT_REGULAR},
        {"directory", dir.file("sub"), FILEIO_ERR_NOT_REGULAR},
        {"/dev/zero", "/dev/zero", FILEIO_ERR_NOT_REGULAR},
        {"device node or FIFO", node, FILEIO_ERR_NOT_REGULAR},
        {"missing file", dir.file("missing"), FILEIO_ERR_OPEN},
        {"empty name", "", FILEIO_ERR_ARGUMENT},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(fileio_check_read(r.path.c_str()), r.status);
        // A planted value: if the open left status unwritten, on success too, the comparison below
        // would show it.
        int status = 99;
        FILE* f = fileio_fopen_read(r.path.c_str(), &status);
        EXPECT_EQ(status, r.status);
        EXPECT_EQ(f != nullptr, r.status == FILEIO_OK);
        if (f) std::fclose(f);
    }
    EXPECT_STREQ(fileio_status_text(FILEIO_ERR_NOT_REGULAR), "not a regular file");
}

TEST(FileRead, LinesAndTotalAreBounded) {
    temp_dir dir;
    // max_line limits the characters kept from a line, max_total the bytes taken from the file,
    // line endings included. In the third row the total is 9: the first two lines use 4 bytes
    // each, the ninth byte is the t of the third line, and that incomplete line is dropped with
    // over_total set.
    struct row {
        const char* what;
        std::string content;
        size_t max_line, max_total;
        std::vector<std::string> lines;
        bool over_total;
    } const table[] = {
        {"plain lines, CR LF and a last line without LF", "a\r\nbc\nd", 10, 100, {"a", "bc", "d"}, false},
        {"a long line is cut, its rest dropped", "abcdefgh\nxy\n", 3, 100, {"abc", "xy"}, false},
        {"reading stops at the total", "one\ntwo\nthree\n", 10, 9, {"one", "two"}, true},
        {"a line cut by the total is not a line", "one\ntwothree\n", 10, 6, {"one"}, true},
        {"no line ending at all, bounded", std::string(5000, 'z'), 10, 1000, {}, true},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.what);
        dir.file("f.txt", r.content);
        FILE* f = fileio_fopen_read(dir.file("f.txt").c_str());
        ASSERT_TRUE(f);
        // The struct holds the limits together with the progress made (total, over_total), so a
        // fresh one is used for each file.
        fileio_lines in;
        in.f = f;
        in.max_line = r.max_line;
        in.max_total = r.max_total;
        std::vector<std::string> got;
        std::string line;
        while (fileio_read_line(&in, &line)) got.push_back(line);
        // The stream stays the caller's: reading to the end does not close it.
        std::fclose(f);
        EXPECT_EQ(got, r.lines);
        EXPECT_EQ(in.over_total, r.over_total);
        EXPECT_LE(in.total, r.max_total);
    }
}

TEST(FileRead, WholeFilesAndHeadsAreBounded) {
    temp_dir dir;
    dir.file("small", "12345");
    std::string out;
    // The limit is inclusive: 5 bytes pass a limit of 5 and fail one of 4.
    EXPECT_EQ(fileio_read_file(dir.file("small").c_str(), 5, &out), FILEIO_OK);
    EXPECT_EQ(out, "12345");
    EXPECT_EQ(fileio_read_file(dir.file("small").c_str(), 4, &out), FILEIO_ERR_TOO_LARGE);
    // out still held 12345 from the call before. A refusal has to empty it, or a caller could take
    // old content for this file's.
    EXPECT_EQ(out, "");
    // Unlike the whole-file read, the head read cuts a longer file and reports success.
    EXPECT_EQ(fileio_read_head(dir.file("small").c_str(), 3, &out), FILEIO_OK);
    EXPECT_EQ(out, "123");
    EXPECT_EQ(fileio_read_file("/dev/zero", 10, &out), FILEIO_ERR_NOT_REGULAR);
    EXPECT_EQ(fileio_read_head(dir.path.c_str(), 10, &out), FILEIO_ERR_NOT_REGULAR);
}

TEST(ScratchFile, CreatedExclusivelyAndRemovedOnlyWhileOurs) {
    temp_dir dir;
    const std::string p = dir.file("B.TMP");
    // A dangling link of that name is not followed: nothing appears behind it.
    ASSERT_EQ(symlink("victim.txt", p.c_str()), 0);
    fileio_identity id;
    // One int carries the outcome: an error status as here, or a descriptor, recognised below by
    // being zero or more.
    EXPECT_EQ(fileio_create_exclusive(p.c_str(), 0600, &id), FILEIO_ERR_OPEN);
    // The status stands for a failed open in general; errno tells that the name was already taken.
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(test_support::exists(dir.file("victim.txt")));
    ASSERT_EQ(unlink(p.c_str()), 0);

    // id is filled in at creation and describes the file rather than its name. It still matches
    // after the descriptor is closed, which the removal checks below depend on.
    int fd = fileio_create_exclusive(p.c_str(), 0600, &id);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    close(fd);
    EXPECT_TRUE(fileio_is_same(p.c_str(), id));

    // Someone else's file under the same name stays.  (Ours is moved aside,
    // not removed, so that the new file cannot get its inode number.)
    ASSERT_EQ(rename(p.c_str(), dir.file("ours").c_str()), 0);
    // Same path, different file: a comparison by name would take it for ours.
    dir.file("B.TMP", "someone else's\n");
    EXPECT_EQ(fileio_remove_if_same(p.c_str(), id), FILEIO_ERR_NOT_OURS);
    EXPECT_EQ(read_file(p), "someone else's\n");
    // So does a link put there.
    ASSERT_EQ(unlink(p.c_str()), 0);
    ASSERT_EQ(symlink("victim.txt", p.c_str()), 0);
    EXPECT_EQ(fileio_remove_if_same(p.c_str(), id), FILEIO_ERR_NOT_OURS);
    struct stat lst;
    // lstat looks at the link itself; stat would follow it to victim.txt, which does not exist,
    // and fail.
    EXPECT_EQ(lstat(p.c_str(), &lst), 0);
    EXPECT_TRUE(S_ISLNK(lst.st_mode));
}

TEST(Replacement, WrittenBesideAndRenamedNeverOverSpecialFiles) {
    temp_dir dir;
    dir.file("victim.txt", "victim\n");
    ASSERT_EQ(symlink("victim.txt", dir.file("link.png").c_str()), 0);
    const std::string node = special_node(dir, "node");
    dir.file("old.txt", "old\n");
    struct row {
        const char* what;
        std::string path;
        int status;
    } const table[] = {
        {"new file", dir.file("new.txt"), FILEIO_OK},
        {"existing file replaced", dir.file("old.txt"), FILEIO_OK},
        {"device node or FIFO refused", node, FILEIO_ERR_NOT_REGULAR},
        {"symbolic link refused", dir.file("link.png"), FILEIO_ERR_NOT_REGULAR},
        {"directory refused", dir.path, FILEIO_ERR_NOT_REGULAR},
        {"missing directory", dir.file("no/such.txt"), FILEIO_ERR_OPEN},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.what);
        // The length is passed separately: 4 bytes, three letters and the line feed.
        EXPECT_EQ(fileio_replace_with(r.path.c_str(), "new\n", 4), r.status);
        if (r.status == FILEIO_OK) {
            EXPECT_EQ(read_file(r.path), "new\n");
        }
    }
    // link.png points here, so unchanged content shows that the refused write did not go through
    // the link.
    EXPECT_EQ(read_file(dir.file("victim.txt")), "victim\n");
    struct stat st;
    // A rename over the node could succeed and leave a regular file under its name, so the node
    // itself is examined as well as the status.
    ASSERT_EQ(lstat(node.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
    // No temporary file is left behind.
    for (const std::string& n : dir.names()) EXPECT_EQ(n.find(".XXXXXX"), std::string::npos) << n;
    EXPECT_EQ(dir.names().size(), 5u);  // victim, link, node, old, new

    // Not committed: the old file stays and the temporary file goes.
    {
        // r is not committed, so its destructor at the closing brace discards the temporary file.
        // The stream belongs to r, which is why the test does not close it.
        fileio_replacement r;
        ASSERT_EQ(fileio_replace_begin(&r, dir.file("old.txt").c_str()), FILEIO_OK);
        FILE* f = fileio_replace_stream(&r);
        ASSERT_TRUE(f);
        std::fputs("half", f);
    }
    // This content was written by the table's second row, not by the setup at the top.
    EXPECT_EQ(read_file(dir.file("old.txt")), "new\n");
    EXPECT_EQ(dir.names().size(), 5u);
}

// A working file is kept under its name only while the name is free: a
// result already kept, a dangling link or a directory by that name stays as
// it was, and so does the working file.
TEST(KeepWorkingFile, NeverOverAnExistingName) {
    temp_dir dir;
    dir.file("kept.DAT", "kept\n");
    ASSERT_EQ(symlink("nowhere.txt", dir.file("link.DAT").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("sub.DAT").c_str(), 0755), 0);
    // A taken name has a status of its own, so a caller can tell it from a target that cannot be
    // written.
    struct row {
        const char* what;
        std::string to;
        int status;
    } const table[] = {
        {"a kept result", dir.file("kept.DAT"), FILEIO_ERR_EXISTS},
        {"a dangling link", dir.file("link.DAT"), FILEIO_ERR_EXISTS},
        {"a directory", dir.file("sub.DAT"), FILEIO_ERR_EXISTS},
        {"a missing directory", dir.file("no/such.DAT"), FILEIO_ERR_WRITE},
        {"a free name", dir.file("new.DAT"), FILEIO_OK},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.what);
        // Written afresh for each row, because a successful keep moves it away.
        dir.file("out.dat", "work\n");
        EXPECT_EQ(fileio_keep(dir.file("out.dat").c_str(), r.to.c_str()), r.status);
        if (r.status == FILEIO_OK) {
            EXPECT_EQ(read_file(r.to), "work\n");
            EXPECT_FALSE(test_support::exists(dir.file("out.dat")));
        } else {
            EXPECT_EQ(read_file(dir.file("out.dat")), "work\n");
        }
    }
    EXPECT_EQ(read_file(dir.file("kept.DAT")), "kept\n");
    // Had the keep gone through the dangling link, the working file would have appeared here.
    EXPECT_FALSE(test_support::exists(dir.file("nowhere.txt")));
    // The target name is free, so this failure comes from the missing source; it shares its status
    // with a missing directory.
    EXPECT_EQ(fileio_keep(dir.file("gone.dat").c_str(), dir.file("gone.DAT").c_str()), FILEIO_ERR_WRITE);
}
