#pragma once

#include <filesystem>
#include <string>

#include "support/error.hpp"

namespace corvantis::platform {

// What the installer sets up beyond files and the service entry, run as LocalSystem.

// ProgramData\corvantis: owned by Administrators, writable by Administrators and SYSTEM only,
// readable by the service's account; its log folder also writable by the service's account.
// The folder no longer inherits ProgramData's rule that lets every user create files there.
Result<void> restrict_data_folder(const std::filesystem::path& data_folder);

// The security descriptors it sets, in SDDL.
std::wstring data_folder_rights();
std::wstring log_folder_rights();

// Restart after 10 s when the service fails, also when it stops by itself with an exit code
// (not only on a crash). Gives a note when this Windows does not know the second setting.
Result<std::string> restart_on_failure();

}  // namespace corvantis::platform
