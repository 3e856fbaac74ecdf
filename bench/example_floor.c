/* The floor of a run on a simulation directory: the same files opened, read
 * and written, each the plainest way, nothing checked. The directory is
 * locked; results.txt read; the tree walked (each folder opened, read with
 * getdents64 until empty, closed) and its ".txt" paths written to the
 * listing, which is read back and removed; each path in a TRACKS folder
 * opened, read once and closed; the catalogue written and read back; the
 * race's table (argv[1], "TRACKS/COTE.HSC" by default) read whole, a record
 * added and three moved down, written whole beside it, flushed and renamed
 * over it, the folder flushed (two fsyncs, as the tool makes its own); the
 * screen written in one write.
 * Build it static: cc -static -O2 -o example_floor example_floor.c */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

static char listing[256 * 1024];
static size_t listed;

/* Appends the ".txt" files below the folder open on fd, path rel. */
static void Walk(int fd, const char* rel) {
  char entries[32 * 1024];
  long n;
  while ((n = getdents64(fd, entries, sizeof entries)) > 0) {
    for (long at = 0; at < n;) {
      struct dirent64* e = (struct dirent64*)(entries + at);
      at += e->d_reclen;
      if (e->d_name[0] == '.') continue;
      size_t length = strlen(e->d_name);
      if (e->d_type == DT_DIR) {
        char sub[4096];
        int child = openat(fd, e->d_name, O_RDONLY | O_DIRECTORY);
        if (child < 0) continue;
        snprintf(sub, sizeof sub, "%s%s\\", rel, e->d_name);
        Walk(child, sub);
        close(child);
      } else if (length > 4 && strcasecmp(e->d_name + length - 4, ".txt") == 0 &&
                 listed + strlen(rel) + length + 8 < sizeof listing) {
        listed += (size_t)sprintf(listing + listed, "C:\\%s%s\r\n", rel, e->d_name);
      }
    }
  }
}

int main(int argc, char** argv) {
  static char data[64 * 1024], catalogue[64 * 1024], table[4096];
  const char* table_name = argc > 1 ? argv[1] : "TRACKS/COTE.HSC";
  int root = open(".", O_RDONLY | O_DIRECTORY);
  if (root < 0 || flock(root, LOCK_EX) != 0) return 1;

  int fd = openat(root, "results.txt", O_RDONLY);
  if (fd < 0 || read(fd, data, sizeof data) < 0) return 1;
  close(fd);

  int walk = openat(root, ".", O_RDONLY | O_DIRECTORY);
  Walk(walk, "");
  close(walk);
  fd = openat(root, "TEMPTRAK.DAT", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0 || write(fd, listing, listed) != (ssize_t)listed) return 1;
  close(fd);
  fd = openat(root, "TEMPTRAK.DAT", O_RDONLY);
  ssize_t got = read(fd, listing, sizeof listing);
  close(fd);
  unlinkat(root, "TEMPTRAK.DAT", 0);

  size_t written = 0;
  for (char *line = listing, *end; got > 0 && line < listing + got; line = end + 2) {
    end = memchr(line, '\r', (size_t)(listing + got - line));
    if (end == NULL) break;
    *end = '\0';
    if (strcasestr(line, "\\TRACKS\\") == NULL) continue;
    char path[4096];
    size_t n = 0;
    for (const char* p = line + 3; *p && n + 1 < sizeof path; ++p) path[n++] = *p == '\\' ? '/' : *p;
    path[n] = '\0';
    fd = openat(root, path, O_RDONLY);
    if (fd < 0) continue;
    if (read(fd, data, sizeof data) > 0 && written + (size_t)(end - line) + 16 < sizeof catalogue)
      written += (size_t)snprintf(catalogue + written, sizeof catalogue - written, "%s=Title\r\n", line);
    close(fd);
  }
  fd = openat(root, "ZEL-HISC.D01", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0 || write(fd, catalogue, written) != (ssize_t)written) return 1;
  close(fd);
  fd = openat(root, "ZEL-HISC.D01", O_RDONLY);
  if (fd < 0 || read(fd, catalogue, sizeof catalogue) < 0) return 1;
  close(fd);

  /* The table as the tool keeps it at a power cut: written whole beside
   * itself, flushed, put in its place by a rename, the folder flushed. */
  fd = openat(root, table_name, O_RDONLY);
  if (fd < 0) return 1;
  ssize_t length = pread(fd, table, sizeof table - 75, 0);
  close(fd);
  if (length < 300) return 1;
  memmove(table + length - 225, table + length - 300, 300);
  char folder[4096], aside[4096];
  snprintf(folder, sizeof folder, "%s", table_name);
  char* slash = strrchr(folder, '/');
  const char* base = slash ? slash + 1 : table_name;
  if (slash) *slash = '\0'; else strcpy(folder, ".");
  snprintf(aside, sizeof aside, "%.*s$", (int)strlen(base) - 1, base);
  int dir = openat(root, folder, O_RDONLY | O_DIRECTORY);
  fd = dir < 0 ? -1 : openat(dir, aside, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0 || write(fd, table, (size_t)length + 75) != length + 75 || fsync(fd) != 0) return 1;
  close(fd);
  if (renameat(dir, aside, dir, base) != 0 || fsync(dir) != 0) return 1;
  close(dir);
  flock(root, LOCK_UN);
  close(root);

  if (write(STDOUT_FILENO, table, 1119) < 0) return 1;
  return 0;
}
