// Automatic names, name helpers and directory listing.
#include "signal/names.h"

#include "fileio/fileio.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

// Builds dated result-file names, edits file-name text in fixed buffers and lists directories for
// a pick list. A name is made of the date, one prefix character and a two-character sequence;
// auto_name_on probes the directory for the first free sequence, and auto_name_keep returns to it
// when another run took the name before the file could be kept. The probe reserves nothing, so the
// keep step decides. count_files and list_files each scan the directory anew through one shared
// matcher, and no state is held between calls.
int round_to_int(double x)
{
    if (std::isnan(x)) return 0;
    double r = x >= 0 ? x + 0.5 : x - 0.5;
    // Tested before the cast, because converting a double outside the int range is undefined.
    if (r >= double(INT_MAX)) return INT_MAX;
    if (r <= double(INT_MIN)) return INT_MIN;
    return int(r);
}

name_date today()
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    name_date d;
    d.month = tm.tm_mon;
    d.day = tm.tm_mday;
    // tm_year counts from 1900: 2024 arrives as 124 and leaves as 24.
    d.year = tm.tm_year % 100;
    return d;
}

void date_parts(int* month, int* day, int* year)
{
    name_date d = today();
    if (month) *month = d.month;
    if (day) *day = d.day;
    if (year) *year = d.year;
}

