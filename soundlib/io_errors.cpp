// Texts of the library's status codes (the codes are in soundlib/soundlib.h).
#include <cstdio>

#include "soundlib/soundlib.h"

namespace {

// Turns a status code into its message: a scan of a constant table finds the text, which is then
// copied into the caller's buffer. No state is kept between calls, so the result lives only as
// long as that buffer.
struct error_text {
  int code;
  const char* text;
};

// Rows are matched by code alone, so their order is free, but a code must appear once: the scan
// does not stop at a match, and a later duplicate would win.
constexpr error_text error_table[] = {
    {IO_OK, "no errors"},
    {IO_ERR_RANGE, "device identifier out of range"},
    {IO_ERR_NOT_OPEN, "device not open"},
    {101, "io_open - MMSYSERR = unspecified error"},
    {102, "io_open - MMSYSERR = device ID out of range"},
    {103, "io_open - MMSYSERR = driver enable failed"},
    {104, "io_open - MMSYSERR = device already allocated"},
    {105, "io_open - MMSYSERR = unknown error"},
    {106, "io_open - MMSYSERR = no device driver present"},
    {107, "io_open - MMSYSERR = memory allocation error"},
    {IO_ERR_OPEN_MM_FORMAT, "io_open - WAVERR = unsupported wave format"},
    {IO_ERR_OPEN_UNKNOWN_ID, "io_open - WIND unknown device identifier"},
    {IO_ERR_OPEN_WAVE, "io_open - WIND open error"},
    {IO_ERR_OPEN_ASIO, "io_open - ASIO open error"},
    {IO_ERR_OPEN_ALSA, "io_open - ALSA open error"},
    {IO_ERR_OPEN_OSX, "io_open - OS X open error"},
    {IO_ERR_PREP_NOT_OPEN, "io_prepare - device not opened"},
    {IO_ERR_PREP_CONVERSION, "io_prepare - unsupported data format conversion"},
    {IO_ERR_PREP_SIZE, "io_prepare - size matters"},
    {IO_ERR_PREP_NSEG, "io_prepare - too many segments per sweep"},
    {IO_ERR_PREP_SWEEPS, "io_prepare - too many sweeps"},
    {IO_ERR_PREP_LOW_LEVEL, "io_prepare - failed low level prepare"},
    {IO_ERR_START_NOT_PREPARED, "io_start - device not prepared"},
    {IO_ERR_FMT_NULL, "io_set_fmt - NULL format"},
    {IO_ERR_FMT_BYTES, "io_set_fmt - unsupported bytes per sample"},
    {IO_ERR_FMT_INTERLEAVE, "io_set_fmt - unsupported interleave"},
    {IO_ERR_FMT_CONVERSION, "io_set_fmt - unsupported format conversion"},
};

}  // namespace

const char* io_error_text(int code, char* buf, size_t len) {
  // Stays in force when no row matches, for example for the -1 that io_start can return.
  const char* text = "unknown error code";
  for (const error_text& e : error_table)
    if (e.code == code) text = e.text;
  // Truncates to len - 1 characters plus the NUL: with len 7, "device not open" becomes "device".
  // A null buf or a len of 0 writes nothing, and buf is still returned as given.
  if (buf && len > 0) std::snprintf(buf, len, "%s", text);
  return buf;
}
