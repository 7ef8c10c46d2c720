// corvantis-setup.exe DATA_FOLDER: run by the installer as LocalSystem, once the service exists,
// for what the installer's tables cannot say: the access rights of the data folder and the
// restart of the service after a failure. Writes one line on standard error when it fails.
#include <cstdio>
#include <filesystem>

#include "platform/install_setup_windows.hpp"

int wmain(int argc, wchar_t** argv) {
    namespace platform = corvantis::platform;
    if (argc != 2) {
        std::fputs("usage: corvantis-setup DATA_FOLDER\n", stderr);
        return 2;
    }
    // The installer passes "[DATADIR]." so that the folder's final backslash cannot escape the quote.
    std::filesystem::path data_folder = std::filesystem::path(argv[1]).lexically_normal();
    if (!data_folder.has_filename()) data_folder = data_folder.parent_path();
    if (const auto rights = platform::restrict_data_folder(data_folder); !rights) {
        std::fprintf(stderr, "corvantis-setup: %s\n", rights.error().text.c_str());
        return 1;
    }
    const auto restart = platform::restart_on_failure();
    if (!restart) {
        std::fprintf(stderr, "corvantis-setup: %s\n", restart.error().text.c_str());
        return 1;
    }
    if (!restart->empty()) std::fprintf(stderr, "corvantis-setup: %s\n", restart->c_str());
    return 0;
}
