// Verification of minisign signatures (Ed25519, legacy and prehashed) with libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace shell::updater {

struct MinisignKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the file
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// The argument is the standard Base64 of the whole public key file text.
Result<MinisignKey> minisign_key_read(std::string_view base64_file);

// The argument is the standard Base64 of the whole .minisig file text.
Result<MinisignSignature> minisign_signature_read(std::string_view base64_file);

Status minisign_verify(const MinisignKey& key, const MinisignSignature& sig, std::span<const uint8_t> data);

// Both texts as configured / served: Base64 of the file texts.
Status minisign_verify(std::string_view pubkey_base64, std::string_view signature_base64,
                       std::span<const uint8_t> data);

}  // namespace shell::updater
