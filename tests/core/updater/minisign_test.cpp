// Signatures made by the real minisign tool, verified by our reader.
#include "core/updater/minisign.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

using namespace test_support;
using shell::updater::minisign_key_read;
using shell::updater::minisign_signature_read;
using shell::updater::minisign_verify;

namespace {

// Built once by keys() and shared by every test in this file.
struct Keys {
  std::string dir;
  std::string pub_a, pub_b;  // Base64 of the .pub file texts
  std::string data;
  std::string sig_prehashed, sig_legacy, sig_b;  // Base64 of the .minisig file texts
};

// Runs the real minisign tool once, on first use. It makes key pairs a and b, writes the data
// file, and signs it three ways. Any tool failure throws, which fails the test that first called
// keys().
const Keys& keys() {
  static const Keys k = [] {
    // The Base64 helpers in test_support call libsodium, so sodium_init has to succeed before any
    // of them run.
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    Keys k;
    k.dir = temp_dir("minisign");
    const std::string d = quote(k.dir);
    for (const char* name : {"a", "b"}) {
      // -W creates keys without a password, so the later -S calls never prompt.
      std::string cmd = "minisign -G -W -p " + d + "/" + name + ".pub -s " + d + "/" + name + ".key >/dev/null 2>&1";
      if (run(cmd) != 0) throw std::runtime_error("minisign -G failed");
    }
    k.data = "#!/bin/sh\necho new release\n";
    // Appends 4096 bytes of value i*31 mod 251 (for example, i=9 gives 28), so the data holds
    // non-text bytes as well as text.
    for (int i = 0; i < 4096; ++i) k.data += static_cast<char>(i * 31 % 251);
    write_file(k.dir + "/file", k.data);
    // -t sets the trusted comment that ValidSignaturesVerify later expects. Reading stdin from
    // /dev/null means a password prompt could never hang the test.
    auto sign = [&](const std::string& key, const std::string& out, const std::string& flags) {
      std::string cmd = "minisign -S " + flags + " -s " + d + "/" + key + ".key -m " + d + "/file -x " + d + "/" + out +
                        " -t 'release 1.3.0' </dev/null >/dev/null 2>&1";
      if (run(cmd) != 0) throw std::runtime_error("minisign -S failed: " + cmd);
      // Returns Base64 of the .minisig text, the form minisign_verify takes.
      return base64(read_file(k.dir + "/" + out));
    };
    // No flag gives a prehashed ("ED") signature, -l gives a legacy ("Ed") one, and key b's
    // signature feeds the key-id mismatch checks.
    k.sig_prehashed = sign("a", "pre.minisig", "");
    k.sig_legacy = sign("a", "legacy.minisig", "-l");
    k.sig_b = sign("b", "b.minisig", "");
    k.pub_a = base64(read_file(k.dir + "/a.pub"));
    k.pub_b = base64(read_file(k.dir + "/b.pub"));
    return k;
  }();
  return k;
}

// Each call returns a fresh copy, so tests can flip bytes without touching the shared data.
std::vector<uint8_t> data() { return bytes_of(keys().data); }

// Rewrites one line of a Base64-wrapped file text, its inner line decoded to bytes.
std::string edit_line(const std::string& b64_file, size_t line, const std::function<void(std::string&)>& edit,
                      bool inner_base64 = true) {
  // Line numbers count from 0 in the decoded file text. lines.at throws if that line does not
  // exist.
  auto lines = lines_of(unbase64(b64_file));
  if (inner_base64) {
    std::string bin = unbase64(lines.at(line));
    edit(bin);
    lines.at(line) = base64(bin);
  } else {
    // Without inner_base64 the raw line is edited, which is how comment lines change and how
    // characters outside Base64 get into a key or signature line.
    edit(lines.at(line));
  }
  // join_lines ends every line with a newline, so lines that were not edited come back unchanged.
  return base64(join_lines(lines));
}

void expect_rejected(const std::string& pub, const std::string& sig, const std::vector<uint8_t>& bytes,
                     const std::string& fragment) {
  auto s = minisign_verify(pub, sig, bytes);
  ASSERT_FALSE(s.ok()) << "accepted; expected: " << fragment;
  EXPECT_NE(s.error().text.find(fragment), std::string::npos) << s.error().text;
}

}  // namespace

TEST(Minisign, ToolMakesBothSignatureModes) {
  // Byte 0-1 of the decoded signature line is the algorithm tag: "ED" for prehashed, "Ed" for
  // legacy.
  EXPECT_EQ(unbase64(lines_of(unbase64(keys().sig_prehashed)).at(1)).substr(0, 2), "ED");
  EXPECT_EQ(unbase64(lines_of(unbase64(keys().sig_legacy)).at(1)).substr(0, 2), "Ed");
  // The tool itself agrees the files verify.
  const std::string d = quote(keys().dir);
  // -V verifies and -q silences output, so exit status 0 is the tool's own approval.
  EXPECT_EQ(run("minisign -V -q -p " + d + "/a.pub -m " + d + "/file -x " + d + "/pre.minisig"), 0);
  EXPECT_EQ(run("minisign -V -q -p " + d + "/a.pub -m " + d + "/file -x " + d + "/legacy.minisig"), 0);
}

