// Minisign public key and signature texts (Base64 of the file, as configured
// and as served): any text is read without a crash; what is read is written
// back as a file that reads as the same key or signature; verifying with what
// was read never crashes and never accepts a signature made for other data.
#include <fuzzer/FuzzedDataProvider.h>
#include <sodium.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/updater/minisign.h"
#include "support/check.h"

namespace su = shell::updater;

namespace {

std::string base64(const void* bytes, size_t n) {
  std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(bytes), n,
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string base64(const std::string& s) { return base64(s.data(), s.size()); }

template <class... Parts>
std::string joined(const Parts&... parts) {
  std::string out;
  (out.append(reinterpret_cast<const char*>(parts.data()), parts.size()), ...);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = sodium_init() >= 0;
  if (!ready) return 0;
  FuzzedDataProvider in(data, size);
  const bool wrap = in.ConsumeBool();
  const std::string a = in.ConsumeRandomLengthString(600);
  const std::string b = in.ConsumeRemainingBytesAsString();
  // Either the texts as they come or the texts of files wrapped in Base64, so
  // that the line rules past the outer decoding are reached too.
  const std::string key_text = wrap ? base64(a) : a;
  const std::string sig_text = wrap ? base64(b) : b;

  auto key = su::minisign_key_read(key_text);
  auto sig = su::minisign_signature_read(sig_text);
  if (key) {
    const std::string line = base64(joined(std::string("Ed"), key->key_id, key->key));
    const std::string file = base64("untrusted comment: minisign public key\n" + line + "\n");
    auto again = su::minisign_key_read(file);
    FUZZ_CHECK(again && again->key_id == key->key_id && again->key == key->key, fuzz::print_bytes("key", key_text));
  }
  if (sig) {
    const std::string line = base64(joined(std::string(sig->prehashed ? "ED" : "Ed"), sig->key_id, sig->signature));
    // A line's CR before its LF is taken for a CRLF ending: a comment that ends in CR is written with one.
    const char* comment_end = sig->trusted_comment.ends_with('\r') ? "\r\n" : "\n";
    const std::string file =
        base64("untrusted comment: signature\n" + line + "\ntrusted comment: " + sig->trusted_comment + comment_end +
               base64(sig->global_signature.data(), sig->global_signature.size()) + "\n");
    auto again = su::minisign_signature_read(file);
    FUZZ_CHECK(again && again->prehashed == sig->prehashed && again->key_id == sig->key_id &&
                   again->signature == sig->signature && again->trusted_comment == sig->trusted_comment &&
                   again->global_signature == sig->global_signature,
               fuzz::print_bytes("signature", sig_text));
  }
  if (key && sig) {
    // The fuzzer cannot forge Ed25519: whatever it made does not verify.
    const std::vector<uint8_t> payload(a.begin(), a.end());
    FUZZ_CHECK(!su::minisign_verify(*key, *sig, payload), fuzz::print_bytes("key", key_text),
               fuzz::print_bytes("signature", sig_text));
  }
  return 0;
}
