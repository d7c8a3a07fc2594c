# Two small changes to JUCE 7.0.5's own files give the standalone app a MIDI output port of its own
# on JACK (JackMidiOutput): the JACK device tells a hook about its client and about every period
# (juce_linux_JackAudio.patch), and the processor player hands each block's MIDI to a hook
# (juce_AudioProcessorPlayer.patch). Without a hook installed both behave as JUCE's own.
#
# The patches are applied at configure time to copies in the build folder: a module's main file
# includes its parts by relative path, so the module's main file is copied next to the patched
# part, and finds every other part of the module in JUCE's own folder.

if(NOT JUCE_VERSION VERSION_EQUAL 7.0.5)
    message(FATAL_ERROR "Source/app/jack/*.patch are made for JUCE 7.0.5's files; "
                        "JUCE ${JUCE_VERSION} needs them made again")
endif()

find_program(LUM_PATCH patch REQUIRED)

# lum_patch_juce_module(<module> <part> <patch>): compiles <module> (a JUCE module target) from
# a copy of its main file that includes <part> (a path inside the module) changed by <patch>.
function(lum_patch_juce_module module part patch)
    get_target_property(sources ${module} INTERFACE_SOURCES)
    set(main_file "")
    foreach(source IN LISTS sources)
        if(source MATCHES "/${module}\\.cpp$")
            set(main_file "${source}")
        endif()
    endforeach()
    if(NOT main_file)
        message(FATAL_ERROR "${module} has no ${module}.cpp to patch")
    endif()
    get_filename_component(module_dir "${main_file}" DIRECTORY)

    set(patched "${PROJECT_BINARY_DIR}/juce-patched/${module}")
    set(staging "${PROJECT_BINARY_DIR}/juce-patched/${module}.staging")
    file(REMOVE_RECURSE "${staging}")
    get_filename_component(part_dir "${part}" DIRECTORY)
    file(COPY "${module_dir}/${part}" DESTINATION "${staging}/${module}/${part_dir}")
    execute_process(
        COMMAND ${LUM_PATCH} --batch --forward --silent -p1 -d "${staging}" -i "${CMAKE_CURRENT_LIST_DIR}/${patch}"
        RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(failed)
        message(FATAL_ERROR "${patch} does not apply to ${module_dir}/${part}:\n${output}")
    endif()
    # Copied only when they changed, so that a new configure does not rebuild the module.
    file(MAKE_DIRECTORY "${patched}/${part_dir}")
    file(COPY_FILE "${staging}/${module}/${part}" "${patched}/${part}" ONLY_IF_DIFFERENT)
    file(COPY_FILE "${main_file}" "${patched}/${module}.cpp" ONLY_IF_DIFFERENT)
    file(REMOVE_RECURSE "${staging}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/${patch}")

    list(TRANSFORM sources REPLACE "^${main_file}$" "${patched}/${module}.cpp")
    set_target_properties(${module} PROPERTIES INTERFACE_SOURCES "${sources}")
    set_source_files_properties("${patched}/${module}.cpp" TARGET_DIRECTORY LumMIDI
                                PROPERTIES INCLUDE_DIRECTORIES "${module_dir}")
endfunction()

lum_patch_juce_module(juce_audio_devices native/juce_linux_JackAudio.cpp juce_linux_JackAudio.patch)
lum_patch_juce_module(juce_audio_utils players/juce_AudioProcessorPlayer.cpp juce_AudioProcessorPlayer.patch)
