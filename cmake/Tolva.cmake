# Build habits shared by every target of the project.

set(TOLVA_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wformat=2)
if(TOLVA_WERROR)
    list(APPEND TOLVA_WARNINGS -Werror)
endif()

if(TOLVA_SANITIZE)
    string(REPLACE ";" "," _tolva_san "${TOLVA_SANITIZE}")
    add_compile_options(-fsanitize=${_tolva_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${_tolva_san})
endif()

# Coverage for the fuzzers reaches into every library the targets link.
if(TOLVA_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(TOLVA_CLANG_TIDY)
    find_program(CLANG_TIDY_EXE NAMES clang-tidy REQUIRED)
    set(CMAKE_CXX_CLANG_TIDY ${CLANG_TIDY_EXE})
    # Sources generated into the build tree (moc, rcc) are not ours to restyle: the configuration
    # clang-tidy finds beside them checks nothing that fires on them.
    file(WRITE ${CMAKE_BINARY_DIR}/.clang-tidy "Checks: '-*,misc-unused-alias-decls'\n")
endif()

# tolva_target(<target>): the project's warning set for a target of our own.
function(tolva_target target)
    target_compile_options(${target} PRIVATE ${TOLVA_WARNINGS})
endfunction()

# tolva_test(<name> SOURCES ... LIBS ... [LABELS ...] [QT] [WEBENGINE] [WHOLE [WHOLE_EXCLUDE <filter>]]):
# one GoogleTest executable, registered test by test with ctest. QT tests get a QApplication and
# run offscreen whatever the developer's shell says. WEBENGINE tests (QT too) load Chromium, whose
# own allocations the address sanitizer misreads and whose process-lifetime caches it would report
# as leaks. WHOLE programs also run all their tests in one process, as the test <name>.WholeProgram:
# what one test leaves behind in the process fails it; WHOLE_EXCLUDE leaves out tests (a gtest
# filter) that keep nothing in the process, such as those that only drive child processes.
function(tolva_test name)
    cmake_parse_arguments(T "QT;WEBENGINE;WHOLE" "WHOLE_EXCLUDE" "SOURCES;LIBS;LABELS" ${ARGN})
    # The core's tests, built alone by the core_tests target (the thread-sanitizer run of CI).
    if("core" IN_LIST T_LABELS)
        set_property(GLOBAL APPEND PROPERTY TOLVA_CORE_TESTS ${name})
    endif()
    if(T_WEBENGINE)
        set(T_QT ON)
    endif()
    add_executable(${name} ${T_SOURCES})
    tolva_target(${name})
    # The undefined-behaviour sanitizer's dynamic-type check stays on the product's code that the
    # tests run; on the test programs' own code, most of it GoogleTest's and GoogleMock's
    # templates, it made the build a third slower.
    if(TOLVA_SANITIZE MATCHES "undefined")
        target_compile_options(${name} PRIVATE -fno-sanitize=vptr)
    endif()
    # Every test program has the toolkit-free, service-free helpers of tests/support; the others
    # (log capture, stand-in service, session fixture) come with LIBS where a test uses them.
    target_link_libraries(${name} PRIVATE ${T_LIBS} tolva_test_support GTest::gtest GTest::gmock)
    if(T_QT)
        target_link_libraries(${name} PRIVATE tolva_qt_test_main)
    else()
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    # Whatever a test forgets to point elsewhere stays out of the developer's documents folder.
    set(_env "TOLVA_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
        "XDG_DOCUMENTS_DIR=${CMAKE_BINARY_DIR}/test-documents")
    if(T_QT)
        list(APPEND _env "QT_QPA_PLATFORM=offscreen" "QTWEBENGINE_DISABLE_SANDBOX=1")
    endif()
    if(TOLVA_SANITIZE MATCHES "address" AND T_WEBENGINE)
        list(APPEND _env "ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0")
    elseif(TOLVA_SANITIZE MATCHES "address")
        list(APPEND _env "ASAN_OPTIONS=detect_leaks=1"
             "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
    elseif(TOLVA_SANITIZE MATCHES "thread")
        list(APPEND _env "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
    endif()
    gtest_discover_tests(${name} TEST_LIST ${name}_TESTS DISCOVERY_TIMEOUT 60)
    # List-valued properties do not survive the discovery script: set them once the tests exist.
    set(_props "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
    file(WRITE "${_props}"
        "set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT \"${_env}\" LABELS \"${T_LABELS}\")\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_props}")
    if(T_WHOLE)
        # Shuffled, with a fixed seed so that a failing order comes back.
        set(_filter)
        if(T_WHOLE_EXCLUDE)
            set(_filter "--gtest_filter=-${T_WHOLE_EXCLUDE}")
        endif()
        add_test(NAME ${name}.WholeProgram
                 COMMAND ${name} --gtest_shuffle --gtest_random_seed=7 ${_filter})
        set_tests_properties(${name}.WholeProgram PROPERTIES ENVIRONMENT "${_env}"
                             LABELS "${T_LABELS}")
    endif()
endfunction()
