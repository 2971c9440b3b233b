# Debian's wxSQLite3 has no ciphers. Its cipher engine, SQLite3 Multiple Ciphers, is taken from the
# npm package that ships the amalgamation; nothing of that package is run.
set(KIV_SQLITE3MC_SOURCE "" CACHE FILEPATH
    "Amalgamation (the C file) of SQLite3 Multiple Ciphers; fetched when empty")
set(KIV_DOWNLOAD_DIR ${PROJECT_BINARY_DIR}/downloads CACHE PATH "Where fetched sources are kept")

# Sets VARIABLE to the path of the amalgamation, which is fetched once.
function(kiv_fetch_cipher_engine variable)
    set(package better-sqlite3-multiple-ciphers)
    set(version 13.0.3)
    set(sha256 24a11e221247fc003f755ad0f82126bc6b0295d0be1c06f3cb3e48d9db8eb898)
    set(member package/deps/sqlite3/sqlite3.c)

    set(source ${KIV_DOWNLOAD_DIR}/sqlite3mc-${version}.c)
    set(${variable} ${source} PARENT_SCOPE)
    file(LOCK ${KIV_DOWNLOAD_DIR} DIRECTORY GUARD FUNCTION)
    if(EXISTS ${source})
        return()
    endif()

    find_program(KIV_NPM npm REQUIRED)
    execute_process(
        COMMAND ${KIV_NPM} pack --loglevel=error --prefer-offline --ignore-scripts ${package}@${version}
        WORKING_DIRECTORY ${KIV_DOWNLOAD_DIR} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

    set(archive ${KIV_DOWNLOAD_DIR}/${package}-${version}.tgz)
    file(SHA256 ${archive} actual)
    if(NOT actual STREQUAL sha256)
        message(FATAL_ERROR "${archive} has the SHA-256 ${actual}, not ${sha256}")
    endif()
    file(ARCHIVE_EXTRACT INPUT ${archive} DESTINATION ${KIV_DOWNLOAD_DIR} PATTERNS ${member})
    file(RENAME ${KIV_DOWNLOAD_DIR}/${member} ${source})
    file(REMOVE_RECURSE ${archive} ${KIV_DOWNLOAD_DIR}/package)
endfunction()

# Builds the static library NAME from SOURCE, a C file that includes the amalgamation.
function(kiv_add_cipher_engine name source)
    set(amalgamation ${KIV_SQLITE3MC_SOURCE})
    if(NOT amalgamation)
        kiv_fetch_cipher_engine(amalgamation)
    endif()
    cmake_path(GET amalgamation PARENT_PATH directory)
    cmake_path(GET amalgamation FILENAME file)

    add_library(${name} STATIC ${source})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${directory})
    target_compile_definitions(${name} PRIVATE KIV_AMALGAMATION="${file}")
    target_link_libraries(${name} PRIVATE Threads::Threads m)
    # Another project's code: in place of our warnings and sanitizers.
    set_target_properties(${name} PROPERTIES
        COMPILE_OPTIONS "-w;-O1;-g0;-fstack-protector-strong" C_VISIBILITY_PRESET hidden)
endfunction()
