# Every tst_*.cpp in the calling folder becomes one Qt Test executable,
# linked with the app library and run offscreen.
find_package(Qt6 REQUIRED COMPONENTS Test)

function(tk_add_qt_tests)
  set(CMAKE_AUTOMOC ON)
  file(GLOB tk_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  foreach(src IN LISTS tk_tests)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE tkapp Qt6::Test)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600)
  endforeach()
endfunction()