TEST(Minisign, ValidSignaturesVerify) {
  EXPECT_TRUE(minisign_verify(keys().pub_a, keys().sig_prehashed, data()).ok());
  EXPECT_TRUE(minisign_verify(keys().pub_a, keys().sig_legacy, data()).ok());
  EXPECT_TRUE(minisign_verify(keys().pub_b, keys().sig_b, data()).ok());
  auto sig = minisign_signature_read(keys().sig_prehashed);
  ASSERT_TRUE(sig.ok());
  EXPECT_TRUE(sig->prehashed);
  // The trusted comment comes back without its "trusted comment: " prefix, as the text given to
  // -t.
  EXPECT_EQ(sig->trusted_comment, "release 1.3.0");
  EXPECT_FALSE(minisign_signature_read(keys().sig_legacy)->prehashed);
}

TEST(Minisign, OuterWhitespaceIsTolerated) {
  std::string folded = keys().sig_prehashed;
  // Putting a newline at offset 40 of the outer Base64 and a trailing newline on the key still
  // verifies, so whitespace in the outer text is ignored.
  folded.insert(40, "\n");
  EXPECT_TRUE(minisign_verify(keys().pub_a + "\n", folded, data()).ok());
}

TEST(Minisign, WrongKeyIsRejected) {
  // The key id is compared before any signature math, which is why these cases report a mismatch
  // instead of a bad signature.
  expect_rejected(keys().pub_b, keys().sig_prehashed, data(), "key id mismatch");
  expect_rejected(keys().pub_b, keys().sig_legacy, data(), "key id mismatch");
  expect_rejected(keys().pub_a, keys().sig_b, data(), "key id mismatch");
  // Key id of A, key bytes of B: the id matches, the signature cannot.
  std::string b_key = unbase64(lines_of(unbase64(keys().pub_b)).at(1)).substr(10);
  std::string forged = edit_line(keys().pub_a, 1, [&](std::string& bin) { bin.replace(10, 32, b_key); });
  expect_rejected(forged, keys().sig_prehashed, data(), "does not match the file");
  expect_rejected(forged, keys().sig_legacy, data(), "does not match the file");
}

TEST(Minisign, FlippedBytesAreRejected) {
  for (const std::string* sig : {&keys().sig_prehashed, &keys().sig_legacy}) {
    // Flips the first, middle and last byte of the data; the appended newline further down shows
    // that extra length is also caught.
    for (size_t at : {size_t{0}, keys().data.size() / 2, keys().data.size() - 1}) {
      auto bytes = data();
      bytes[at] ^= 0x01;
      expect_rejected(keys().pub_a, *sig, bytes, "does not match the file");
    }
    auto longer = data();
    longer.push_back('\n');
    expect_rejected(keys().pub_a, *sig, longer, "does not match the file");

    // Offsets 10, 40 and 73 fall within the 64-byte signature (bytes 10 to 73), while offset 5 on
    // the next line falls within the key id (bytes 2 to 9).
    for (size_t at : {size_t{10}, size_t{40}, size_t{73}})
      expect_rejected(keys().pub_a, edit_line(*sig, 1, [&](std::string& b) { b[at] ^= 0x01; }), data(),
                      "does not match the file");
    expect_rejected(keys().pub_a, edit_line(*sig, 1, [](std::string& b) { b[5] ^= 0x01; }), data(), "key id mismatch");
    expect_rejected(keys().pub_a,
                    edit_line(
                        *sig, 2, [](std::string& t) { t.back() ^= 0x01; }, false),
                    data(), "global signature");
    expect_rejected(keys().pub_a,
                    edit_line(
                        *sig, 2, [](std::string& t) { t += " "; }, false),
                    data(), "global signature");
    expect_rejected(keys().pub_a, edit_line(*sig, 3, [](std::string& b) { b[20] ^= 0x80; }), data(),
                    "global signature");
  }
}

