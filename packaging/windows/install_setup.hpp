#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "support/error.hpp"

namespace corvantis::platform {

// What the installer sets up beyond files and the service entry, run as LocalSystem.

// Told each thing done, a line at a time: the installer's log.
using SetupNote = std::function<void(const std::string&)>;

// ProgramData\corvantis and its log folder, made with their final rights before any file goes in:
//   the data folder: owner Administrators; Administrators and SYSTEM full control, the service's
//   account read, nobody else anything, nothing inherited from ProgramData (where every user may
//   create files); the log folder: the same, and the service's account may also write.
// A folder already there is taken over only when it is a folder of its own, not a junction or
// another reparse point, and owned by Administrators, SYSTEM, TrustedInstaller or the account
// this runs as: else someone else may have prepared it, and the error says which folder and why.
// Each folder is opened without following reparse points and secured through that handle;
// everything already inside gets owner Administrators and only the rights its folder passes on.
// Links inside (reparse points, files with other names elsewhere) are refused, not followed.
Result<void> secure_data_folder(const std::filesystem::path& data_folder, const SetupNote& note);

// The security descriptors it gives the two folders, in SDDL.
std::wstring data_folder_rights();
std::wstring log_folder_rights();

// Restart after 10 s when the service fails, also when it stops by itself with an exit code
// (not only on a crash). Gives a note when this Windows does not know the second setting.
Result<std::string> restart_on_failure();

}  // namespace corvantis::platform
