// Screen printing.
//
// [SECTION] settings
// [SECTION] EPS picture
// [SECTION] PCL picture
// [SECTION] print commands
// [SECTION] print_screen and the setup form
#include "framework/printing/print.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <vector>

#include "fileio/fileio.h"
#include "framework/menu.h"
#include "framework/screen.h"

print_settings g_print;

const char* print_status_text(int status) {
    switch (status) {
    case PRINT_OK: return "no error";
    case PRINT_ERR_ARGUMENT: return "value not accepted for a printer setting";
    case PRINT_ERR_OPEN: return "the print destination could not be opened";
    case PRINT_ERR_WRITE: return "writing the picture failed";
    case PRINT_ERR_TEMP: return "no temporary file for the print command";
    case PRINT_ERR_COMMAND: return "the print command could not be run";
    default: return "unknown print status";
    }
}

// ---- [SECTION] settings ------------------------------------------------------

namespace {
void copy_cut(char* dst, size_t size, const char* src) {
    std::snprintf(dst, size, "%s", src ? src : "");
}
}  // namespace

int set_print_port(const char* port) {
    if (!port || !*port) return PRINT_ERR_ARGUMENT;
    copy_cut(g_print.port, sizeof g_print.port, port);
    return PRINT_OK;
}

int set_print_type(int type) {
    if (type < PRINT_POSTSCRIPT || type > PRINT_COLOR_POSTSCRIPT) return PRINT_ERR_ARGUMENT;
    g_print.type = type;
    return PRINT_OK;
}

int set_print_orientation(int orientation) {
    if (orientation != PRINT_LANDSCAPE && orientation != PRINT_PORTRAIT) return PRINT_ERR_ARGUMENT;
    g_print.orientation = orientation;
    return PRINT_OK;
}

int set_page_label(const char* label) {
    copy_cut(g_print.label, sizeof g_print.label, label);
    return PRINT_OK;
}

int set_print_title(const char* title) {
    copy_cut(g_print.title, sizeof g_print.title, title);
    return PRINT_OK;
}

int set_print_type_name(const char* name) {
    if (!name) return PRINT_ERR_ARGUMENT;
    if (strcasecmp(name, "PostScript") == 0) return set_print_type(PRINT_POSTSCRIPT);
    if (strcasecmp(name, "PCL") == 0) return set_print_type(PRINT_PCL);
    return PRINT_ERR_ARGUMENT;
}

int set_print_orientation_name(const char* name) {
    if (!name) return PRINT_ERR_ARGUMENT;
    if (strcasecmp(name, "Landscape") == 0) return set_print_orientation(PRINT_LANDSCAPE);
    if (strcasecmp(name, "Portrait") == 0) return set_print_orientation(PRINT_PORTRAIT);
    return PRINT_ERR_ARGUMENT;
}

// ---- [SECTION] EPS picture ---------------------------------------------------

namespace {

// Colour EPS: palette indices 0-7 print white, 8-15 as these 4-bit RGB
// digits (dark grey prints black, white text prints dark grey).
const char* const PRINT_COLOURS[16] = {
    "FFF", "FFF", "FFF", "FFF", "FFF", "FFF", "FFF", "FFF",
    "000", "009", "080", "064", "900", "606", "840", "333",
};

}  // namespace

