#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "support/error.hpp"

namespace corvantis::platform {

// Opens or creates a file for appending bytes as they are; null on failure (errno tells why).
std::FILE* open_for_append(const std::filesystem::path& path);

// The size of an open file as the system sees it (without bytes still buffered).
std::uint64_t file_size(std::FILE* file);

// Whether `path` still names the open file: false once it was moved away or deleted.
bool names_open_file(const std::filesystem::path& path, std::FILE* file);

// Renames `from` to `to`, replacing a file already there.
Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace corvantis::platform
