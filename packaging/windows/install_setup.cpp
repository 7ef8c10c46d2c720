#include "install_setup.hpp"

#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/process/windows/win32.hpp"

namespace corvantis::platform {
namespace {

// The virtual account "NT SERVICE\corvantis": S-1-5-80 and the SHA-1 of the upper-case service
// name in UTF-16LE. Its name only resolves once the service exists, its SID always.
constexpr std::wstring_view service_sid = L"S-1-5-80-3212030044-2325472553-2486309930-2693366691-4037229777";
constexpr std::wstring_view trusted_installer_sid = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
constexpr std::wstring_view read_and_execute = L"0x1200a9";
constexpr std::wstring_view modify = L"0x1301bf";

// Owner Administrators; Administrators and SYSTEM full control, the service the access given.
// A folder's own entries reach its subfolders and files ("OICI", its DACL protected: "P"); what
// is inside holds them as inherited ones ("ID", its DACL open to inheritance: "AI").
std::wstring rights(std::wstring_view control, std::wstring_view flags, std::wstring_view service_access) {
    const auto entry = [&](std::wstring_view access, std::wstring_view account) {
        return L"(A;" + std::wstring(flags) + L";" + std::wstring(access) + L";;;" + std::wstring(account) + L")";
    };
    return L"O:BAD:" + std::wstring(control) + entry(L"FA", L"BA") + entry(L"FA", L"SY") +
           entry(service_access, service_sid);
}

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreer>;

struct ServiceHandleCloser {
    void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

std::string failed(std::string_view what, DWORD code) {
    return std::string(what) + ": " + win32_error_text(code);
}

std::string shown(const std::filesystem::path& path) {
    return narrow(path.wstring());
}

// The last error of the call just made, taken before the message is built around it.
std::string failed_on(std::string_view what, const std::filesystem::path& path) {
    const DWORD code = GetLastError();
    return failed(std::string(what) + " " + shown(path), code);
}

class Descriptor {
public:
    explicit Descriptor(const std::wstring& sddl) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr);
        memory_.reset(descriptor);
    }
    bool valid() const { return memory_ != nullptr; }
    PSECURITY_DESCRIPTOR get() const { return memory_.get(); }
    PSID owner() const {
        PSID owner = nullptr;
        BOOL defaulted = FALSE;
        GetSecurityDescriptorOwner(get(), &owner, &defaulted);
        return owner;
    }
    PACL dacl() const {
        PACL dacl = nullptr;
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        GetSecurityDescriptorDacl(get(), &present, &dacl, &defaulted);
        return dacl;
    }

private:
    LocalMemory memory_;
};

// What a folder gets and what it passes on to a subfolder and a file inside.
struct FolderRights {
    Descriptor own;
    Descriptor subfolder;
    Descriptor file;

    explicit FolderRights(std::wstring_view service_access)
        : own(rights(L"P", L"OICI", service_access)),
          subfolder(rights(L"AI", L"OICIID", service_access)),
          file(rights(L"AI", L"ID", service_access)) {}

    // The texts are ours, yet a descriptor that did not parse must never stand for "no rights".
    bool valid() const { return own.valid() && subfolder.valid() && file.valid(); }
};

// Files a user denied to SYSTEM still open for their rights to be reset, as a backup tool's do.
void enable_backup_and_restore() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
    const UniqueHandle owned(token);
    for (const wchar_t* privilege : {L"SeBackupPrivilege", L"SeRestorePrivilege"}) {
        TOKEN_PRIVILEGES enabled{1, {{{}, SE_PRIVILEGE_ENABLED}}};
        if (!LookupPrivilegeValueW(nullptr, privilege, &enabled.Privileges[0].Luid)) continue;
        AdjustTokenPrivileges(token, FALSE, &enabled, 0, nullptr, nullptr);
    }
}

// Opened as itself: a junction or symbolic link is not followed.
UniqueHandle open_unfollowed(const std::filesystem::path& path) {
    return UniqueHandle(CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

std::string account_name(PSID sid) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD name_size = 256;
    DWORD domain_size = 256;
    SID_NAME_USE use{};
    if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
        return domain_size > 0 ? narrow(domain) + "\\" + narrow(name) : narrow(name);
    }
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return "an unknown account";
    const LocalMemory owned(text);
    return narrow(text);
}

bool is_sid(PSID sid, std::wstring_view text) {
    PSID known = nullptr;
    if (!ConvertStringSidToSidW(std::wstring(text).c_str(), &known)) return false;
    const LocalMemory owned(known);
    return EqualSid(sid, known) != 0;
}

bool is_own_account(PSID sid) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    const UniqueHandle owned(token);
    alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) return false;
    return EqualSid(sid, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) != 0;
}

// Whoever owns the folder could have put anything there and may change its rights at will.
bool is_trusted_owner(PSID owner) {
    return IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || IsWellKnownSid(owner, WinLocalSystemSid) ||
           is_sid(owner, trusted_installer_sid) || is_own_account(owner);
}

Result<DWORD> attributes(HANDLE handle, const std::filesystem::path& path) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
        return fail(failed_on("cannot read the attributes of", path));
    }
    return info.FileAttributes;
}

