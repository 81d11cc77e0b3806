#include "gui/app/registry.h"

#include <fcntl.h>
#include <unistd.h>

#include "gui/app/folders.h"
#include "gui/app/ini_file.h"

namespace {

constexpr QStringView kSection = u"Vardel";

class IniRegistry : public Registry {
 public:
  explicit IniRegistry(std::string path) : path_(std::move(path)) {}

  bool Open() override {
    // Opening for writing without truncating is the test; O_CREAT makes a missing key.
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }

  std::optional<uint32_t> ReadDword(const QString& name) override {
    if (!Open()) return std::nullopt;
    std::optional<IniFile> file = IniFile::Read(path_);
    if (!file) return std::nullopt;
    std::optional<QString> text = file->Value(kSection, name);
    if (!text) return std::nullopt;
    bool ok = false;
    qulonglong value = text->trimmed().toULongLong(&ok, 10);
    if (!ok || value > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(value);
  }

  bool WriteDword(const QString& name, uint32_t value) override {
    if (!Open()) return false;
    // An unreadable file is left alone rather than replaced by one holding this value only.
    std::optional<IniFile> file = IniFile::Read(path_);
    if (!file) return false;
    return file->SetValue(kSection, name, QString::number(value)) && file->Save(path_);
  }

 private:
  std::string path_;
};

}  // namespace

std::unique_ptr<Registry> MakeIniRegistry(const std::string& path) {
  return std::make_unique<IniRegistry>(path);
}

std::string RegistryFile() { return ConfFolder() + "/registry.ini"; }
