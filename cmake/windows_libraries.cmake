# The libraries of the Windows cross build, from the private prefix that scripts/build-windows fills:
# expat and libcurl (Schannel) built from source, the header-only ones copied.
find_package(CURL CONFIG REQUIRED)
find_package(expat CONFIG REQUIRED)
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
find_path(HEADER_ONLY_INCLUDE_DIR nlohmann/json.hpp REQUIRED)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${HEADER_ONLY_INCLUDE_DIR})

# spdlog header-only over fmt header-only.
add_library(spdlog::spdlog INTERFACE IMPORTED)
target_include_directories(spdlog::spdlog SYSTEM INTERFACE ${HEADER_ONLY_INCLUDE_DIR})
target_compile_definitions(spdlog::spdlog INTERFACE FMT_HEADER_ONLY)

# Windows 10 API level; Asio's sockets.
add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
set(CORVANTIS_SYSTEM_LIBRARIES ws2_32 mswsock)
