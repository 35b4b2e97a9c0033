#include "update/signature.h"

#include <gtest/gtest.h>

#include <functional>

#include "build_config.h"
#include "update/base64.h"
#include "update/fixtures.h"

namespace parvell::update {
namespace {

using testing::ReleaseKey;
using testing::TempDir;

// The braces pick the iterator-range constructor, because the iterators cannot be read as a list
// of bytes.
std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

// Input that does not decode gives an empty string, so callers cannot tell it from an encoded
// empty text.
std::string decoded_text(const std::string& encoded) {
  auto b = base64_decode(encoded);
  return b.ok() ? std::string(b->begin(), b->end()) : std::string();
}

// Rewrites the text of an encoded signature file.
std::string edit(const std::string& encoded, const std::function<void(std::string&)>& change) {
  std::string text = decoded_text(encoded);
  change(text);
  return testing::base64_encode(text);
}

// Splits the text at line feeds, swaps the line at the zero-based index and puts a line feed after
// every line. The result ends in a line feed even if the input did not: "a\nb" with index 1 and
// "c" gives "a\nc\n". The index is not checked, so the line must exist.
std::string replace_line(std::string text, int index, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  lines[static_cast<std::size_t>(index)] = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class SignatureTest : public ::testing::Test {
 protected:
  // Runs once for all tests of the suite, which is why the shared objects are static pointers. The
  // same bytes are kept in package_ and written to disk, because signing reads the file while
  // verify is given the bytes.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    release_ = new ReleaseKey(dir_->path(), "release");
    other_ = new ReleaseKey(dir_->path(), "other");
    package_ = "a release package\n" + std::string(100000, 'x');
    testing::write_file(dir_->path() / "package.tar.gz", package_);
  }
  static void TearDownTestSuite() {
    // Deletes in reverse order of creation, so the directory the keys were made in goes last.
    delete other_;
    delete release_;
    delete dir_;
  }
  static std::string sign(const std::string& comment,
                          ReleaseKey::Mode mode = ReleaseKey::Mode::Prehashed,
                          const ReleaseKey* key = nullptr) {
    // Without a key the release key signs. The second key serves for a signature whose key does
    // not match the public key given to verify.
    return (key != nullptr ? key : release_)->sign(dir_->path() / "package.tar.gz", comment, mode);
  }

  static inline TempDir* dir_ = nullptr;
  static inline ReleaseKey* release_ = nullptr;
  static inline ReleaseKey* other_ = nullptr;
  static inline std::string package_;
};

TEST_F(SignatureTest, VerifiesMinisignSignatures) {
  // Must come before the table, which asks the keys for their public half and for signatures while
  // it is being built.
  ASSERT_TRUE(release_->ok() && other_->ok()) << "minisign could not make keys";
  const std::string tampered = [] {
    std::string p = package_;
    // Flips the lowest bit of one byte in the middle, so the length stays the same and only the
    // content differs.
    p[p.size() / 2] ^= 1;
    return p;
  }();
  // The signed version comes first and the announced one second. The rows below keep that order.
  const std::string kMismatch_1_4_0 = signed_version_mismatch("1.4.0", "1.4.1");

  struct Case {
    const char* name;
    std::string package;
    std::string signature;
    std::string pubkey;
    std::string announced;
    SignedVersionRule rule;
    std::string error;  // empty: accepted
  };
  const std::string pub = release_->pubkey();
  const auto opt = SignedVersionRule::Optional;
  const auto req = SignedVersionRule::Required;
  const auto legacy = ReleaseKey::Mode::Legacy;
  const auto hashed = ReleaseKey::Mode::Prehashed;
  const std::string signed_140 = sign("version:1.4.0");
  // Most rows change one thing in a combination that is accepted. The row with the edited trusted
  // comment also announces 1.4.1, so that the versions agree and only the signature over the
  // comment can refuse it. The row with three lines searches back from size() - 2, which steps
  // over the final line feed and so cuts off the whole last line. A missing final line feed is
  // accepted, while an extra one is not.
  const Case cases[] = {
      {"prehashed ED", package_, signed_140, pub, "1.4.0", opt, ""},
      {"legacy Ed", package_, sign("version:1.4.0", legacy), pub, "1.4.0", opt, ""},
      {"version among other fields", package_, sign("timestamp:1\tversion:1.4.0\tfile:p"), pub,
       "1.4.0", req, ""},
      {"leading v in signed version", package_, sign("version:v1.4.0"), pub, "1.4.0", opt, ""},
      {"no signed version, optional", package_, sign("timestamp:1\tfile:package.tar.gz"), pub,
       "1.4.0", opt, ""},
      {"no signed version, required", package_, sign("timestamp:1\tfile:package.tar.gz"), pub,
       "1.4.0", req, std::string(kUnsignedVersion)},
      {"default trusted comment, required", package_, sign(""), pub, "1.4.0", req,
       std::string(kUnsignedVersion)},
      {"signed for another version", package_, signed_140, pub, "1.4.1", opt, kMismatch_1_4_0},
      {"build metadata counts", package_, sign("version:1.4.0+a"), pub, "1.4.0", opt,
       signed_version_mismatch("1.4.0+a", "1.4.0")},
      {"non-semver versions compare as text", package_, sign("version:nightly"), pub, "nightly",
       opt, ""},
      {"non-semver versions differ", package_, sign("version:nightly"), pub, "1.4.0", opt,
       signed_version_mismatch("nightly", "1.4.0")},
      {"tampered package, prehashed", tampered, signed_140, pub, "1.4.0", opt,
       std::string(kVerificationFailed)},
      {"tampered package, legacy", tampered, sign("version:1.4.0", legacy), pub, "1.4.0", opt,
       std::string(kVerificationFailed)},
      {"edited trusted comment", package_,
       edit(signed_140,
            [](std::string& t) { t = replace_line(t, 2, "trusted comment: version:1.4.1"); }),
       pub, "1.4.1", opt, std::string(kVerificationFailed)},
      {"another key", package_, sign("version:1.4.0", hashed, other_), pub, "1.4.0", opt,
       std::string(kKeyIdMismatch)},
      {"signature not base64", package_, "!!!!", pub, "1.4.0", opt, "Invalid symbol 33, offset 0."},
      {"key not base64", package_, signed_140, "AB*D", "1.4.0", opt,
       "Invalid symbol 42, offset 2."},
      {"signature not UTF-8", package_, testing::base64_encode("\xff\xfe junk"), pub, "1.4.0", opt,
       std::string(kSignatureNotUtf8)},
      {"three lines", package_,
       edit(signed_140, [](std::string& t) { t = t.substr(0, t.rfind('\n', t.size() - 2) + 1); }),
       pub, "1.4.0", opt, std::string(kInvalidEncoding)},
      // The format has exactly four lines, ended by line feeds alone.
      {"signature with a fifth line", package_,
       edit(signed_140, [](std::string& t) { t += "extra\n"; }), pub, "1.4.0", opt,
       std::string(kInvalidEncoding)},
      {"signature with a blank last line", package_,
       edit(signed_140, [](std::string& t) { t += "\n"; }), pub, "1.4.0", opt,
       std::string(kInvalidEncoding)},
      {"signature with CRLF line ends", package_,
       edit(signed_140,
            [](std::string& t) {
              // Inserting the carriage return moves the line feed from at to at + 1, so the search
              // must go on from at + 2. From at + 1 it would find the same line feed again and
              // never end.
              for (std::size_t at = t.find('\n'); at != std::string::npos;
                   at = t.find('\n', at + 2)) {
                t.insert(at, "\r");
              }
            }),
       pub, "1.4.0", opt, std::string(kInvalidEncoding)},
      {"signature without its last line feed", package_,
       edit(signed_140, [](std::string& t) { t.pop_back(); }), pub, "1.4.0", opt, ""},
      // The public key has exactly two.
      {"public key with a third line", package_, signed_140,
       testing::base64_encode(decoded_text(pub) + "extra\n"), "1.4.0", opt,
       std::string(kInvalidEncoding)},
      {"public key with CRLF line ends", package_, signed_140,
       [&] {
         std::string text = decoded_text(pub);
         const auto first = text.find('\n');
         text.insert(first, "\r");
         // The size is read after the first insertion, so size() - 1 is still the place of the
         // final line feed, and the carriage return lands just before it.
         text.insert(text.size() - 1, "\r");
         return testing::base64_encode(text);
       }(),
       "1.4.0", opt, std::string(kInvalidEncoding)},
      {"no trusted comment prefix", package_,
       edit(signed_140, [](std::string& t) { t = replace_line(t, 2, "comment: version:1.4.0"); }),
       pub, "1.4.0", opt, std::string(kInvalidEncoding)},
      {"short signature line", package_,
       edit(signed_140, [](std::string& t) { t = replace_line(t, 1, "RUQAAAAA"); }), pub, "1.4.0",
       opt, std::string(kInvalidEncoding)},
      {"unknown signature algorithm", package_,
       edit(signed_140,
            [](std::string& t) {
              // Takes the second line by itself, decodes it and changes only its second byte. The
              // length stays right, so the row reaches the algorithm check instead of failing as a
              // bad encoding.
              const auto first = t.find('\n') + 1;
              auto bin = *base64_decode(t.substr(first, t.find('\n', first) - first));
              bin[1] = 'X';
              t = replace_line(t, 1, testing::base64_encode(std::string(bin.begin(), bin.end())));
            }),
       pub, "1.4.0", opt, std::string(kUnsupportedAlgorithm)},
      {"public key of another algorithm", package_, signed_140,
       [&] {
         // The same change as in the row above, made to the public key. The key has its own error
         // text, so a maintainer can tell which of the two inputs was refused.
         std::string text = decoded_text(pub);
         const auto first = text.find('\n') + 1;
         auto bin = *base64_decode(text.substr(first, text.find('\n', first) - first));
         bin[1] = 'X';
         return testing::base64_encode(
             replace_line(text, 1, testing::base64_encode(std::string(bin.begin(), bin.end()))));
       }(),
       "1.4.0", opt, std::string(kUnexpectedAlgorithm)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty signature means that signing failed. Stopping here reports that cause instead of a
    // misleading verification error.
    ASSERT_FALSE(c.signature.empty()) << "minisign could not sign";
    const auto result = verify(bytes_of(c.package), c.signature, c.pubkey, c.announced, c.rule);
    if (c.error.empty()) {
      EXPECT_TRUE(result.ok()) << result.error();
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST_F(SignatureTest, ReadsTheSignedVersionField) {
  // Fields are separated by tabs alone, so a version after a space is not found. The name must
  // start its field, which rules out "xversion", and the first of two version fields wins. The
  // leading v is kept here, although verify accepts v1.4.0 for 1.4.0. An empty field gives an
  // empty string, not nullopt, so present and absent stay distinct.
  EXPECT_EQ(signed_version("version:1.2.3"), "1.2.3");
  EXPECT_EQ(signed_version("timestamp:5\tversion:v2.0.0\tversion:3.0.0"), "v2.0.0");
  EXPECT_EQ(signed_version("timestamp:5 version:1.0.0"), std::nullopt);
  EXPECT_EQ(signed_version("xversion:1.0.0"), std::nullopt);
  EXPECT_EQ(signed_version("version:"), "");
}

TEST(BuiltInKey, IsAMinisignPublicKey) {
  const std::string_view key = config::build::kUpdatePubkey;
  EXPECT_EQ(key.find('='), std::string_view::npos);
  const auto decoded = PublicKey::decode(key);
  EXPECT_TRUE(decoded.ok()) << decoded.error();
}

TEST(Base64, DecodesStandardAlphabet) {
  const char* const kShape = kBadBase64Shape.data();
  struct Case {
    const char* text;
    const char* decoded;  // nullptr: error expected
    const char* error;
  };
  // Errors give the symbol as its decimal character code and the offset from zero: '-' is 45, at
  // offset 3 in "Zm9-". "Zg" holds the bits 011001 100000, which are the byte 'f' and four zero
  // bits left over. "Zh" ends in 100001, so a leftover bit is set and it is refused. A lone "Z"
  // has six bits, too few for a byte. The empty string is valid and decodes to nothing.
  const Case cases[] = {
      {"", "", nullptr},
      {"Zg==", "f", nullptr},
      {"Zg", "f", nullptr},
      {"Zm8=", "fo", nullptr},
      {"Zm9v", "foo", nullptr},
      {"+/+/", "\xfb\xff\xbf", nullptr},
      {"Zm9v!", nullptr, "Invalid symbol 33, offset 4."},
      {"Zm9-", nullptr, "Invalid symbol 45, offset 3."},
      {"Z", nullptr, kShape},
      {"Zg=", nullptr, kShape},
      {"Zm9v====", nullptr, kShape},
      {"Zh==", nullptr, kShape},  // bits past the last byte must be zero
      {"Zh", nullptr, kShape},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = base64_decode(c.text);
    // An empty expected text still means success. Only a null pointer selects the error branch.
    if (c.decoded != nullptr) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(std::string(r->begin(), r->end()), c.decoded);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace parvell::update
