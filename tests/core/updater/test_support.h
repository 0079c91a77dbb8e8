// Helpers for the updater tests: temporary folders, files, processes, Base64.
#pragma once

#include <sodium.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

inline std::string temp_dir(const std::string& tag) {
  // mkdtemp fills in the trailing XXXXXX in place and creates the folder with mode 0700.
  std::string pattern = (std::filesystem::temp_directory_path() / ("sorvanta-" + tag + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Reads the whole file in binary mode, so newlines and NUL bytes come through unchanged.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // The stream state is checked after the write, so failures to open and failures to write both
  // throw.
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

inline std::string base64(const std::string& bin) {
  // The encoded length that libsodium reports includes a terminating NUL, which is cut off below.
  std::string out(sodium_base64_encoded_len(bin.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bin.data()), bin.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

inline std::string unbase64(const std::string& text) {
  // The decoded output is always shorter than the text, so a buffer of text.size() is enough; it
  // is trimmed to the real length afterwards.
  std::string out(text.size(), '\0');
  size_t len = 0;
  // With no characters set to be ignored, any byte outside the standard alphabet makes this throw,
  // newlines included.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    throw std::runtime_error("bad base64 in test data");
  out.resize(len);
  return out;
}

// Runs a shell command line; returns its exit status (-1 when it did not exit normally).
inline int run(const std::string& command) {
  int rc = std::system(command.c_str());
  // std::system returns a wait status, so the exit code has to be extracted from it.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Wraps the text in single quotes for the shell. Each embedded quote becomes '\'' (close, escaped
// quote, reopen), so a'b becomes 'a'\''b'.
inline std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out + "'";
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each '\n', and a final newline does not add an empty last line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  // Every line, the last included, ends with '\n', so join_lines(lines_of(t)) gives back t
  // whenever t ends with a newline.
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace test_support
