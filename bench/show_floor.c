/* The floor of `--show --json`: the catalogue (ZEL-HISC.D01) read, then
 * every table it names read whole in one read, and the same JSON printed,
 * byte for byte, to standard output; no lock, no look at the folders.
 * Usage: show_floor  (in the simulation's directory; built statically) */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* kRecord is the sum of the field widths in main, 7 + 8 + 20 + 20 + 20. kLargest bounds the one
   read of a table: 873 whole records fit. */
enum { kRecord = 75, kLargest = 64 * 1024 };

/* Code page 437's upper half as Unicode. */
static const unsigned short kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

static char out[256 * 1024];
/* Bytes waiting in out; put adds to them and flush sets the count back to 0. */
static size_t used;

static void flush(void) {
  fwrite(out, 1, used, stdout);
  used = 0;
}

/* Flushes first when the piece would not fit, then copies without a second check, so a single
   piece must never be larger than out. The callers here pass short literals or at most 6 bytes at
   a time. */
static void put(const char* s, size_t n) {
  if (used + n > sizeof out) flush();
  memcpy(out + used, s, n);
  used += n;
}

static void puts_(const char* s) { put(s, strlen(s)); }

/* A JSON string: quotes and backslashes escaped, control bytes as \u
 * escapes, code page 437 as UTF-8. */
static void string(const char* s, size_t n) {
  char b[8];
  put("\"", 1);
  for (size_t i = 0; i < n; ++i) {
    /* Without the cast, a signed char would make bytes from 0x80 up negative, and they would be
       taken for control bytes. */
    unsigned char c = (unsigned char)s[i];
    if (c == '"' || c == '\\') {
      b[0] = '\\';
      b[1] = (char)c;
      put(b, 2);
    } else if (c < 0x20 || c == 0x7F) {
      snprintf(b, sizeof b, "\\u%04x", c);
      put(b, 6);
    } else if (c < 0x80) {
      put((const char*)&s[i], 1);
    } else {
      unsigned u = kHigh[c - 128];
      /* Two bytes of UTF-8 hold values below 0x800: byte 0x81 gives 0x00FC, written C3 BC. Larger
         ones take three: byte 0xC4 gives 0x2500, written E2 94 80. */
      if (u < 0x800) {
        b[0] = (char)(0xC0 | (u >> 6));
        b[1] = (char)(0x80 | (u & 0x3F));
        put(b, 2);
      } else {
        b[0] = (char)(0xE0 | (u >> 12));
        b[1] = (char)(0x80 | ((u >> 6) & 0x3F));
        b[2] = (char)(0x80 | (u & 0x3F));
        put(b, 3);
      }
    }
  }
  put("\"", 1);
}

int main(void) {
  /* Each name carries the JSON punctuation before its value, so the order matters: the first opens
     the object, the others start with a comma. Each offset is the sum of the widths before it. */
  static const struct {
    const char* name;
    int at, width;
  } fields[] = {{"    {\"speed\": ", 0, 7},
                {", \"lap_time\": ", 7, 8},
                {", \"driver\": ", 15, 20},
                {", \"detail\": ", 35, 20},
                {", \"spare\": ", 55, 20}};
  FILE* catalogue = fopen("ZEL-HISC.D01", "r");
  if (!catalogue) return 1;
  static char line[4096], path[4096], shown[4096], records[kLargest];
  size_t count = 0;
  puts_("[");
  while (fgets(line, sizeof line, catalogue)) {
    line[strcspn(line, "\r\n")] = '\0';
    char* equals = strchr(line, '=');
    if (!equals || strncmp(line, "C:\\", 3) != 0) continue;
    *equals = '\0';
    /* The line now ends where the first '=' stood, so a dot in the title cannot be mistaken for
       the extension's. */
    char* dot = strrchr(line, '.');
    if (!dot) continue;
    /* "C:\TRACKS\OVAL.TXT": shown as "C:\TRACKS\OVAL.hsc", opened as
     * "TRACKS/OVAL.HSC". */
    size_t stem = (size_t)(dot - line);
    snprintf(shown, sizeof shown, "%.*s.hsc", (int)stem, line);
    /* For the path above stem is 14, so 11 characters are taken after "C:\". The prefix has no
       dot, so stem is at least 3. */
    snprintf(path, sizeof path, "%.*s.HSC", (int)(stem - 3), line + 3);
    for (char* p = path; *p; ++p) {
      if (*p == '\\') *p = '/';
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t got = pread(fd, records, sizeof records, 0);
    close(fd);
    if (got < 0) continue;
    /* The comma goes before each entry but the first. Tables that cannot be opened or read were
       skipped above without raising count, so they leave no stray comma. */
    puts_(count == 0 ? "\n  {\"title\": " : ",\n  {\"title\": ");
    string(equals + 1, strlen(equals + 1));
    puts_(", \"table\": ");
    string(shown, strlen(shown));
    puts_(", \"records\": [");
    /* Division drops an incomplete record at the end: 760 bytes give 10 records. */
    size_t n = (size_t)got / kRecord;
    for (size_t r = 0; r < n; ++r) {
      puts_(r == 0 ? "\n" : ",\n");
      for (size_t f = 0; f < sizeof fields / sizeof fields[0]; ++f) {
        puts_(fields[f].name);
        string(records + r * kRecord + fields[f].at, (size_t)fields[f].width);
      }
      puts_("}");
    }
    puts_(n == 0 ? "]}" : "\n  ]}");
    ++count;
  }
  puts_(count == 0 ? "]\n" : "\n]\n");
  /* put writes out only when the buffer is full, so the rest has to be sent here. */
  flush();
  fclose(catalogue);
  return 0;
}
