// What a TLS byte stream (one direction) carried, record by record, read from the bytes alone:
// "client_hello", "server_key_exchange", ... for handshake messages in the clear,
// "change_cipher_spec", "encrypted_handshake" (a Finished), "alert", "application_data".
#pragma once

#include <string>
#include <vector>

// Walks the stream one record at a time, using each five-byte header to find the next, and lists
// names in the order sent. Only handshake bodies seen before a change_cipher_spec are opened, so
// the bytes must start at a record boundary.
inline std::vector<std::string> TlsRecords(const std::string& bytes) {
  std::vector<std::string> found;
  bool encrypted = false;
  // Fewer than five trailing bytes cannot form a header and end the walk without an entry.
  for (size_t at = 0; at + 5 <= bytes.size();) {
    const unsigned char type = static_cast<unsigned char>(bytes[at]);
    // Big-endian and excludes the header: bytes 01 02 give 258, so the next record starts 263
    // bytes on.
    const size_t length = (static_cast<unsigned char>(bytes[at + 3]) << 8) |
                          static_cast<unsigned char>(bytes[at + 4]);
    // Checked before substr, which would quietly return a shorter body.
    if (at + 5 + length > bytes.size()) {
      found.push_back("cut short");
      break;
    }
    const std::string body = bytes.substr(at + 5, length);
    at += 5 + length;
    switch (type) {
      case 20:
        found.push_back("change_cipher_spec");
        encrypted = true;
        break;
      case 21:
        found.push_back("alert");
        break;
      case 23:
        found.push_back("application_data");
        break;
      case 22: {
        // The message header is ciphertext by now, so the record gets one entry whatever it holds.
        if (encrypted) {
          found.push_back("encrypted_handshake");
          break;
        }
        // Several messages may share a record.
        for (size_t m = 0; m + 4 <= body.size();) {
          const unsigned char kind = static_cast<unsigned char>(body[m]);
          const size_t size = (static_cast<unsigned char>(body[m + 1]) << 16) |
                              (static_cast<unsigned char>(body[m + 2]) << 8) |
                              static_cast<unsigned char>(body[m + 3]);
          const char* names[] = {"hello_request", "client_hello", "server_hello"};
          // The bound protects the three-entry array; kind 15 becomes "handshake 15".
          std::string name = kind < 3 ? names[kind] : "handshake " + std::to_string(kind);
          if (kind == 11) name = "certificate";
          if (kind == 12) name = "server_key_exchange";
          if (kind == 14) name = "server_hello_done";
          if (kind == 16) name = "client_key_exchange";
          found.push_back(name);
          m += 4 + size;
        }
        break;
      }
      default:
        found.push_back("not TLS");
        return found;
    }
  }
  return found;
}
