# LumMIDI's LV2 wrapper: the framework's installed juce_LV2_Client.cpp with juce_LV2_Client.patch
# applied, made at configure time in the build folder. The patch is for one file of one framework
# version, so both are checked first; any other version stops the configure with what to do.
#
# lum_patched_lv2_wrapper(<var>) sets <var> to the patched file's path.

set(LUM_LV2_WRAPPER_JUCE_VERSION 7.0.5)
set(LUM_LV2_WRAPPER_SHA256 7cbca4accdbd9401b686ef063ce8cf7ef3315d8de2d948a4071ad03ef85e64d0)

function(lum_patched_lv2_wrapper out_var)
    set(original ${JUCE_MODULES_DIR}/juce_audio_plugin_client/LV2/juce_LV2_Client.cpp)
    set(patch_file ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/juce_LV2_Client.patch)
    set(patched_dir ${CMAKE_CURRENT_BINARY_DIR}/lv2)
    set(patched ${patched_dir}/LumLV2Client.cpp)

    lum_check_lv2_wrapper_original(${original})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${original} ${patch_file})

    # The installed file has CRLF line ends; the patch is written against LF ones.
    file(READ ${original} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    file(MAKE_DIRECTORY ${patched_dir})
    file(WRITE ${patched_dir}/juce_LV2_Client.cpp "${text}")

    find_program(LUM_PATCH patch REQUIRED)
    execute_process(
        COMMAND ${LUM_PATCH} --batch --forward --fuzz=0 --no-backup-if-mismatch --quiet
                --input=${patch_file} --output=${patched}.new ${patched_dir}/juce_LV2_Client.cpp
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "juce_LV2_Client.patch does not apply to ${original}:\n${output}")
    endif()
    # Rewritten only when it changes, so that a configure alone does not rebuild the LV2.
    file(COPY_FILE ${patched}.new ${patched} ONLY_IF_DIFFERENT)
    file(REMOVE ${patched}.new)
    set(${out_var} ${patched} PARENT_SCOPE)
endfunction()

function(lum_check_lv2_wrapper_original original)
    if(NOT JUCE_VERSION VERSION_EQUAL LUM_LV2_WRAPPER_JUCE_VERSION)
        message(FATAL_ERROR
            "juce_LV2_Client.patch is for JUCE ${LUM_LV2_WRAPPER_JUCE_VERSION}'s LV2 wrapper, the installed "
            "framework is JUCE ${JUCE_VERSION}: make the patch again for this version (see the notes at "
            "the top of Source/app/lv2/juce_LV2_Client.patch), or install juce-modules-source "
            "${LUM_LV2_WRAPPER_JUCE_VERSION}")
    endif()
    if(NOT EXISTS ${original})
        message(FATAL_ERROR "The framework's LV2 wrapper ${original} is missing: install juce-modules-source")
    endif()
    file(SHA256 ${original} sha256)
    if(NOT sha256 STREQUAL LUM_LV2_WRAPPER_SHA256)
        message(FATAL_ERROR
            "${original} is not the file juce_LV2_Client.patch is for (JUCE ${LUM_LV2_WRAPPER_JUCE_VERSION} "
            "as Debian's juce-modules-source 7.0.5+ds-1 installs it; its SHA-256 is ${sha256}, expected "
            "${LUM_LV2_WRAPPER_SHA256}): make the patch again for the installed file (see the notes at "
            "the top of the patch)")
    endif()
endfunction()
