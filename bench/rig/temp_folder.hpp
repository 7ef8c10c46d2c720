#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvantis::bench {

// A fresh folder under the system's temporary folder, removed with its content afterwards.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes `content` byte for byte to `name` in the folder and returns its path.
    std::string write(std::string_view name, std::string_view content) const;

  private:
    std::filesystem::path path_;
};

}  // namespace corvantis::bench
