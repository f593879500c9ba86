# Built-in settings. Every value is a cache variable of the same name; for the hosts and
# addresses an environment variable of that name overrides the value at run time.
set(ORVANTA_SEARCH_HOST "http://www.baidu.com" CACHE STRING "Search host, with its scheme")
set(ORVANTA_VERIFY_HOST "http://verify.baidu.com" CACHE STRING "Verification host, with its scheme")
set(ORVANTA_SITE_URL "https://www.orvanta.example" CACHE STRING "The maker's web site (no trailing slash)")
set(ORVANTA_UPDATE_URL "https://www.orvanta.example/download/UpdateInfo.xml" CACHE STRING "Update description address")
# The publisher's release key (public half; the secret half never enters the tree).
set(ORVANTA_PUBLISHER_KEY "RWT7K2aLKVzkqH+Z2fGUO4WJvH8FSizyESrTQSo+khWWKEXu1WdVU6Lz" CACHE STRING
    "minisign public key the updater checks installers against")

set(ORVANTA_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/settings_builtin.h.in
               ${ORVANTA_GENERATED_DIR}/orvanta_settings_builtin.h @ONLY)
