/*
 * Writes messages to standard error with raw write calls, looping until every byte is out, and
 * aborts the process for fatal errors.
 */
#include "core/result.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace shell {

namespace {
void write_all(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    // A failed or zero-byte write drops the rest of the text without retrying.
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}
}  // namespace

void fatal(std::string_view message) {
  std::string line(message);
  line.push_back('\n');
  write_all(line);
  std::abort();
}

void stderr_print(std::string_view line) {
  std::string text(line);
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  write_all(text);
}

}  // namespace shell
