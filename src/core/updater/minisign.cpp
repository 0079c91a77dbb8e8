/*
 * Reads minisign public keys and signature files, each given as Base64 of the whole file text, and
 * verifies data against them with libsodium's Ed25519. A file is first decoded with whitespace
 * tolerated and split into lines. Each Base64 line inside is then decoded strictly to an exact
 * byte count. minisign_verify checks the key id, then the signature over the data or over its
 * BLAKE2b hash, then the global signature over the signature bytes and the trusted comment. The
 * string overload chains both readers and the verifier.
 */
#include "core/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace shell::updater {

namespace {

constexpr std::string_view UNTRUSTED = "untrusted comment:";
constexpr std::string_view TRUSTED = "trusted comment: ";

bool sodium_ready() {
  // A function-local static runs sodium_init once, with thread-safe initialisation, and caches the
  // outcome for every later call.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Whitespace is tolerated only in the outer wrapping, where configuration files
// and JSON writers may have folded or terminated the text.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text, const char* ignore) {
  // Every 4 Base64 characters decode to at most 3 bytes, plus 3 spare, so 56 characters get room
  // for 45.
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  const char* end = nullptr;
  // Decoding must consume the whole input: if sodium stops early, end falls short of the text's
  // end and the result is refused.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), ignore, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  // Shrinks to the decoded length; a 56-character key line decodes to 42 bytes.
  out.resize(len);
  return out;
}

// Lines without their terminator; a final line break does not add an empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // CRLF endings are accepted by trimming one trailing carriage return from each line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

Result<std::string> outer_text(std::string_view base64_file, std::string_view what) {
  if (base64_file.empty()) return make_error(std::string(what) + " is empty");
  auto bytes = base64_decode(base64_file, " \t\r\n");
  if (!bytes) return make_error(std::string(what) + " is not valid Base64");
  return std::string(bytes->begin(), bytes->end());
}

Result<std::vector<uint8_t>> line_bytes(std::string_view line, size_t expected, std::string_view what) {
  // The null ignore set means inner lines must be pure Base64, with no embedded whitespace.
  auto bytes = base64_decode(line, nullptr);
  if (!bytes) return make_error(std::string(what) + " is not valid Base64");
  if (bytes->size() != expected)
    return make_error(std::string(what) + " has " + std::to_string(bytes->size()) + " bytes, expected " +
                      std::to_string(expected));
  return std::move(*bytes);
}

}  // namespace

Result<MinisignKey> minisign_key_read(std::string_view base64_file) {
  auto text = outer_text(base64_file, "public key");
  if (!text) return text.error();
  auto lines = split_lines(*text);
  // Exactly two lines: a blank line anywhere, except a single final line break, makes three and is
  // refused.
  if (lines.size() != 2 || !lines[0].starts_with(UNTRUSTED))
    return make_error("public key is not a minisign public key file (expected an untrusted comment and a key line)");
  // The 42 bytes are 2 algorithm bytes, an 8-byte key id and the 32-byte Ed25519 public key.
  auto bytes = line_bytes(lines[1], 42, "public key line");
  if (!bytes) return bytes.error();
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return make_error("public key algorithm is not Ed25519");
  MinisignKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

Result<MinisignSignature> minisign_signature_read(std::string_view base64_file) {
  auto text = outer_text(base64_file, "signature");
  if (!text) return text.error();
  auto lines = split_lines(*text);
  if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED) || !lines[2].starts_with(TRUSTED))
    return make_error(
        "signature is not a minisign signature file (expected an untrusted comment, a signature line, a trusted "
        "comment and a global signature line)");
  // The 74 bytes are 2 algorithm bytes, an 8-byte key id and the 64-byte Ed25519 signature.
  auto sig = line_bytes(lines[1], 74, "signature line");
  if (!sig) return sig.error();
  auto global = line_bytes(lines[3], 64, "global signature line");
  if (!global) return global.error();
  MinisignSignature out;
  // "ED" marks a signature over the BLAKE2b hash of the data; "Ed" marks one over the data itself.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D')
    out.prehashed = true;
  else if (!((*sig)[0] == 'E' && (*sig)[1] == 'd'))
    return make_error("signature algorithm is neither Ed nor ED");
  std::copy_n(sig->begin() + 2, 8, out.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, out.signature.begin());
  // The comment text after the prefix, which is exactly what the global signature covers.
  out.trusted_comment = std::string(lines[2].substr(TRUSTED.size()));
  std::copy_n(global->begin(), 64, out.global_signature.begin());
  return out;
}

Status minisign_verify(const MinisignKey& key, const MinisignSignature& sig, std::span<const uint8_t> data) {
  if (!sodium_ready()) return make_error("libsodium could not be initialised");
  // A key id mismatch fails before any cryptographic check runs.
  if (key.key_id != sig.key_id) return make_error("signature was made with another key (key id mismatch)");
  int rc;
  if (sig.prehashed) {
    // An unkeyed 64-byte BLAKE2b digest, the message that a prehashed signature signs.
    std::array<uint8_t, crypto_generichash_BYTES_MAX> hash{};
    static_assert(crypto_generichash_BYTES_MAX == 64);
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(), key.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (rc != 0) return make_error("signature does not match the file");
  // The global signature covers the 64 signature bytes followed by the trusted comment, which ties
  // the comment to this signature.
  std::vector<uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return make_error("global signature does not match the trusted comment");
  return {};
}

// Convenience path: a parse error in either file is returned before any verification.
Status minisign_verify(std::string_view pubkey_base64, std::string_view signature_base64,
                       std::span<const uint8_t> data) {
  auto key = minisign_key_read(pubkey_base64);
  if (!key) return key.error();
  auto sig = minisign_signature_read(signature_base64);
  if (!sig) return sig.error();
  return minisign_verify(*key, *sig, data);
}

}  // namespace shell::updater
