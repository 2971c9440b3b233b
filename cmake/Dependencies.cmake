find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(SQLite3 REQUIRED)
find_package(CLI11 REQUIRED)

find_package(PkgConfig REQUIRED)
pkg_check_modules(Lua REQUIRED IMPORTED_TARGET lua5.2)
pkg_check_modules(CJson REQUIRED IMPORTED_TARGET libcjson)
pkg_check_modules(Pcre2 REQUIRED IMPORTED_TARGET libpcre2-32)
pkg_check_modules(WxSqlite REQUIRED IMPORTED_TARGET wxsqlite3-3.2)

find_package(wxWidgets 3.2 REQUIRED COMPONENTS base xml)
add_library(wx::base INTERFACE IMPORTED)
target_include_directories(wx::base INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(wx::base INTERFACE ${wxWidgets_DEFINITIONS}
    # Text becomes bytes only through the conversions of core/base/Text.h.
    wxNO_UNSAFE_WXSTRING_CONV)
target_link_libraries(wx::base INTERFACE ${wxWidgets_LIBRARIES})
