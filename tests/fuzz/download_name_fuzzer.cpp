// The name a download is saved under, taken from its URL: whatever the URL,
// it is one usable file name in the Downloads folder (not empty, not "." or
// "..", no '/', no NUL or other control bytes, valid UTF-8), and the free name
// chosen beside existing files stays in the folder and keeps the extension.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <set>
#include <string>

#include "core/url/url.h"
#include "rules/downloads_rules.h"
#include "support/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const unsigned taken = in.ConsumeIntegralInRange(0u, 3u);
  const std::string url = in.ConsumeRemainingBytesAsString();
  const std::string name = sorvanta_lib::download_file_name(url);

  FUZZ_CHECK(!name.empty() && name != "." && name != "..", fuzz::print_bytes("url", url),
             fuzz::print_bytes("name", name));
  FUZZ_CHECK(name.find('/') == std::string::npos, fuzz::print_bytes("url", url), fuzz::print_bytes("name", name));
  for (unsigned char c : name)
    FUZZ_CHECK(c >= 0x20 && c != 0x7f, fuzz::print_bytes("url", url), fuzz::print_bytes("name", name));
  FUZZ_CHECK(shell::url::utf8_decode_lossy(name) == name, fuzz::print_bytes("url", url),
             fuzz::print_bytes("name", name));

  // The name and its first `taken` numbered variants exist already.
  const std::string folder = "/home/u/Downloads";
  std::set<std::string> existing;
  auto first = sorvanta_lib::free_destination(folder, name, [](const std::string&) { return false; });
  FUZZ_CHECK(first.ok(), fuzz::print_bytes("name", name));
  std::string next = first.value();
  // A name too long for the file system is cut; one that fits is taken as it is.
  FUZZ_CHECK(name.size() > sorvanta_lib::MAX_NAME_BYTES || next == folder + "/" + name,
             fuzz::print_bytes("name", name));
  for (unsigned i = 0; i < taken; ++i) {
    existing.insert(next);
    auto chosen =
        sorvanta_lib::free_destination(folder, name, [&](const std::string& p) { return existing.count(p) > 0; });
    FUZZ_CHECK(chosen.ok(), fuzz::print_bytes("name", name));
    next = chosen.value();
    FUZZ_CHECK(!existing.count(next), fuzz::print_bytes("name", name), fuzz::print_bytes("chosen", next));
  }
  FUZZ_CHECK(next.rfind(folder + "/", 0) == 0 && next.find('/', folder.size() + 1) == std::string::npos,
             fuzz::print_bytes("name", name), fuzz::print_bytes("chosen", next));
  FUZZ_CHECK(next.size() - folder.size() - 1 <= sorvanta_lib::MAX_NAME_BYTES, fuzz::print_bytes("chosen", next));
  FUZZ_CHECK(shell::url::utf8_decode_lossy(next) == next, fuzz::print_bytes("chosen", next));
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && name.size() - dot < sorvanta_lib::MAX_NAME_BYTES / 2) {
    const std::string ext = name.substr(dot);
    FUZZ_CHECK(next.size() >= ext.size() && next.compare(next.size() - ext.size(), ext.size(), ext) == 0,
               fuzz::print_bytes("name", name), fuzz::print_bytes("chosen", next));
  }
  return 0;
}
