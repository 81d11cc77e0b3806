/*
 * Checks Ed25519 signatures with OpenSSL, over a file or over bytes in memory. The file check maps
 * the file and hands the mapping to the memory check, so both share one verdict. The key is read
 * from disk again on each call and nothing is kept between calls. A failure inside OpenSSL counts
 * as a bad signature, so only a completed, matching check gives kGood.
 */
#include "gui/update/installer_signature.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "common/unique_fd.h"

namespace {

constexpr size_t kSignatureSize = 64;

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::unique_ptr<EVP_PKEY, KeyDeleter> LoadKey(const std::string& key_path) {
  FILE* file = std::fopen(key_path.c_str(), "rbe");
  if (file == nullptr) return nullptr;
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(PEM_read_PUBKEY(file, nullptr, nullptr, nullptr));
  // The parsed key does not depend on the stream, so the file is closed before the key is judged.
  std::fclose(file);
  // Only the maker's kind of key counts; an RSA or EC key in its place is no key.
  if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
  return key;
}

}  // namespace

bool HasUpdateKey(const std::string& key_path) { return LoadKey(key_path) != nullptr; }

const char* SignatureResultText(SignatureResult result) {
  switch (result) {
    case SignatureResult::kGood: return "good";
    case SignatureResult::kNoKey: return "no update key";
    case SignatureResult::kUnreadable: return "file unreadable";
    case SignatureResult::kBadSignature: return "bad signature";
  }
  // Reached only by a value outside the enumerators; the text is never null and can go to a %s.
  return "";
}

SignatureResult VerifyBytesSignature(const std::string& key_path, std::string_view bytes,
                                     std::string_view signature) {
  auto key = LoadKey(key_path);
  if (!key) return SignatureResult::kNoKey;
  if (signature.size() != kSignatureSize) return SignatureResult::kBadSignature;
  std::unique_ptr<EVP_MD_CTX, KeyDeleter> ctx(EVP_MD_CTX_new());
  // The digest argument stays null because Ed25519 does its own hashing; OpenSSL refuses a digest
  // named here.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return SignatureResult::kBadSignature;
  // Ed25519 signs the whole message at once; there is no streaming form.
  const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                  signature.size(),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // EVP_DigestVerify gives 0 for a mismatch and may give a negative number for other errors, so
  // the test is for exactly 1.
  return ok == 1 ? SignatureResult::kGood : SignatureResult::kBadSignature;
}

SignatureResult VerifyFileSignature(const std::string& key_path, const std::string& file,
                                    std::string_view signature) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!fd || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))
    return SignatureResult::kUnreadable;
  // mmap refuses a length of zero, so an empty file is checked as an empty message.
  if (info.st_size == 0) return VerifyBytesSignature(key_path, {}, signature);
  void* map = ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd.Get(), 0);
  if (map == MAP_FAILED) return SignatureResult::kUnreadable;
  const SignatureResult result = VerifyBytesSignature(
      key_path, std::string_view(static_cast<const char*>(map), static_cast<size_t>(info.st_size)),
      signature);
  ::munmap(map, static_cast<size_t>(info.st_size));
  return result;
}
