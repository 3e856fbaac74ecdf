/* The floor of a walk: every folder opened, read with getdents64 until
 * empty and closed, no sort, no identity check; the names of files ending
 * in ".txt" (any case) written out. Usage: plain_walk > listing */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

static char buf[32 * 1024];

static void walk(int parent, const char* name, char* path, size_t length) {
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  for (;;) {
    long n = getdents64(fd, buf, sizeof buf);
    if (n <= 0) break;
    /* The subdirectories of this block, walked after it is used up. */
    char subs[32 * 1024];
    size_t used = 0;
    for (long at = 0; at < n;) {
      struct dirent64* e = (struct dirent64*)(buf + at);
      at += e->d_reclen;
      if (e->d_name[0] == '.') continue;
      size_t l = strlen(e->d_name);
      if (e->d_type == DT_DIR) {
        memcpy(subs + used, e->d_name, l + 1);
        used += l + 1;
      } else if (l > 4 && strcasecmp(e->d_name + l - 4, ".txt") == 0) {
        fwrite(path, 1, length, stdout);
        fputs(e->d_name, stdout);
        fputc('\n', stdout);
      }
    }
    for (size_t at = 0; at < used;) {
      const char* sub = subs + at;
      size_t l = strlen(sub);
      memcpy(path + length, sub, l);
      path[length + l] = '/';
      walk(fd, sub, path, length + l + 1);
      at += l + 1;
    }
  }
  close(fd);
}

int main(void) {
  static char path[8192];
  walk(AT_FDCWD, ".", path, 0);
  return 0;
}
