#include "platform/install_setup_windows.hpp"

#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/win32.hpp"

namespace corvantis::platform {
namespace {

// The virtual account "NT SERVICE\corvantis": S-1-5-80 and the SHA-1 of the upper-case service
// name in UTF-16LE. Its name only resolves once the service exists, its SID always.
constexpr std::wstring_view service_sid = L"S-1-5-80-3212030044-2325472553-2486309930-2693366691-4037229777";
constexpr std::wstring_view read_and_execute = L"0x1200a9";
constexpr std::wstring_view modify = L"0x1301bf";

// Owner Administrators; a protected DACL: Administrators and SYSTEM full control, the service
// the access given, each for the folder, its subfolders and files; nobody else anything.
std::wstring folder_rights(std::wstring_view service_access) {
    return L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;" + std::wstring(service_access) + L";;;" +
           std::wstring(service_sid) + L")";
}

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};

struct ServiceHandleCloser {
    void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

std::string failed(std::string_view what, DWORD code) {
    return std::string(what) + ": " + win32_error_text(code);
}

Result<void> set_rights(const std::filesystem::path& folder, const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return fail(failed("bad security descriptor", GetLastError()));
    }
    const std::unique_ptr<void, LocalFreer> owned(descriptor);
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    const DWORD parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    std::wstring name = folder.wstring();
    const DWORD result = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, parts, owner, nullptr, dacl, nullptr);
    if (result != ERROR_SUCCESS) return fail(failed("cannot set the access rights of " + folder.string(), result));
    return {};
}

}  // namespace

std::wstring data_folder_rights() {
    return folder_rights(read_and_execute);
}

std::wstring log_folder_rights() {
    return folder_rights(modify);
}

Result<void> restrict_data_folder(const std::filesystem::path& data_folder) {
    if (auto data = set_rights(data_folder, data_folder_rights()); !data) return data;
    return set_rights(data_folder / "log", log_folder_rights());
}

Result<std::string> restart_on_failure() {
    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return fail(failed("cannot open the service control manager", GetLastError()));
    // A restart action needs the right to start the service as well.
    const ServiceHandle service(OpenServiceW(manager.get(), L"corvantis", SERVICE_CHANGE_CONFIG | SERVICE_START));
    if (!service) return fail(failed("cannot open the service corvantis", GetLastError()));

    constexpr DWORD ten_seconds = 10'000;
    constexpr DWORD one_day = 24 * 60 * 60;  // after a day without failure the count starts anew
    SC_ACTION restarts[] = {
        {SC_ACTION_RESTART, ten_seconds}, {SC_ACTION_RESTART, ten_seconds}, {SC_ACTION_RESTART, ten_seconds}};
    SERVICE_FAILURE_ACTIONSW actions{one_day, nullptr, nullptr, 3, restarts};
    if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &actions)) {
        return fail(failed("cannot set the restart on failure", GetLastError()));
    }
    SERVICE_FAILURE_ACTIONS_FLAG also_without_crash{TRUE};
    if (ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &also_without_crash)) return "";
    const DWORD code = GetLastError();
    if (code != ERROR_INVALID_LEVEL) return fail(failed("cannot set the restart after a failed run", code));
    return "note: this Windows restarts the service after a crash only, not after a run that failed";
}

}  // namespace corvantis::platform