namespace {

bool exists(const std::string& path)
{
    // lstat: a dangling symbolic link takes its name too (a file created
    // there would land wherever the link points).
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Sequence characters for counter c (0..775).
void sequence(int c, char* two)
{
    // Counter 99 gives "99", 100 gives "AA", 127 gives "BB" (j = 27) and 775 gives "ZZ".
    if (c < AUTO_NAME_NUMBERS) {
        two[0] = char('0' + c / 10);
        two[1] = char('0' + c % 10);
    } else {
        int j = c - AUTO_NAME_NUMBERS;
        two[0] = char('A' + j / 26);
        two[1] = char('A' + j % 26);
    }
}

}  // namespace

int auto_name_on(const name_date& date, const char* dir, const char* prefix, const char* extension,
                 std::string* out, int* counter)
{
    if (out) out->clear();
    if (!prefix || !extension || !out) return 2;
    if (std::strchr(extension, '/') || prefix[0] == '/' || prefix[0] == '.') return 2;
    char name[64];
    // The clamps keep the date at five characters, so the sequence has a fixed place. Month 2, day
    // 9, year 24, prefix "run" and extension "dat" give "24C09r00.dat", with the sequence at index
    // 6.
    int len = std::snprintf(name, sizeof name, "%02d%c%02d%.1s00.%s", ((date.year % 100) + 100) % 100,
                            char('A' + std::clamp(date.month, 0, 11)), std::clamp(date.day, 0, 99), prefix,
                            extension);
    if (len < 0 || len >= int(sizeof name)) return 2;
    // Index of the sequence: after "YYMDD" and the prefix character
    // (positions 7 and 8 counted from 1).
    const int at = prefix[0] ? 6 : 5;
    const std::string base = (dir && dir[0]) ? std::string(dir) + "/" : std::string();
    int start = counter ? *counter : 0;
    // A counter out of range starts over at 0; the search itself does not wrap to numbers below
    // its start.
    if (start < 0 || start >= AUTO_NAME_COUNT) start = 0;
    for (int c = start; c < AUTO_NAME_COUNT; ++c) {
        sequence(c, name + at);
        if (!exists(base + name)) {
            *out = name;
            if (counter) *counter = c;
            return 0;
        }
    }
    name[at] = '#';
    name[at + 1] = '#';
    *out = name;
    return 1;
}

int auto_name(const char* prefix, const char* extension, std::string* out, int* counter)
{
    return auto_name_on(today(), "", prefix, extension, out, counter);
}

int auto_name_keep(const char* from, const char* dir, const char* prefix, const char* extension,
                   std::string* name, int* counter)
{
    if (!name) return FILEIO_ERR_ARGUMENT;
    const std::string base = (dir && dir[0]) ? std::string(dir) + "/" : std::string();
    int kept = fileio_keep(from, (base + *name).c_str());
    // auto_name_on runs only after FILEIO_ERR_EXISTS, since it overwrites *name. The file that
    // took the name now exists, so the search moves past it; the limit on tries ends a race that
    // is lost again and again.
    for (int tries = 0; kept == FILEIO_ERR_EXISTS && tries < AUTO_NAME_COUNT &&
                        auto_name_on(today(), dir, prefix, extension, name, counter) == 0;
         ++tries)
        kept = fileio_keep(from, (base + *name).c_str());
    return kept;
}

void pad_field(char* text, int width)
{
    if (!text || width < 0) return;
    std::size_t n = strnlen(text, std::size_t(width));
    std::memset(text + n, ' ', std::size_t(width) - n);
    text[width] = '\0';
}

int set_extension(char* path, std::size_t size, const char* extension)
{
    if (!path || !extension || size == 0) return 1;
    std::size_t len = strnlen(path, size);
    if (len == size) return 1;
    const char* slash = std::strrchr(path, '/');
    char* start = slash ? const_cast<char*>(slash) + 1 : path;
    // The first point counts, so "run.tar.gz" with "dat" becomes "run.dat"; points in directory
    // names are skipped.
    char* dot = std::strchr(start, '.');
    std::size_t keep = dot ? std::size_t(dot - path) : len;
    std::size_t need = keep + 1 + std::strlen(extension) + 1;
    if (need > size) return 1;
    path[keep] = '.';
    std::memcpy(path + keep + 1, extension, std::strlen(extension) + 1);
    return 0;
}

// A text of blanks ends up empty. The comparison is made on unsigned char, so bytes above 127
// (UTF-8 letters) do not count as negative and are kept.
void trim_right(char* text)
{
    if (!text) return;
    std::size_t n = std::strlen(text);
    while (n > 0 && (unsigned char)text[n - 1] <= 32) text[--n] = '\0';
}

namespace {

// Sorted names of the regular files matching the pattern's last component
// in its directory part.
std::vector<std::string> matches(const char* pattern)
{
    std::vector<std::string> names;
    if (!pattern) return names;
    std::string pat = pattern, dir = ".";
    std::size_t slash = pat.rfind('/');
    if (slash != std::string::npos) {
        dir = slash == 0 ? "/" : pat.substr(0, slash);
        pat = pat.substr(slash + 1);
    }
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (struct dirent* e = readdir(d)) {
        // With FNM_PERIOD a leading point must be matched by a point in the pattern, which keeps
        // ".", ".." and hidden files out of "*".
        if (fnmatch(pat.c_str(), e->d_name, FNM_CASEFOLD | FNM_PERIOD) != 0) continue;
        struct stat st;
        std::string full = dir + "/" + e->d_name;
        // stat follows links, so a link to a regular file is listed and a dangling one is dropped.
        if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

int count_files(const char* pattern)
{
    return int(matches(pattern).size());
}

int list_files(const char* pattern, int skip, int n, char* table, std::size_t table_size)
{
    if (!table || skip < 0) return 0;
    const std::size_t entry = LIST_NAME_WIDTH + 1;
    std::vector<std::string> names = matches(pattern);
    int written = 0;
    // n is an end index, not a count: skip 10 and n 20 give at most ten entries.
    for (int i = skip; i < n && std::size_t(i) < names.size(); ++i) {
        std::size_t at = std::size_t(written) * entry;
        if (at + entry > table_size) break;
        char* e = table + at;
        std::snprintf(e, entry, "%s", names[std::size_t(i)].c_str());
        pad_field(e, LIST_NAME_WIDTH);
        ++written;
    }
    return written;
}
