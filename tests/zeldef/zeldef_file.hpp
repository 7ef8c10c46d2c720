#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace corvantis::zeldef {

// A fresh folder for definitions files, removed with its content afterwards.
class ZeldefFileTest : public ::testing::Test {
protected:
    ZeldefFileTest()
        : folder_(std::filesystem::temp_directory_path() /
                  ("corvantis-zeldef-" + std::to_string(std::random_device{}()))) {
        std::filesystem::create_directories(folder_);
    }
    ~ZeldefFileTest() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Writes `content` byte for byte to zeldef.xml in the folder and returns its path.
    std::string write_file(std::string_view content) const {
        const auto path = folder_ / "zeldef.xml";
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
        return path.string();
    }

    std::string path_in_folder(std::string_view name) const { return (folder_ / name).string(); }

private:
    std::filesystem::path folder_;
};

// The example file: two locations, the first with two categories.
inline constexpr std::string_view EXAMPLE_FILE = R"(<?xml version="1.0" encoding="utf-8"?>
<ZelDefs>
  <Location>
    <Code>12</Code>
    <Name>Hall</Name>
    <Alarm>
      <Code>3</Code>
      <Name>Fire</Name>
      <GroupDelay>30</GroupDelay>
    </Alarm>
    <Alarm>
      <Code>4</Code>
      <Name>Door open</Name>
    </Alarm>
  </Location>
  <Location>
    <Code>20</Code>
    <Name>Office</Name>
  </Location>
</ZelDefs>
)";

}  // namespace corvantis::zeldef
