// The floor for a batch that replaces each file atomically, as recodex
// does in place, without converting: each file read whole (small files),
// written to an unnamed temporary file in its folder, then, for a round of
// up to 256 files, one sync of the file system, and each linked under a
// name of its own and renamed over its file. Two threads take every other
// file; a last sync. No metadata is copied and nothing is checked: what
// is left is the file system's own work for a replaced file, freed inside
// its rename (a batch of recodex frees it on threads of its own).
//
//   replace_floor LIST      (LIST: one path a line)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct Waiting {
  int folder;
  int temp;
  std::string name;
};

void Replace(const std::vector<std::string>& paths, std::size_t first) {
  constexpr std::size_t kRound = 256;
  std::vector<char> buffer(1 << 16);
  std::vector<Waiting> round;
  const auto finish = [&] {
    if (round.empty()) return;
    if (syncfs(round.front().temp) != 0) std::perror("syncfs");
    for (std::size_t k = 0; k < round.size(); ++k) {
      const Waiting& w = round[k];
      const std::string temp = w.name + "." + std::to_string(k) + ".~tm";
      if (linkat(w.temp, "", w.folder, temp.c_str(), AT_EMPTY_PATH) != 0 ||
          renameat(w.folder, temp.c_str(), w.folder, w.name.c_str()) != 0) {
        std::perror(w.name.c_str());
      }
      close(w.temp);
      close(w.folder);
    }
    round.clear();
  };
  for (std::size_t k = first; k < paths.size(); k += 2) {
    const std::string& path = paths[k];
    const std::size_t slash = path.rfind('/');
    const std::string folder_name =
        slash == std::string::npos ? "." : path.substr(0, slash);
    Waiting w{open(folder_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), -1,
              path.substr(slash + 1)};
    const int in = openat(w.folder, w.name.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t size = read(in, buffer.data(), buffer.size());
    close(in);
    w.temp = openat(w.folder, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0644);
    if (w.folder < 0 || in < 0 || size < 0 || w.temp < 0 ||
        write(w.temp, buffer.data(), static_cast<std::size_t>(size)) != size) {
      std::perror(path.c_str());
      return;
    }
    round.push_back(std::move(w));
    if (round.size() == kRound) finish();
  }
  finish();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: replace_floor LIST\n", stderr);
    return 2;
  }
  std::ifstream list(argv[1]);
  std::vector<std::string> paths;
  for (std::string line; std::getline(list, line);) paths.push_back(line);
  std::thread other(Replace, std::cref(paths), 1);
  Replace(paths, 0);
  other.join();
  sync();
  return 0;
}
