#include "core/utf8.h"

namespace shell {

Utf8Unit utf8_decode_at(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t code_point = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0xFFFD, 1, false};
  }
  std::size_t k = 1;
  for (; k < length && i + k < text.size(); ++k) {
    const auto byte = static_cast<unsigned char>(text[i + k]);
    if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF)) break;
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  if (k != length) return {0xFFFD, k, false};
  return {code_point, length, true};
}

std::string utf8_make_valid(std::string_view text, Utf8Repair how) {
  std::string out;
  std::size_t kept = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte != 0 && byte < 0x80) {
      ++i;
      continue;
    }
    const Utf8Unit unit = utf8_decode_at(text, i);
    if (unit.valid && (unit.code_point != 0 || !how.nul)) {
      i += unit.length;
      continue;
    }
    if (out.empty()) out.reserve(text.size() + 2);
    out.append(text.substr(kept, i - kept));
    out += "\xEF\xBF\xBD";
    i += how.each_byte ? 1 : unit.length;
    kept = i;
  }
  if (kept == 0) return std::string(text);
  out.append(text.substr(kept));
  return out;
}

}  // namespace shell
