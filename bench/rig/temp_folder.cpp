/*
 * Creates a uniquely named folder, writes files into it and deletes the whole tree on destruction.
 */
#include "rig/temp_folder.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace corvantis::bench {

TempFolder::TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "corvantis-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` is the real path only after this call.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create " + pattern);
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::write(std::string_view name, std::string_view content) const {
    const auto file = path_ / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
    return file.string();
}

}  // namespace corvantis::bench
