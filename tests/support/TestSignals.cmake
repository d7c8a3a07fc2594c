# lum_test_signals: test signal generators and the sung lines of known pitch curves, plain C++.
# The tests and the benchmarks both use it; whichever of them is configured first defines it.
if(NOT TARGET lum_test_signals)
    add_library(lum_test_signals STATIC ${CMAKE_CURRENT_LIST_DIR}/Signals.cpp ${CMAKE_CURRENT_LIST_DIR}/PitchCurves.cpp)
    target_include_directories(lum_test_signals PUBLIC ${CMAKE_CURRENT_LIST_DIR})
    target_link_libraries(lum_test_signals PRIVATE juce::juce_recommended_warning_flags)
endif()
