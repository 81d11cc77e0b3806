// The machine-wide values the GUI keeps between runs ("UpdateNotice", "UpdateFinish",
// "SetupWizard"): section [Vardel] of the configuration folder's "registry.ini", each value a
// 32-bit number written as decimal text.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class Registry {
 public:
  virtual ~Registry() = default;
  // Whether the key opens with all access: the file can be opened for writing (it is made,
  // empty, when missing).
  virtual bool Open() = 0;
  // The value; nullopt when the key does not open, or the value is absent or not a number that
  // fits 32 bits.
  virtual std::optional<uint32_t> ReadDword(const QString& name) = 0;
  // False when the key does not open or the value was not stored.
  virtual bool WriteDword(const QString& name, uint32_t value) = 0;
};

// Over the INI file at path; writes go through IniFile::Save (temporary file and rename).
std::unique_ptr<Registry> MakeIniRegistry(const std::string& path);
// The file the GUI's registry lives in: configuration folder + "/registry.ini".
std::string RegistryFile();