int print_write_eps(std::FILE* f, int colour, int orientation) {
    int w = 0, h = 0;
    screen_size(&w, &h);
    std::time_t now = std::time(nullptr);
    char date[64] = "\n";
    if (const char* t = std::ctime(&now)) copy_cut(date, sizeof date, t);

    std::fprintf(f, "%%!PS-Adobe-2.0 EPSF-2.0\n");
    std::fprintf(f, "%%%%Creator: %s\n", "GRVLT SoBu");
    std::fprintf(f, "%%%%CreationDate: %s", date);
    std::fprintf(f, "%%%%Title: %s\n", g_print.title);
    std::fprintf(f, "%%%%BoundingBox: %s\n",
                 orientation == PRINT_PORTRAIT ? "0 324 612 792" : "0 0 612 792");
    std::fprintf(f, "%%%%Pages 1\n");
    std::fprintf(f, "%%%%EndComments\n");
    std::fprintf(f, "%%%%Page: 1 1\n");
    std::fprintf(f, "/picstr %d string def\n", h);
    if (orientation == PRINT_PORTRAIT) std::fprintf(f, "606 324 translate 90 rotate 0.75 0.75 scale\n");
    std::fprintf(f, "36 36 moveto currentpoint translate 540 720 scale\n");
    std::fprintf(f, "%d %d 4 ", h, w);
    std::fprintf(f, "[%d 0 0 %d 0 %d] ", h, -w, w);
    std::fprintf(f, "{currentfile picstr readhexstring pop}\n");
    std::fprintf(f, colour ? "false 3 colorimage\n" : "image\n");

    // Line x: screen column x from the bottom row up (the picture is turned).
    std::vector<char> line(static_cast<size_t>(h) * 3 + 2);
    for (int x = 0; x < w; ++x) {
        size_t n = 0;
        for (int y = h - 1; y >= 0; --y) {
            int c = get_pixel(x, y) & 15;
            if (colour) {
                std::memcpy(&line[n], PRINT_COLOURS[c], 3);
                n += 3;
            } else {
                line[n++] = c > 7 ? '0' : 'F';
            }
        }
        line[n++] = '\n';
        if (std::fwrite(line.data(), 1, n, f) != n) return PRINT_ERR_WRITE;
    }
    std::fprintf(f, "showpage\n");
    return std::ferror(f) ? PRINT_ERR_WRITE : PRINT_OK;
}

// ---- [SECTION] PCL picture ---------------------------------------------------

namespace {

// 75 dpi up to 74 dots per page dimension, 150 below 150, else 300.
int pcl_resolution(int m) { return m <= 74 ? 75 : (m < 150 ? 150 : 300); }

// int((inches - dots / r) * 0.5 * 720) in integers: exact for whole dots,
// truncated towards zero like the conversion of a real to int.
int pcl_offset(int half_inches, int dots, int r) {
    return (half_inches * r - 2 * dots) * 180 / r;
}

}  // namespace

int print_write_pcl(std::FILE* f, int orientation) {
    int w = 0, h = 0;
    screen_size(&w, &h);
    const char esc = 27;
    std::fprintf(f, "%cE%c&l0E", esc, esc);
    int r;
    if (orientation == PRINT_PORTRAIT) {
        // m = max(W / 8, H / 10.5); H / 10.5 = 2H / 21.
        r = pcl_resolution(std::max(w / 8, 2 * h / 21));
        std::fprintf(f, "%c&a%dV", esc, 720);
        std::fprintf(f, "%c&a%dH", esc, pcl_offset(17, w, r));  // 8.5 inches wide
    } else {
        r = pcl_resolution(std::max(2 * w / 21, h / 8));
        std::fprintf(f, "%c&a%dV", esc, pcl_offset(22, w, r));  // 11 inches high
        std::fprintf(f, "%c&a%dH", esc, pcl_offset(17, h, r));
    }
    std::fprintf(f, "%c*t%dR", esc, r);
    std::fprintf(f, "%c*r1A", esc);

    // Portrait: one raster row per screen row.  Landscape: one per screen
    // column, from the bottom pixel up.  A set bit is a dark pixel (index > 7).
    const int rows = orientation == PRINT_PORTRAIT ? h : w;
    const int dots = orientation == PRINT_PORTRAIT ? w : h;
    std::vector<unsigned char> bytes(static_cast<size_t>(dots + 7) / 8);
    for (int row = 0; row < rows; ++row) {
        std::fill(bytes.begin(), bytes.end(), 0);
        for (int j = 0; j < dots; ++j) {
            int c = orientation == PRINT_PORTRAIT ? get_pixel(j, row) : get_pixel(row, h - 1 - j);
            if (c > 7) bytes[static_cast<size_t>(j / 8)] |= static_cast<unsigned char>(0x80 >> (j % 8));
        }
        std::fprintf(f, "%c*b%dW", esc, static_cast<int>(bytes.size()));
        if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return PRINT_ERR_WRITE;
    }
    std::fprintf(f, "%cE", esc);
    return std::ferror(f) ? PRINT_ERR_WRITE : PRINT_OK;
}

// ---- [SECTION] print commands ------------------------------------------------

std::string print_shell_quote(const char* text) {
    std::string q = "'";
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '\'')
            q += "'\\''";
        else
            q += *p;
    }
    q += "'";
    return q;
}

