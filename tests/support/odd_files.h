// Helpers of the tests that put odd files where the program expects its own.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

namespace test_support {

// A step that blocks (on a FIFO, say) would hang the test program for good: past a
// limit it ends instead, naming the case. The steps take milliseconds; the limit
// leaves room for a machine that is busy many times over.
class Deadline {
 public:
  explicit Deadline(const char* what) {
    current_ = what;
    std::signal(SIGALRM, on_alarm);
    alarm(30);
  }
  ~Deadline() { alarm(0); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  static void on_alarm(int) {
    const char prefix[] = "hung on: ";
    (void)!write(2, prefix, sizeof prefix - 1);
    (void)!write(2, current_, std::strlen(current_));
    (void)!write(2, "\n", 1);
    _exit(1);
  }
  static inline const char* current_ = "";
};

// A regular file itself, not a link to one.
inline bool is_regular(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace test_support
