# Compiles and links with the hardening flags the distribution builds its own packages with, as
# dpkg-buildflags gives them with every hardening feature on: stack protector, format checks,
# fortified libc calls, read-only relocations bound at start (-z relro -z now). The build type
# keeps deciding optimisation and debug information, so -O and -g are left out of what is taken;
# _FORTIFY_SOURCE works only in optimised code and is set for the optimised build types alone.
# Sanitizer and fuzzing builds bring their own instrumentation and are left as they are.
option(KUMONERI_HARDENING "Build with the distribution's hardening flags (dpkg-buildflags)" ON)

if(NOT KUMONERI_HARDENING OR KUMONERI_SANITIZE OR KUMONERI_FUZZ)
    return()
endif()
find_program(KUMONERI_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT KUMONERI_DPKG_BUILDFLAGS)
    message(STATUS "Hardening flags left out: dpkg-buildflags (dpkg-dev) is missing")
    return()
endif()

# One of CPPFLAGS, CXXFLAGS, LDFLAGS, as a list, without what the build type decides.
function(kumoneri_distribution_flags name out)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${KUMONERI_DPKG_BUILDFLAGS} --get ${name}
        OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${text}")
    # -ffile-prefix-map names the folder dpkg-buildflags ran in, which is not this source tree.
    list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*|ffile-prefix-map=.*)$")
    set(${out} ${flags} PARENT_SCOPE)
endfunction()

kumoneri_distribution_flags(CPPFLAGS preprocessor_flags)
kumoneri_distribution_flags(CXXFLAGS compiler_flags)
kumoneri_distribution_flags(LDFLAGS linker_flags)

set(optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
foreach(flag IN LISTS preprocessor_flags)
    if(flag MATCHES "^-D_FORTIFY_SOURCE")
        add_compile_options($<${optimised}:${flag}>)
    else()
        add_compile_options(${flag})
    endif()
endforeach()
add_compile_options(${compiler_flags})
add_link_options(${linker_flags})
message(STATUS "Hardening flags: ${preprocessor_flags} ${compiler_flags} ${linker_flags}")
