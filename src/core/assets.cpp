/*
 * Looks up embedded assets by request path and hands out their decompressed bytes. resolve
 * normalises the path and tries its fallbacks through find_exact, a linear scan. contents
 * decompresses an asset with brotli_decompress on its first request and caches the bytes under the
 * table's mutex, keyed by the asset's address.
 */
#include "core/assets.h"

#include <brotli/decode.h>

#include <memory>

namespace shell {

namespace {
std::string normalise_key(std::string_view path) {
  std::string key(path);
  // A path without a leading slash gets one, so "app.js" and "/app.js" find the same asset.
  if (key.empty() || key[0] != '/') key.insert(key.begin(), '/');
  return key;
}
}  // namespace

const Asset* AssetTable::find_exact(std::string_view key) const {
  for (const Asset& a : assets_)
    if (a.key == key) return &a;
  return nullptr;
}

const Asset* AssetTable::resolve(std::string_view path) const {
  std::string key = normalise_key(path);
  if (const Asset* a = find_exact(key)) return a;
  if (const Asset* a = find_exact(key + ".html")) return a;
  std::string dir = key;
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  if (const Asset* a = find_exact(dir + "/index.html")) return a;
  return find_exact("/index.html");
}

Result<std::span<const uint8_t>> AssetTable::contents(const Asset& asset) const {
  std::lock_guard lock(cache_->mutex);
  // The cache is keyed by the Asset's address, not by its key text.
  auto it = cache_->bytes.find(&asset);
  if (it == cache_->bytes.end()) {
    auto bytes = brotli_decompress(asset.brotli);
    // A failure is not cached, so a damaged asset is decompressed again, and fails again, on every
    // call.
    if (!bytes) return bytes.error();
    it = cache_->bytes.emplace(&asset, std::move(bytes).value()).first;
  }
  // The span outlives the lock because map nodes never move and no entry is erased.
  return std::span<const uint8_t>(it->second);
}

Result<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> data) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return make_error("brotli: out of memory");
  std::vector<uint8_t> out;
  size_t avail_in = data.size();
  const uint8_t* next_in = data.data();
  uint8_t buffer[16384];
  for (;;) {
    size_t avail_out = sizeof buffer;
    uint8_t* next_out = buffer;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), buffer, next_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return out;
    // The buffer was full: loop again to drain more output from the same input.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // All input was used, but the stream did not reach its end.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return make_error("brotli: truncated asset");
    return make_error(std::string("brotli: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

}  // namespace shell
