#include "format/output_file.h"

#include <sys/stat.h>

#include "format/console.h"

bool names_same_file(std::FILE* file, const std::string& path) {
  struct stat open_file {};
  struct stat named {};
  if (fstat(fileno(file), &open_file) != 0 || stat(path.c_str(), &named) != 0) return false;
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

namespace {

// Forgets the output once it is closed or removed; the path's memory goes
// with it, so nothing of a run outlives it.
void forget_output(OutputFile& out) {
  out.file = nullptr;
  std::string().swap(out.path);
  out.regular = false;
}

}  // namespace

RunStatus create_output(OutputFile& out, std::FILE* input, const std::string& path) {
  forget_output(out);
  if (names_same_file(input, path)) {
    print_line(kMessageSameFile);
    return finish_run(kExitFailure);
  }
  out.file = std::fopen(path.c_str(), "wb");
  if (out.file == nullptr) {
    // A script must not take a run without output for a success.
    print_line(kMessageOutputCannotCreate);
    return finish_run(kExitFailure);
  }
  out.path = path;
  struct stat created {};
  if (fstat(fileno(out.file), &created) == 0) {
    out.regular = S_ISREG(created.st_mode);
    out.device = created.st_dev;
    out.inode = created.st_ino;
  }
  return kCarryOn;
}

RunStatus write_output(OutputFile& out, const std::uint8_t* bytes, std::size_t size) {
  if (size != 0 && std::fwrite(bytes, 1, size, out.file) != size) return abandon_output(out, kMessageOutputCannotWrite);
  return kCarryOn;
}

RunStatus close_output(OutputFile& out) {
  std::FILE* file = out.file;
  out.file = nullptr;
  // fclose flushes what is still buffered; a full disk may show only here.
  // An earlier flush may have failed and dropped its buffer; fclose alone
  // would then report success.
  const bool failed_before = std::ferror(file) != 0;
  if (std::fclose(file) != 0 || failed_before) return abandon_output(out, kMessageOutputCannotWrite);
  forget_output(out);
  return kCarryOn;
}

RunStatus abandon_output(OutputFile& out, const char* message) {
  print_line(message);
  if (out.file != nullptr) {
    std::fclose(out.file);
    out.file = nullptr;
  }
  struct stat named {};
  if (out.regular && stat(out.path.c_str(), &named) == 0 && named.st_dev == out.device && named.st_ino == out.inode) {
    std::remove(out.path.c_str());
  }
  forget_output(out);
  return finish_run(kExitFailure);
}
