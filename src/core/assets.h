// Embedded assets, stored Brotli-compressed and decompressed once, on their first request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace shell {

struct Asset {
  std::string_view key;  // "/index.html"
  std::string_view mime_type;
  std::span<const uint8_t> brotli;
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const Asset> assets) : assets_(assets) {}

  const Asset* find_exact(std::string_view key) const;

  // Resolves a request path: the path itself, then with ".html", then
  // path + "/index.html", and finally "index.html", so that every local path
  // ends on a page.
  const Asset* resolve(std::string_view path) const;

  std::span<const Asset> all() const { return assets_; }

  // The asset's bytes, decompressed on the first call and kept as long as the
  // table; any thread. A damaged asset gives its error every time.
  Result<std::span<const uint8_t>> contents(const Asset& asset) const;

 private:
  struct Cache {
    std::mutex mutex;
    std::map<const Asset*, std::vector<uint8_t>> bytes;  // nodes stay put
  };
  std::span<const Asset> assets_;
  std::shared_ptr<Cache> cache_ = std::make_shared<Cache>();
};

Result<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> data);

}  // namespace shell
