/* The kernel's floor of a walk on threads: the tree's folders known first,
 * then THREADS threads (8 by default) that each take the next folder's path
 * from an atomic index and only open it, read it with getdents64 until empty
 * and close it. Nothing is sorted, judged or written.
 * Usage: parallel_floor [THREADS [FOLDERS]]  (in the tree's top folder)
 * FOLDERS is a file of the folders' paths, one a line (made by
 * `parallel_floor 0 > FOLDERS`, which only finds and prints them); without
 * it they are found first, and the milliseconds from the first thread's
 * start to the last one's join go to stderr; with it, nothing is printed,
 * so that the process is timed from outside (reading the list included). */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static char** paths;
static size_t count, capacity;
static atomic_size_t next_folder;

static void add(const char* path) {
  if (count == capacity) {
    capacity = capacity ? 2 * capacity : 1024;
    paths = realloc(paths, capacity * sizeof *paths);
    if (!paths) exit(1);
  }
  paths[count++] = strdup(path);
}

/* Every folder below path, the top one included, depth first. */
static void find(const char* path) {
  add(path);
  DIR* dir = opendir(path);
  if (!dir) return;
  struct dirent* e;
  char sub[8192];
  while ((e = readdir(dir)) != NULL) {
    if (e->d_type != DT_DIR || strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
      continue;
    snprintf(sub, sizeof sub, "%s/%s", path, e->d_name);
    find(sub);
  }
  closedir(dir);
}

static void* reader(void* unused) {
  (void)unused;
  char buf[32 * 1024];
  for (;;) {
    size_t i = atomic_fetch_add(&next_folder, 1);
    if (i >= count) return NULL;
    int fd = openat(AT_FDCWD, paths[i], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    while (getdents64(fd, buf, sizeof buf) > 0) {
    }
    close(fd);
  }
}

static void load(const char* file) {
  FILE* in = fopen(file, "r");
  if (!in) exit(1);
  char line[8192];
  while (fgets(line, sizeof line, in)) {
    line[strcspn(line, "\n")] = '\0';
    add(line);
  }
  fclose(in);
}

int main(int argc, char** argv) {
  int threads = argc > 1 ? atoi(argv[1]) : 8;
  if (threads < 0 || threads > 256) return 2;
  if (argc > 2) {
    load(argv[2]);
  } else {
    find(".");
  }
  if (threads == 0) {
    for (size_t i = 0; i < count; ++i) puts(paths[i]);
    return 0;
  }
  pthread_t ids[256];
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (int t = 0; t < threads; ++t) pthread_create(&ids[t], NULL, reader, NULL);
  for (int t = 0; t < threads; ++t) pthread_join(ids[t], NULL);
  clock_gettime(CLOCK_MONOTONIC, &end);
  if (argc <= 2)
    fprintf(stderr, "%zu folders, %d threads: %.2f ms\n", count, threads,
            (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6);
  return 0;
}
