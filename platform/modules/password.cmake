# Libraries of the password provider and changer (secret.cpp): libcrypt for
# yescrypt hashes, libpam for the login password, libdl to notice pam_wrapper
# in tests. The registry store is compiled in platform_core.
find_library(KERAUNEL_CRYPT_LIB crypt REQUIRED)
find_library(KERAUNEL_PAM_LIB pam REQUIRED)
find_path(KERAUNEL_PAM_INCLUDE security/pam_appl.h REQUIRED)
add_library(platform_modules_deps INTERFACE)
target_link_libraries(platform_modules_deps INTERFACE ${KERAUNEL_CRYPT_LIB} ${KERAUNEL_PAM_LIB} ${CMAKE_DL_LIBS})
target_include_directories(platform_modules_deps INTERFACE ${KERAUNEL_PAM_INCLUDE} ${CMAKE_SOURCE_DIR}/platform/core)
