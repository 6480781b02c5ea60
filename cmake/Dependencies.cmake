# Every outside library, found once and exposed as an imported target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Svg Test)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(toml11 REQUIRED)

pkg_check_modules(SERIALPORT REQUIRED IMPORTED_TARGET libserialport)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(MARKDOWN REQUIRED IMPORTED_TARGET libmarkdown)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)

# Header-only libraries without a usable package file.
add_library(tv_rapidjson INTERFACE)
target_include_directories(tv_rapidjson SYSTEM INTERFACE /usr/include)
add_library(tv_valijson INTERFACE)
target_compile_definitions(tv_valijson INTERFACE VALIJSON_USE_EXCEPTIONS=1)
add_library(tv_httplib INTERFACE)
target_link_libraries(tv_httplib INTERFACE PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB)