namespace {

// Runs `line` with /bin/sh -c and waits for it.  0 when it exited with 0.
int run_shell(const std::string& line) {
    pid_t pid = fork();
    if (pid < 0) return PRINT_ERR_COMMAND;
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return PRINT_ERR_COMMAND;
    return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? PRINT_OK : PRINT_ERR_COMMAND;
}

int write_picture(std::FILE* f) {
    switch (g_print.type) {
    case PRINT_PCL: return print_write_pcl(f, g_print.orientation);
    case PRINT_POSTSCRIPT: return print_write_eps(f, 0, g_print.orientation);
    default: return print_write_eps(f, 1, g_print.orientation);
    }
}

// Writes the picture to a new temporary file, runs the command with that
// file's name as its last argument (quoted) and removes the file.
int print_through_command(const char* command) {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string path = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/pirl_print_XXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return PRINT_ERR_TEMP;
    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        unlink(name.data());
        return PRINT_ERR_TEMP;
    }
    int status = write_picture(f);
    if (std::fclose(f) != 0 && status == PRINT_OK) status = PRINT_ERR_WRITE;
    if (status == PRINT_OK) {
        std::string line = std::string(command) + " " + print_shell_quote(name.data()) + " >/dev/null";
        status = run_shell(line);
    }
    unlink(name.data());
    return status;
}

int print_to_port() {
    const char* bang = std::strchr(g_print.port, '!');
    if (bang) return print_through_command(bang + 1);
    struct stat st;
    if (::stat(g_print.port, &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
        // A printer device (or a FIFO a spooler reads) is written as it is,
        // opened without waiting for a reader that is not there.
        int fd = ::open(g_print.port, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return PRINT_ERR_OPEN;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        std::FILE* f = fdopen(fd, "wb");
        if (!f) {
            close(fd);
            return PRINT_ERR_OPEN;
        }
        int status = write_picture(f);
        if (std::fclose(f) != 0 && status == PRINT_OK) status = PRINT_ERR_WRITE;
        return status;
    }
    // A print file is written beside an older one and renamed over it when
    // complete; a directory or other special file is refused.
    fileio_replacement out;
    if (fileio_replace_begin(&out, g_print.port) != FILEIO_OK) return PRINT_ERR_OPEN;
    std::FILE* f = fileio_replace_stream(&out);
    if (!f) return PRINT_ERR_OPEN;
    int status = write_picture(f);
    if (status != PRINT_OK) return status;
    return fileio_replace_commit(&out) == FILEIO_OK ? PRINT_OK : PRINT_ERR_WRITE;
}

}  // namespace

// ---- [SECTION] print_screen and the setup form -------------------------------

int print_screen() {
    const int bar_colour = g_screen.roles.background;
    const int label_len = static_cast<int>(std::strlen(g_print.label));
    if (label_len > 0) {
        int fg, bg;
        get_colours(&fg, &bg);
        int fw = g_screen.field_width;
        int bar_right = menu_bar_count() > 0 ? menu_bar_item_width() * menu_bar_count()
                                             : g_screen.screen_width - 1;
        fill_rect(0, 0, bar_right, g_screen.row_height, bar_colour);
        set_colours(COLOR_WHITE, bar_colour);
        g_screen.field_width = label_len + 1;
        print_at(4, g_screen.baseline_offset, "%s", g_print.label);
        set_colours(fg, bg);
        g_screen.field_width = fw;
    }
    poll_key();  // let the window show the label

    int status = print_to_port();

    if (label_len > 0)
        fill_rect(4, 0, 4 + g_screen.char_width * label_len, g_screen.baseline_offset - 1, bar_colour);
    draw_menu_bar();
    return status;
}

int print_setup() {
    static const char* const type_names[] = {"PostScript", "PCL", "Color PostScript", nullptr};
    static const char* const orientation_names[] = {"Landscape", "Portrait", nullptr};
    choice type{g_print.type, type_names};
    choice orientation{g_print.orientation, orientation_names};
    menu_item rows[] = {
        {"Printer &Port :", g_print.port, ITEM_TEXT, 80, 0, 1, nullptr, nullptr},
        {"Printer &Type =", &type, ITEM_CHOICE, 16, 0, 1, nullptr, nullptr},
        {"&Orientation =", &orientation, ITEM_CHOICE, 9, 0, 1, nullptr, nullptr},
        {nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr},
    };
    int result = open_menu(menu_bar_x(3), 4 * g_screen.row_height, rows);
    set_print_type(type.index);
    set_print_orientation(orientation.index);
    return result;
}
