/* The floor of reading a folder's track files: each opened, read once and
 * closed, in the order the folder lists them. Usage: plain_read DIR */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  static char list[64 * 1024], data[64 * 1024];
  int dir = open(argc > 1 ? argv[1] : ".", O_RDONLY | O_DIRECTORY);
  if (dir < 0) return 1;
  long n;
  while ((n = getdents64(dir, list, sizeof list)) > 0) {
    for (long at = 0; at < n;) {
      struct dirent64* e = (struct dirent64*)(list + at);
      at += e->d_reclen;
      if (e->d_type != DT_REG) continue;
      int fd = openat(dir, e->d_name, O_RDONLY);
      if (fd < 0) continue;
      if (read(fd, data, sizeof data) < 0) return 1;
      close(fd);
    }
  }
  return 0;
}
