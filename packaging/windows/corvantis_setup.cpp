// corvantis-setup.dll: custom actions that the installer runs as LocalSystem (deferred, not
// impersonated) for what its tables cannot say. A DLL rather than a program: no console window
// ever appears on anyone's desktop, and what it did goes to the installer's log.
//   SecureDataFolder   the data folder and its log folder (CustomActionData: the data folder),
//                      before any file is installed there
//   RestartOnFailure   the restart of the service after a failure, once the service exists
#include <windows.h>
// after windows.h
#include <msi.h>
#include <msiquery.h>

#include <filesystem>
#include <string>

#include "install_setup.hpp"
#include "platform/process/windows/win32.hpp"

namespace {

namespace platform = corvantis::platform;

// A line in the installer's log; an error also fails the install, with the text shown.
void tell(MSIHANDLE install, INSTALLMESSAGE kind, const std::string& text) {
    const MSIHANDLE record = MsiCreateRecord(0);
    MsiRecordSetStringW(record, 0, platform::widen("corvantis-setup: " + text).c_str());
    MsiProcessMessage(install, kind, record);
    MsiCloseHandle(record);
}

std::wstring action_data(MSIHANDLE install) {
    DWORD size = 0;
    wchar_t none[1] = L"";
    MsiGetPropertyW(install, L"CustomActionData", none, &size);
    std::wstring data(size + 1, L'\0');
    size = static_cast<DWORD>(data.size());
    if (MsiGetPropertyW(install, L"CustomActionData", data.data(), &size) != ERROR_SUCCESS) return {};
    data.resize(size);
    return data;
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall SecureDataFolder(MSIHANDLE install) {
    // "C:\ProgramData\corvantis\": the folder without its final backslash.
    std::filesystem::path data_folder = std::filesystem::path(action_data(install)).lexically_normal();
    if (!data_folder.has_filename()) data_folder = data_folder.parent_path();
    if (!data_folder.is_absolute()) {
        tell(install, INSTALLMESSAGE_ERROR, "no data folder given");
        return ERROR_INSTALL_FAILURE;
    }
    const auto secured = platform::secure_data_folder(
        data_folder, [&](const std::string& done) { tell(install, INSTALLMESSAGE_INFO, done); });
    if (secured) return ERROR_SUCCESS;
    tell(install, INSTALLMESSAGE_ERROR, secured.error().text);
    return ERROR_INSTALL_FAILURE;
}

extern "C" __declspec(dllexport) UINT __stdcall RestartOnFailure(MSIHANDLE install) {
    const auto restart = platform::restart_on_failure();
    if (!restart) {
        tell(install, INSTALLMESSAGE_ERROR, restart.error().text);
        return ERROR_INSTALL_FAILURE;
    }
    tell(install, INSTALLMESSAGE_INFO, restart->empty() ? "the service restarts 10 s after a failure" : *restart);
    return ERROR_SUCCESS;
}
