#include <sys/stat.h>

#include <cerrno>

#include "platform/log_file.hpp"
#include "platform/os_error.hpp"

namespace corvantis::platform {

std::FILE* open_for_append(const std::filesystem::path& path) {
    return std::fopen(path.c_str(), "ab");
}

std::uint64_t file_size(std::FILE* file) {
    struct stat st {};
    return fstat(fileno(file), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

bool names_open_file(const std::filesystem::path& path, std::FILE* file) {
    struct stat named {};
    struct stat open {};
    if (stat(path.c_str(), &named) != 0 || fstat(fileno(file), &open) != 0) return false;
    return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return fail(os_error_text(errno));
    return {};
}

}  // namespace corvantis::platform
