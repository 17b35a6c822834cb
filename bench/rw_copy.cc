// The floor for any converter: reads a file in 64 KiB blocks and writes
// each block as it is, as recodex moves its bytes, without converting.
//
//   rw_copy IN OUT
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: rw_copy IN OUT\n");
    return 2;
  }
  const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0) {
    std::perror("rw_copy");
    return 1;
  }
  std::vector<char> block(64 * 1024);
  for (;;) {
    const ssize_t n = read(in, block.data(), block.size());
    if (n < 0) {
      std::perror("rw_copy");
      return 1;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, block.data() + done, n - done);
      if (w < 0) {
        std::perror("rw_copy");
        return 1;
      }
      done += w;
    }
  }
  return close(out) == 0 ? 0 : 1;
}