std::string reparse_point_refused(const std::filesystem::path& path) {
    return shown(path) +
           " is a junction or another reparse point: it may lead where someone else chose. Remove it and install again";
}

// The folder made with its final rights, or the one already there once it has passed the checks;
// open in either case, for its rights to be set through the handle.
Result<UniqueHandle> take_folder(const std::filesystem::path& folder, const Descriptor& rights, const SetupNote& note) {
    SECURITY_ATTRIBUTES made_with{sizeof made_with, rights.get(), FALSE};
    const bool made = CreateDirectoryW(folder.c_str(), &made_with) != 0;
    if (!made && GetLastError() != ERROR_ALREADY_EXISTS) {
        return fail(failed_on("cannot create the folder", folder));
    }
    UniqueHandle handle = open_unfollowed(folder);
    if (!handle.valid()) return fail(failed_on("cannot open the folder", folder));
    const auto kind = attributes(handle.get(), folder);
    if (!kind) return fail(kind.error().text);
    if ((*kind & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return fail(reparse_point_refused(folder));
    if ((*kind & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return fail(shown(folder) + " is a file, not a folder. Remove it and install again");
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR current = nullptr;
    const DWORD read = GetSecurityInfo(handle.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                       nullptr, nullptr, &current);
    if (read != ERROR_SUCCESS) return fail(failed("cannot read the owner of " + shown(folder), read));
    const LocalMemory owned(current);
    if (!is_trusted_owner(owner)) {
        return fail(shown(folder) + " is owned by " + account_name(owner) +
                    ", not by Administrators, SYSTEM or TrustedInstaller: someone else may have prepared it. Look "
                    "at what it holds, remove it, and install again");
    }
    note((made ? "created " : "took over ") + shown(folder) + (made ? "" : ", owned by " + account_name(owner)));
    return handle;
}

Result<void> set_folder_rights(HANDLE folder, const std::filesystem::path& path, const Descriptor& rights,
                               const SetupNote& note) {
    const DWORD parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    const DWORD result =
        SetSecurityInfo(folder, SE_FILE_OBJECT, parts, rights.owner(), nullptr, rights.dacl(), nullptr);
    if (result != ERROR_SUCCESS) return fail(failed("cannot set the access rights of " + shown(path), result));
    note("set the owner and access rights of " + shown(path));
    return {};
}

// Owner Administrators and exactly the rights the folder passes on, for everything in it at any
// depth, each opened as itself. `skip` names an entry of the top folder with rights of its own.
Result<void> reset_contents(const std::filesystem::path& folder, const FolderRights& rights, std::wstring_view skip,
                            std::size_t& count) {
    WIN32_FIND_DATAW entry{};
    const HANDLE search =
        FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return {};
        return fail(failed_on("cannot list", folder));
    }
    const std::unique_ptr<void, decltype(&FindClose)> listing(search, &FindClose);
    do {
        const std::wstring_view name = entry.cFileName;
        if (name == L"." || name == L".." || name == skip) continue;
        const std::filesystem::path path = folder / name;
        const UniqueHandle handle = open_unfollowed(path);
        if (!handle.valid()) return fail(failed_on("cannot open", path));
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(handle.get(), &info)) {
            return fail(failed_on("cannot read the attributes of", path));
        }
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return fail(reparse_point_refused(path));
        const bool subfolder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (!subfolder && info.nNumberOfLinks > 1) {
            return fail(shown(path) +
                        " has other names (hard links) elsewhere: its rights would change there too. Remove it and "
                        "install again");
        }
        const Descriptor& wanted = subfolder ? rights.subfolder : rights.file;
        if (!SetKernelObjectSecurity(handle.get(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                     wanted.get())) {
            return fail(failed_on("cannot reset the owner and access rights of", path));
        }
        ++count;
        if (subfolder) {
            if (auto inner = reset_contents(path, rights, L"", count); !inner) return inner;
        }
    } while (FindNextFileW(search, &entry));
    return {};
}

Result<void> secure_folder(const std::filesystem::path& folder, const FolderRights& rights, std::wstring_view skip,
                           const SetupNote& note) {
    if (!rights.valid()) return fail("the access rights to set do not parse");
    const auto handle = take_folder(folder, rights.own, note);
    if (!handle) return fail(handle.error().text);
    if (auto set = set_folder_rights(handle->get(), folder, rights.own, note); !set) return set;
    std::size_t count = 0;
    if (auto reset = reset_contents(folder, rights, skip, count); !reset) return reset;
    if (count == 0) return {};
    note("reset the owner and access rights of " + std::to_string(count) +
         (count == 1 ? " entry in " : " entries in ") + shown(folder));
    return {};
}

}  // namespace

std::wstring data_folder_rights() {
    return rights(L"P", L"OICI", read_and_execute);
}

std::wstring log_folder_rights() {
    return rights(L"P", L"OICI", modify);
}

Result<void> secure_data_folder(const std::filesystem::path& data_folder, const SetupNote& note) {
    enable_backup_and_restore();
    // The data folder first: once it is secured, nobody else can put or swap anything in it.
    if (auto data = secure_folder(data_folder, FolderRights(read_and_execute), L"log", note); !data) return data;
    return secure_folder(data_folder / "log", FolderRights(modify), L"", note);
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
