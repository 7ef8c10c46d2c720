// install_rights_test SERVICE_SID: the access rights the installer gives the data folder, as
// Windows reads the descriptors it sets.
// install_rights_test secure FOLDER: secures FOLDER as the installer does, printing each thing
// done, then "secured" or "refused: " and why.
// install_rights_test rights PATH: the owner and access rights of a real folder or file, as
// Windows (or Wine) reports them: "owner SID", then "dacl SDDL".
#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "install_setup.hpp"

namespace {

constexpr DWORD read_and_execute = 0x1200a9;
constexpr DWORD modify = 0x1301bf;
constexpr DWORD full_control = 0x1f01ff;
constexpr BYTE folders_and_files = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
std::string service_account;  // the SID of "NT SERVICE\corvantis", from the command line

int failures = 0;

void expect(bool condition, const char* folder, const char* what) {
    if (condition) return;
    std::printf("%s: %s\n", folder, what);
    ++failures;
}

std::string sid_text(PSID sid) {
    char* text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) return "?";
    std::string result(text);
    LocalFree(text);
    return result;
}

// Every SID's allowed rights for the folder, its subfolders and files; a denying or partial
// entry counts as a failure, since the descriptor has none.
void check(const char* folder, const std::wstring& sddl, DWORD service_rights) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        expect(false, folder, "the descriptor does not parse");
        return;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    expect((control & SE_DACL_PROTECTED) != 0, folder, "inherits from ProgramData");

    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    expect(owner != nullptr && sid_text(owner) == "S-1-5-32-544", folder, "not owned by Administrators");

    PACL dacl = nullptr;
    BOOL present = FALSE;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    std::map<std::string, DWORD> allowed;
    for (DWORD index = 0; dacl != nullptr && index < dacl->AceCount; ++index) {
        void* entry = nullptr;
        GetAce(dacl, index, &entry);
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        const bool whole = ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && ace->Header.AceFlags == folders_and_files;
        expect(whole, folder, "an entry that is not an allowing one for folder, subfolders and files");
        allowed[sid_text(&ace->SidStart)] |= ace->Mask;
    }
    const std::map<std::string, DWORD> expected = {
        {"S-1-5-32-544", full_control}, {"S-1-5-18", full_control}, {service_account, service_rights}};
    expect(allowed == expected, folder, "others than Administrators, SYSTEM and the service have rights");
    LocalFree(descriptor);
}

}  // namespace

int secure(const char* folder) {
    const auto secured = corvantis::platform::secure_data_folder(
        folder, [](const std::string& done) { std::printf("%s\n", done.c_str()); });
    if (!secured) {
        std::printf("refused: %s\n", secured.error().text.c_str());
        return 1;
    }
    std::printf("secured\n");
    return 0;
}

int show_rights(const char* path) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    const DWORD read = GetNamedSecurityInfoA(path, SE_FILE_OBJECT, parts, &owner, nullptr, &dacl, nullptr, &descriptor);
    if (read != ERROR_SUCCESS) {
        std::printf("cannot read the rights: %lu\n", read);
        return 1;
    }
    char* text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                         nullptr);
    std::printf("owner %s\ndacl %s\n", sid_text(owner).c_str(), text != nullptr ? text : "?");
    LocalFree(text);
    LocalFree(descriptor);
    return 0;
}

int main(int argc, char** argv) {
    namespace platform = corvantis::platform;
    if (argc == 3 && std::string_view(argv[1]) == "secure") return secure(argv[2]);
    if (argc == 3 && std::string_view(argv[1]) == "rights") return show_rights(argv[2]);
    if (argc != 2) {
        std::fputs("usage: install_rights_test SERVICE_SID | secure FOLDER | rights PATH\n", stderr);
        return 2;
    }
    service_account = argv[1];
    check("data folder", platform::data_folder_rights(), read_and_execute);
    check("log folder", platform::log_folder_rights(), modify);
    std::printf("%s\n", failures == 0 ? "all rights as expected" : "wrong rights");
    return failures == 0 ? 0 : 1;
}
