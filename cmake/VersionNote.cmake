# Every program carries its FileVersion string in an ELF note section (.note.orvanta.version),
# so the updater can read the installed version without running the program.
set(ORVANTA_FILE_VERSION "${PROJECT_VERSION}.0" CACHE STRING "FileVersion string stamped into every program")

function(orvanta_add_version_note target)
  if(WIN32)
    # On Windows the same string is the VERSIONINFO resource's FileVersion.
    orvanta_windows_resources(${target} VERSION)
    return()
  endif()
  set(out ${CMAKE_BINARY_DIR}/generated/version_note_${target}.c)
  string(LENGTH "${ORVANTA_FILE_VERSION}" len)
  math(EXPR descsz "${len} + 1")
  math(EXPR padded "((${descsz} + 3) / 4) * 4")
  file(WRITE ${out}.in
"/* Generated: the FileVersion note of ${target}. */
struct orvanta_version_note {
    unsigned int namesz, descsz, type;
    char name[8];
    char desc[${padded}];
};
__attribute__((section(\".note.orvanta.version\"), aligned(4), used))
static const struct orvanta_version_note orvanta_version_note = {
    8, ${descsz}, 1, \"Orvanta\", \"${ORVANTA_FILE_VERSION}\"};
")
  configure_file(${out}.in ${out} COPYONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()