// A prehashed signature signs a BLAKE2b hash of the file, while a legacy one signs the bytes
// themselves. Swapping the label makes the reader check the wrong message, so the signature does
// not match.
TEST(Minisign, AlgorithmSwapIsRejected) {
  // A legacy signature relabelled as prehashed (and back) must not verify.
  expect_rejected(keys().pub_a, edit_line(keys().sig_legacy, 1, [](std::string& b) { b[1] = 'D'; }), data(),
                  "does not match the file");
  expect_rejected(keys().pub_a, edit_line(keys().sig_prehashed, 1, [](std::string& b) { b[1] = 'd'; }), data(),
                  "does not match the file");
  expect_rejected(keys().pub_a, edit_line(keys().sig_prehashed, 1, [](std::string& b) { b[1] = 'x'; }), data(),
                  "neither Ed nor ED");
  // Changing the public key's tag to "ED" is refused, because keys must carry the "Ed" tag.
  expect_rejected(edit_line(keys().pub_a, 1, [](std::string& b) { b[1] = 'D'; }), keys().sig_prehashed, data(),
                  "not Ed25519");
}

// Each row expects an error that names the stage that failed. Outer Base64 is checked first;
// damage there comes from a "!!!!" prefix, a stray '*', or a dropped last character. Line count
// and comment prefixes come next, then the Base64 of each inner line, then the byte lengths, for
// example 42 - 1 = 41 and 74 + 2 = 76.
TEST(Minisign, MalformedInputIsRejectedClearly) {
  const auto& k = keys();
  struct Row {
    std::string pub, sig, fragment;
  };
  const std::vector<Row> rows = {
      {"", k.sig_prehashed, "public key is empty"},
      {k.pub_a, "", "signature is empty"},
      {"!!!!" + k.pub_a, k.sig_prehashed, "public key is not valid Base64"},
      {k.pub_a, k.sig_prehashed + "*", "signature is not valid Base64"},
      {k.pub_a, k.sig_prehashed.substr(0, k.sig_prehashed.size() - 1), "signature is not valid Base64"},
      {base64("RWQAAAA\n"), k.sig_prehashed, "not a minisign public key file"},
      {base64(lines_of(unbase64(k.pub_a)).at(1)), k.sig_prehashed, "not a minisign public key file"},
      {edit_line(k.pub_a, 1, [](std::string& b) { b.pop_back(); }), k.sig_prehashed, "has 41 bytes, expected 42"},
      {edit_line(k.pub_a, 1, [](std::string& b) { b += "x"; }), k.sig_prehashed, "has 43 bytes, expected 42"},
      {edit_line(
           k.pub_a, 1, [](std::string& l) { l[3] = '#'; }, false),
       k.sig_prehashed, "public key line is not valid Base64"},
      {k.pub_a, edit_line(k.sig_prehashed, 1, [](std::string& b) { b.pop_back(); }), "has 73 bytes, expected 74"},
      {k.pub_a, edit_line(k.sig_prehashed, 1, [](std::string& b) { b += "xy"; }), "has 76 bytes, expected 74"},
      {k.pub_a, edit_line(k.sig_prehashed, 3, [](std::string& b) { b.pop_back(); }), "has 63 bytes, expected 64"},
      {k.pub_a,
       edit_line(
           k.sig_prehashed, 1, [](std::string& l) { l.insert(2, " "); }, false),
       "signature line is not valid Base64"},
      {k.pub_a,
       edit_line(
           k.sig_prehashed, 2, [](std::string& l) { l = "comment: " + l; }, false),
       "not a minisign signature file"},
      {k.pub_a,
       edit_line(
           k.sig_prehashed, 0, [](std::string& l) { l = l.substr(2); }, false),
       "not a minisign signature file"},
      {k.pub_a,
       base64(join_lines({lines_of(unbase64(k.sig_prehashed)).at(0), lines_of(unbase64(k.sig_prehashed)).at(1),
                          lines_of(unbase64(k.sig_prehashed)).at(2)})),
       "not a minisign signature file"},
      {k.pub_a, base64(unbase64(k.sig_prehashed) + "extra line\n"), "not a minisign signature file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fragment);
    expect_rejected(row.pub, row.sig, data(), row.fragment);
  }
}

// Covers an empty file and a file of 3 MiB plus 7 bytes, each signed in both modes. Every pass
// overwrites f2 and f2.minisig.
TEST(Minisign, LegacyAndPrehashedCoverEmptyAndLargeFiles) {
  const std::string d = quote(keys().dir);
  std::string big(3 * 1024 * 1024 + 7, 'x');
  // Every 4093rd byte is set to the low byte of its index, so the large file is not all one value.
  for (size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>(i);
  for (const std::string& content : {std::string(), big}) {
    write_file(keys().dir + "/f2", content);
    for (const std::string flags : {"", "-l"}) {
      ASSERT_EQ(run("minisign -S " + flags + " -s " + d + "/a.key -m " + d + "/f2 -x " + d +
                    "/f2.minisig </dev/null >/dev/null 2>&1"),
                0);
      std::string sig = base64(read_file(keys().dir + "/f2.minisig"));
      EXPECT_TRUE(minisign_verify(keys().pub_a, sig, bytes_of(content)).ok()) << flags << " " << content.size();
    }
  }
}
