/* The least any linker must do with a program: read each input file once,
 * front to back, then write an output file of the module's size. The link
 * benchmark times it beside the linkers, on the same files in the same
 * rounds, and reports each link as a multiple of it.
 *
 *   floor OUTPUT SIZE INPUT...
 *   floor OUTPUT SIZE @LIST        the inputs named one per line in LIST
 *
 * (A list keeps the command within the system's limit on one argument's
 * length when the benchmark passes it through hyperfine as one string.)
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char buffer[1 << 16];

static int read_input(const char *path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) {
    perror(path);
    return 1;
  }
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
  }
  close(fd);
  if (n < 0) {
    perror(path);
    return 1;
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: floor OUTPUT SIZE INPUT...\n");
    return 2;
  }
  for (int i = 3; i < argc; ++i) {
    if (argv[i][0] != '@') {
      if (read_input(argv[i])) return 1;
      continue;
    }
    FILE *list = fopen(argv[i] + 1, "r");
    if (!list) {
      perror(argv[i] + 1);
      return 1;
    }
    char line[4096];
    while (fgets(line, sizeof line, list)) {
      line[strcspn(line, "\n")] = 0;
      if (line[0] && read_input(line)) return 1;
    }
    fclose(list);
  }
  memset(buffer, 0, sizeof buffer);
  int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    perror(argv[1]);
    return 1;
  }
  for (long left = atol(argv[2]); left > 0;) {
    ssize_t n = write(out, buffer, left < (long)sizeof buffer ? (size_t)left : sizeof buffer);
    if (n <= 0) {
      perror(argv[1]);
      return 1;
    }
    left -= n;
  }
  return close(out) != 0;
}
