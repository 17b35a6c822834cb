// The floor for any converter: reads a file in 64 KiB blocks and writes
// each block as it is, as recodex moves its bytes, without converting;
// with `sync`, it puts the output on the disk before closing it, as
// recodex does with every file it writes.
//
//   rw_copy IN OUT [sync]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  const bool sync = argc == 4 && std::string_view(argv[3]) == "sync";
  if (argc != 3 && !sync) {
    std::fprintf(stderr, "usage: rw_copy IN OUT [sync]\n");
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
  if (sync && fsync(out) != 0) {
    std::perror("rw_copy");
    return 1;
  }
  return close(out) == 0 ? 0 : 1;
}
