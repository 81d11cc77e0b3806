// Ed25519 key pairs made at run time for the update tests: the public key written as the
// installed PEM file, the private one kept to sign installers.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

// Owns one key pair, freed in the destructor. Copying is forbidden because two objects would free
// the same key. Each instance makes a fresh pair, so a second one serves as a stranger's key.
// Failures throw, which ends the test.
class TestSigningKey {
 public:
  TestSigningKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    // EVP_PKEY_keygen allocates the key itself because key_ starts out null.
    if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key_) != 1)
      throw std::runtime_error("no Ed25519 key");
    EVP_PKEY_CTX_free(ctx);
  }
  ~TestSigningKey() { EVP_PKEY_free(key_); }
  TestSigningKey(const TestSigningKey&) = delete;
  TestSigningKey& operator=(const TestSigningKey&) = delete;

  void WritePublicPem(const std::string& path) const {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || PEM_write_PUBKEY(file, key_) != 1)
      throw std::runtime_error("cannot write " + path);
    std::fclose(file);
  }
  void WritePrivatePem(const std::string& path) const {
    FILE* file = std::fopen(path.c_str(), "wb");
    // No cipher and no passphrase: the private key is written unencrypted.
    if (file == nullptr ||
        PEM_write_PrivateKey(file, key_, nullptr, nullptr, 0, nullptr, nullptr) != 1)
      throw std::runtime_error("cannot write " + path);
    std::fclose(file);
  }
  // The 64 raw bytes of the signature over bytes.
  std::string Sign(const std::string& bytes) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string signature(64, '\0');
    size_t size = signature.size();
    // No digest is named because Ed25519 hashes the message itself, which also requires the
    // one-shot EVP_DigestSign. size goes in as the room available, 64, and comes out as the length
    // written.
    if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_) != 1 ||
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1)
      throw std::runtime_error("cannot sign");
    EVP_MD_CTX_free(ctx);
    return signature;
  }

 private:
  EVP_PKEY* key_ = nullptr;
};

// A file that can't be opened reads as an empty string, just like an empty file.
inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the caller goes on. The folder must already exist.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
