// Proof that an installer comes from the maker: an Ed25519 signature (64 raw bytes) over the
// whole file, checked with OpenSSL against the maker's public key (PEM). The page that names
// the installer proves nothing by itself; this check does not rest on it.
#pragma once

#include <string>
#include <string_view>

enum class SignatureResult {
  kGood,
  kNoKey,         // no key file, or it holds no Ed25519 public key
  kUnreadable,    // the file cannot be read
  kBadSignature,  // wrong size, another key's, or the file changed
};

// Whether key_path holds an Ed25519 public key.
bool HasUpdateKey(const std::string& key_path);

const char* SignatureResultText(SignatureResult result);

// Checks the bytes of file against signature with the key in key_path.
SignatureResult VerifyFileSignature(const std::string& key_path, const std::string& file,
                                    std::string_view signature);
// The same over bytes already in memory.
SignatureResult VerifyBytesSignature(const std::string& key_path, std::string_view bytes,
                                     std::string_view signature);
