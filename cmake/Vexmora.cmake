# Shared build helpers for every module.

# In a unity batch every source but the first is an included file, and GCC
# takes its anonymous-namespace types for a header's: -Wsubobject-linkage
# then warns about every test fixture, which is sound in a source of its own.
set(VEXMORA_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers -Wno-subobject-linkage)

add_library(vexmora_build_flags INTERFACE)
target_compile_options(vexmora_build_flags INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:${VEXMORA_WARNINGS}>)
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  # Debug builds keep assertions and the libstdc++ container checks.
  target_compile_definitions(vexmora_build_flags INTERFACE _GLIBCXX_ASSERTIONS)
endif()
# The test programs are large (most of the engine, the sanitizers, full
# debug information): LLVM's linker links them about four times faster than
# the default one, so it is used wherever the machine has it.
option(VEXMORA_LLD "Link with LLVM's linker when it is installed" ON)
if(VEXMORA_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld VEXMORA_HAVE_LLD)
  if(VEXMORA_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
# A module's library lists its object files instead of holding copies of
# them: every object is on disk once, and the linker reads it where it lies.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()
# Each module's sources are compiled a few at a time as one unit, so the
# headers they share (the standard library, glm, GoogleTest) are parsed
# once per batch instead of once per file. A file that can't share a unit
# (it leaves a macro defined, or its file-local names clash with another's)
# sets SKIP_UNITY_BUILD_INCLUSION in its module's CMakeLists.txt.
option(VEXMORA_UNITY "Compile each module's sources in batches" ON)
set(VEXMORA_UNITY_BATCH 16 CACHE STRING "Sources per unity batch")
if(VEXMORA_SANITIZE)
  # Line tables are all a sanitizer report needs for its file:line frames;
  # full debug information doubles the object files and the link time.
  # They are kept compressed, in the object files and in the programs: a
  # sanitized build is tens of programs of up to half a gigabyte, a fifth of
  # it line tables and names, which compress to a quarter for a cost the
  # build does not show (the symbolizers read them compressed).
  #
  # VEXMORA_SANITIZE_OPTIMIZE optimises the whole sanitized build, with the
  # frame pointers the sanitizers' reports walk kept. The default is -Og:
  # on a clean two-core build it compiled in an eighth less time than -O1,
  # the level the sanitizers' authors advise for speed, and the suite's
  # cases took the same time at both (their time goes to the software
  # renderer, the script machine and the processes they start, none built
  # here). At -O0 every player-level test plays at a fraction of its speed
  # (simulation-bound ones a fifth), for a compile a fifth faster than -O1.
  # The suite finds the same faults at each (the replay driver's check
  # holds a heap overrun and a signed overflow that must be reported).
  # Empty, it is built unoptimised, for a debugger.
  #
  # Points-to analysis is left out of it at -O1 (-Og has none): on the
  # sanitizers' instrumented code it was 40% of the compile of the script
  # host's batch (540 s of processor time, 327 s without it) and 7-8% of the
  # net and script tests' batches. It only sharpens what the optimiser knows
  # of aliasing, and changes no check the sanitizers make.
  set(VEXMORA_SANITIZE_OPTIMIZE "-Og" CACHE STRING "Optimisation of the sanitized build, such as -Og or -O1 (empty: none)")
  # The test programs' own sources (the cases and their helpers, not the
  # engine they link) are compiled at -Og: a sanitized case file at -O1
  # took half as long again to compile (a batch of the script tests, 305 s
  # against 201 s at -Og and 184 s at -O0), half the build's compile time is
  # test files, and the engine a case drives keeps the build's optimisation.
  # -Og rather than -O0, as the template code a case instantiates (the
  # standard containers, the document codecs) may be the copy the engine
  # calls. Empty, they are built as the rest.
  set(VEXMORA_TEST_OPTIMIZE "-Og" CACHE STRING "Optimisation of the sanitized test programs' own sources (empty: as the build)")
  # Those sources are also built without the address checker's watch on a
  # local used after its block has ended (every other check stays on): its
  # poisoning of each temporary was a fifth of a case batch's compile (the
  # script tests' batch, 142 s against 113 s), and it watches the cases'
  # own frames, not the engine's, whose sources keep it. Empty, they keep it.
  set(VEXMORA_TEST_SANITIZE "-fno-sanitize-address-use-after-scope" CACHE STRING
      "Sanitizer options of the sanitized test programs' own sources (empty: as the build)")
  set(_vexmora_test_flags ${VEXMORA_TEST_SANITIZE})
  if(VEXMORA_SANITIZE_OPTIMIZE AND VEXMORA_TEST_OPTIMIZE)
    list(PREPEND _vexmora_test_flags ${VEXMORA_TEST_OPTIMIZE})
  endif()
  set(_vexmora_sanitize_flags "${VEXMORA_SANITIZE_OPTIMIZE} -g1 -gz")
  if(VEXMORA_SANITIZE_OPTIMIZE)
    string(APPEND _vexmora_sanitize_flags " -fno-tree-pta")
  endif()
  string(STRIP "${_vexmora_sanitize_flags}" _vexmora_sanitize_flags)
  set(CMAKE_C_FLAGS_DEBUG "${_vexmora_sanitize_flags}")
  set(CMAKE_CXX_FLAGS_DEBUG "${_vexmora_sanitize_flags}")
  add_link_options(-Wl,--compress-debug-sections=zlib)
  target_compile_options(vexmora_build_flags INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # The compiler collects its own garbage each time its heap has doubled
  # past 128 MB. A sanitized unity batch grows to gigabytes, and letting the
  # heap triple past half a gigabyte first took a tenth off the compile of
  # the largest batches (the script host's 113 s against 101 s, the editor
  # tests' 110 s against 97 s, the scene's 44 s against 39 s) for a fifth
  # more memory at their peak (the editor tests' 6.2 GB became 7.7 GB). What
  # is compiled is the same.
  target_compile_options(vexmora_build_flags INTERFACE --param=ggc-min-expand=200 --param=ggc-min-heapsize=524288)
  # Position-dependent programs: a sanitized program carries megabytes of
  # check records that a position-independent one relocates, page by page,
  # at every start; every test case is a process of its own, so linked this
  # way a test program starts in half the time.
  target_link_options(vexmora_build_flags INTERFACE -fsanitize=address,undefined -no-pie)
endif()

# A sanitized unity batch takes up to 3 GB to compile and a sanitized test
# program over 1 GB to link, so Ninja runs only as many of them at once as
# memory holds: on a machine with many cores and ordinary memory, one job per
# core has the compiler killed mid-build.
if(CMAKE_GENERATOR MATCHES "Ninja")
  cmake_host_system_information(RESULT _vexmora_mem_mb QUERY AVAILABLE_PHYSICAL_MEMORY)
  set(_vexmora_cgroup_limit "")
  foreach(_f /sys/fs/cgroup/memory.max /sys/fs/cgroup/memory/memory.limit_in_bytes)
    if(EXISTS ${_f})
      file(READ ${_f} _vexmora_cgroup_limit)
      string(STRIP "${_vexmora_cgroup_limit}" _vexmora_cgroup_limit)
      if(_vexmora_cgroup_limit MATCHES "^[0-9]+$")
        math(EXPR _vexmora_cgroup_mb "${_vexmora_cgroup_limit} / 1048576")
        if(_vexmora_cgroup_mb LESS _vexmora_mem_mb)
          set(_vexmora_mem_mb ${_vexmora_cgroup_mb})
        endif()
      endif()
    endif()
  endforeach()
  if(VEXMORA_SANITIZE)
    set(_vexmora_job_mb 3300)
  else()
    set(_vexmora_job_mb 1500)
  endif()
  # The few programs compiled as a handful of large batches
  # (vexmora_large_batches) take up to 6 GB a batch, nearly 8 GB for the
  # largest sanitized one: they have a pool of their own, one job for each
  # one and a half times 6 GB, and the ordinary pool counts the memory it
  # leaves.
  if(VEXMORA_SANITIZE)
    set(_vexmora_large_mb 6000)
  else()
    set(_vexmora_large_mb 3000)
  endif()
  math(EXPR _vexmora_large_jobs "${_vexmora_mem_mb} * 2 / (${_vexmora_large_mb} * 3)")
  if(_vexmora_large_jobs LESS 1)
    set(_vexmora_large_jobs 1)
  endif()
  math(EXPR _vexmora_mem_jobs "(${_vexmora_mem_mb} - ${_vexmora_large_jobs} * ${_vexmora_large_mb}) / ${_vexmora_job_mb}")
  if(_vexmora_mem_jobs LESS 1)
    set(_vexmora_mem_jobs 1)
  endif()
  set(VEXMORA_MEMORY_JOBS ${_vexmora_mem_jobs} CACHE STRING
    "Compile and link jobs run at once (from available memory at first configure)")
  set(VEXMORA_LARGE_BATCH_JOBS ${_vexmora_large_jobs} CACHE STRING
    "Large unity batches compiled at once, beside the other jobs (from available memory at first configure)")
  set_property(GLOBAL APPEND PROPERTY JOB_POOLS vexmora_memory=${VEXMORA_MEMORY_JOBS}
                                                vexmora_large_batches=${VEXMORA_LARGE_BATCH_JOBS})
  set(CMAKE_JOB_POOL_COMPILE vexmora_memory)
  set(CMAKE_JOB_POOL_LINK vexmora_memory)
endif()

function(vexmora_unity target)
  if(VEXMORA_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VEXMORA_UNITY_BATCH})
  endif()
endfunction()

# vexmora_large_batches(<target> <units>): the target's sources as that many
# units. At -O0 every unit emits its own copy of every inline function and
# template it uses, so for the heaviest targets (most of the engine's headers
# in every file) a few large units cut their compile time by a fifth to a
# quarter; a machine with two cores loses no parallelism while two of them
# are ready.
function(vexmora_large_batches target units)
  if(NOT (VEXMORA_UNITY AND TARGET ${target}))
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources count)
  math(EXPR batch "(${count} + ${units} - 1) / ${units}")
  set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${batch})
  if(CMAKE_GENERATOR MATCHES "Ninja")
    set_target_properties(${target} PROPERTIES JOB_POOL_COMPILE vexmora_large_batches)
  endif()
endfunction()

# vexmora_fast_under_sanitizers(<target> ...): these libraries are built at
# -O1 when the sanitizers are on. Their tests spend their time in the
# libraries' own loops (simulation substeps, meshing, path searches), which
# run four to five times slower at -O0; the sanitizers check the same at -O1.
function(vexmora_fast_under_sanitizers)
  if(VEXMORA_SANITIZE)
    foreach(target ${ARGN})
      target_compile_options(${target} PRIVATE -O1)
    endforeach()
  endif()
endfunction()

# vexmora_test_runs(<test program> <program> ...): the test program starts
# these programs, so it is linked only once they are. A dependency between
# the targets would hold every compile step of the test program until they
# are linked; on two cores that left a test program's large unit compiling
# alone at the end of the build.
function(vexmora_test_runs target)
  # A tree that builds only some test files (VEXMORA_TEST_FILES) is told
  # which programs its tests start by whoever builds it.
  if(VEXMORA_TEST_FILES)
    return()
  endif()
  foreach(program ${ARGN})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${program}>)
  endforeach()
endfunction()

# vexmora_add_module(<name> [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
# Builds one library per module directory. Public headers live in
# <dir>/include, private sources in <dir>/src.
function(vexmora_add_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(M_SOURCES)
    add_library(${name} STATIC ${M_SOURCES})
    vexmora_unity(${name})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC vexmora_build_flags ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE vexmora_build_flags ${M_DEPS})
  endif()
endfunction()

# vexmora_add_test(<name> SOURCES ... DEPS ... [ENV VAR=VALUE ...] [LABELS ...] [FIXTURES ...]
#                  [SERIAL <gtest filter>] [IN_TURN <gtest filter>] [MATCHES <gtest filter>]
#                  [PER_CASE] [OWN_PCH])
# One GoogleTest executable; each test suite becomes a CTest test, run as one
# process (cmake/VexmoraTestGroups.cmake: VEXMORA_TEST_CASES=1 in ctest's
# environment makes every case a test of its own). With PER_CASE every case is
# always a test of its own: for a program whose cases each run other programs
# for many seconds, its own start is nothing beside them and separate tests
# spread over the cores. The suites SERIAL names
# run with nothing else beside them: two real processes that play one
# rollback match, or one predicting what the other confirms, run at their own
# speeds, so a machine loaded by a parallel run stalls them for reasons of
# its own. The suites IN_TURN names run beside other tests, one at a time:
# matches of the netplay harness, whose machines keep to a clock and need a
# fraction of a core each, so a neighbouring test leaves them their pace
# (run alone they held the other cores idle for minutes), and floods of
# joins, two of which at once on two cores held the match they flood below
# its pace. The suites MATCHES names run as the IN_TURN ones do, in a turn of
# their own beside those: two players of a match that draws nothing, held to
# 60 frames a second, need a fraction of a core, so a neighbouring test
# leaves them their pace (run alone, they left two cores a third busy for
# six minutes once the build without the sanitizers was done). With OWN_PCH the
# program precompiles GoogleTest's header itself instead of using the build's
# shared copy: for one whose flags differ from the build's in a way that GCC
# refuses a precompiled header for.
#
# VEXMORA_TEST_FILES, a list of test files (paths from the top of the source
# tree), builds each test program from only those of its sources it names (a
# program holding none of them keeps all of its own): the tree without the
# sanitizers runs the few cases they rule out, and compiling the rest of
# their programs there cost minutes.
set(VEXMORA_TEST_FILES "" CACHE STRING "Test files the test programs are built from (empty: all)")
# VEXMORA_TEST_TURNS OFF lets the suites IN_TURN and MATCHES name run beside
# one another like any other test (SERIAL still runs alone): the tree without
# the sanitizers runs three paced matches of half a minute to two and a half
# minutes, which need a third of a core each there, and one at a time they
# held its pass for four minutes where the rest of it takes under two.
option(VEXMORA_TEST_TURNS "Matches and netplay suites take turns" ON)
function(vexmora_add_test name)
  if(NOT VEXMORA_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "PER_CASE;OWN_PCH" "SERIAL;IN_TURN;MATCHES" "SOURCES;DEPS;ENV;LABELS;FIXTURES" ${ARGN})
  if(VEXMORA_TEST_FILES)
    set(kept "")
    foreach(src ${T_SOURCES})
      get_filename_component(file ${src} ABSOLUTE)
      file(RELATIVE_PATH file ${CMAKE_SOURCE_DIR} ${file})
      if(file IN_LIST VEXMORA_TEST_FILES)
        list(APPEND kept ${src})
      endif()
    endforeach()
    if(kept)
      set(T_SOURCES ${kept})
    endif()
  endif()
  if(NOT TARGET vexmora_gtest_groups)
    add_library(vexmora_gtest_groups OBJECT ${CMAKE_SOURCE_DIR}/cmake/gtest_groups.cpp)
    target_link_libraries(vexmora_gtest_groups PRIVATE vexmora_build_flags GTest::gtest)
    # GoogleTest's header is most of what a small test file costs to compile:
    # it is parsed once for the whole build, here, and every test program
    # uses this precompiled copy (their flags are the build's own, and the
    # macros they add are none that GoogleTest reads).
    target_precompile_headers(vexmora_gtest_groups PRIVATE <gtest/gtest.h>)
    if(_vexmora_test_flags)
      target_compile_options(vexmora_gtest_groups PRIVATE ${_vexmora_test_flags})
    endif()
  endif()
  add_executable(${name} ${T_SOURCES} $<TARGET_OBJECTS:vexmora_gtest_groups>)
  # As the shared precompiled header was built (above).
  if(_vexmora_test_flags)
    target_compile_options(${name} PRIVATE ${_vexmora_test_flags})
  endif()
  vexmora_unity(${name})
  target_link_libraries(${name} PRIVATE vexmora_build_flags ${T_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(T_OWN_PCH)
    target_precompile_headers(${name} PRIVATE <gtest/gtest.h>)
  else()
    target_precompile_headers(${name} REUSE_FROM vexmora_gtest_groups)
  endif()
  target_compile_definitions(${name} PRIVATE VEXMORA_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  # The core's test helpers (a case's scratch folder held as a root of the
  # file door), header-only: a test that uses them links the core already.
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/vexmora-core/testing)
  # The environment is given through `env`, which runs both the listing of the
  # cases and every test.
  find_program(VEXMORA_ENV_PROGRAM env REQUIRED)
  set(emulator ${VEXMORA_ENV_PROGRAM} ${VEXMORA_TEST_ENV} ${T_ENV})
  # A budget per case (a suite's grows with its cases): a case that hangs
  # fails on its own instead of holding a job until the run's limit. The
  # longest cases play three minutes of a match, about 130 s under the
  # checker, with room for a loaded machine.
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_tests.cmake)
  if(NOT VEXMORA_TEST_TURNS)
    set(T_IN_TURN "")
    set(T_MATCHES "")
  endif()
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
            -D "TEST_EXECUTABLE=$<TARGET_FILE:${name}>"
            -D "TEST_NAME=${name}"
            -D "TEST_EMULATOR=${emulator}"
            -D "TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}"
            -D "TEST_SERIAL=${T_SERIAL}"
            -D "TEST_IN_TURN=${T_IN_TURN}"
            -D "TEST_MATCHES=${T_MATCHES}"
            -D "TEST_TIMEOUT=360"
            -D "TEST_PER_CASE=${T_PER_CASE}"
            -D "TEST_LABELS=${T_LABELS}"
            -D "TEST_FIXTURES=${T_FIXTURES}"
            -D "SUITES_DIR=${CMAKE_BINARY_DIR}/test-suites"
            -D "CTEST_FILE=${ctest_file}"
            -P ${CMAKE_SOURCE_DIR}/cmake/VexmoraTestGroups.cmake
    BYPRODUCTS ${ctest_file}
    VERBATIM)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS \"${ctest_file}\")\n  include(\"${ctest_file}\")\nelse()\n  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# vexmora_add_benchmark(<name> SOURCES ... DEPS ...)
# A Google Benchmark executable; benchmarks are run by scripts/bench, not CTest.
function(vexmora_add_benchmark name)
  if(NOT VEXMORA_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE vexmora_build_flags ${B_DEPS} vx-bench benchmark::benchmark benchmark::benchmark_main)
  set_property(GLOBAL APPEND PROPERTY VEXMORA_BENCHMARK_TARGETS ${name})
endfunction()

# vexmora_add_fuzz(<name> SOURCES ... DEPS ... [CORPUS dir] [RUNS n] [STANDALONE])
# A fuzz target defines LLVMFuzzerTestOneInput. With clang and
# VEXMORA_LIBFUZZER it links against libFuzzer as a program of its own;
# otherwise it joins its directory's one replay program (vexmora_fuzz_program
# names it) and is registered as a test that runs under the sanitizers: the
# corpus, then RUNS mutations of it from a seed taken from the target's name,
# so every run of the suite tries the same inputs. RUNS keeps each target to
# a few seconds under the sanitizers; scripts/fuzz explores further from
# clock seeds. A sanitized program is hundreds of megabytes and seconds to
# link, so a directory's targets share one: each target's source is included
# by a generated one that renames its entry point and registers it under the
# target's name, the replay driver runs the one --target= names, and the
# sources share unity batches like a module's tests. STANDALONE keeps a
# target in a program of its own.
set(VEXMORA_FUZZ_RUNS 2000 CACHE STRING "Mutated inputs each fuzz target's test tries")
function(vexmora_add_fuzz name)
  cmake_parse_arguments(F "STANDALONE" "CORPUS;RUNS" "SOURCES;DEPS" ${ARGN})
  if(NOT F_RUNS)
    set(F_RUNS ${VEXMORA_FUZZ_RUNS})
  endif()
  if(VEXMORA_LIBFUZZER AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE vexmora_build_flags ${F_DEPS})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL PROPERTY VEXMORA_FUZZ_PROGRAM_OF_${name} ${name})
    return()
  endif()
  if(NOT TARGET vexmora_fuzz_replay)
    # The replay driver is the same for every program: compiled once.
    add_library(vexmora_fuzz_replay OBJECT ${CMAKE_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
    target_link_libraries(vexmora_fuzz_replay PRIVATE vexmora_build_flags)
  endif()
  if(F_STANDALONE)
    set(program ${name})
  else()
    get_filename_component(dir_name ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set(program ${dir_name}-fuzz)
  endif()
  if(NOT TARGET ${program})
    add_executable(${program} $<TARGET_OBJECTS:vexmora_fuzz_replay>)
    target_link_libraries(${program} PRIVATE vexmora_build_flags)
    vexmora_unity(${program})
  endif()
  target_link_libraries(${program} PRIVATE ${F_DEPS})
  string(MAKE_C_IDENTIFIER ${name} id)
  set(included "")
  foreach(src ${F_SOURCES})
    get_filename_component(src ${src} ABSOLUTE)
    string(APPEND included "#include \"${src}\"\n")
  endforeach()
  set(entry ${CMAKE_CURRENT_BINARY_DIR}/fuzz-entries/${name}.cpp)
  file(CONFIGURE OUTPUT ${entry} @ONLY CONTENT
"// Generated: the fuzz target ${name}, registered under its name.
#include <cstddef>
#include <cstdint>

#include \"${CMAKE_SOURCE_DIR}/cmake/fuzz_entry.hpp\"

#define LLVMFuzzerTestOneInput vexmora_fuzz_entry_${id}
${included}#undef LLVMFuzzerTestOneInput

namespace {
[[maybe_unused]] const bool vexmora_fuzz_registered_${id} =
    vexmora_fuzz_register(\"${name}\", &vexmora_fuzz_entry_${id});
}  // namespace
")
  target_sources(${program} PRIVATE ${entry})
  set_property(GLOBAL PROPERTY VEXMORA_FUZZ_PROGRAM_OF_${name} ${program})
  if(VEXMORA_TESTS)
    # No time limit of its own: the one ctest is given applies, which
    # scripts/fuzz sets past its exploration time, and the driver itself
    # ends any input that hangs.
    add_test(NAME ${name} COMMAND ${program} --target=${name} --runs=${F_RUNS} ${F_CORPUS})
    set_tests_properties(${name} PROPERTIES LABELS fuzz ENVIRONMENT "${VEXMORA_TEST_ENV}")
  endif()
endfunction()

# vexmora_fuzz_program(<out> <target>): the program that builds a fuzz target,
# for the include folders and libraries only it needs.
function(vexmora_fuzz_program out name)
  get_property(program GLOBAL PROPERTY VEXMORA_FUZZ_PROGRAM_OF_${name})
  set(${out} ${program} PARENT_SCOPE)
endfunction()

# vexmora_library(<name> PREFIX <p> [TESTS_SEE_SRC] [DEPS ...] [PRIVATE_DEPS ...]
#                 [TEST_DEPS ...] [TEST_ENV VAR=VALUE ...] [BENCH_DEPS ...]
#                 [FUZZ_DEPS ...] [FUZZ_RUNS n] [FUZZ_RUNS_OF <file> n ...] [FUZZ_CORPUS dir]
#                 [TEST_OWN_PCH])
# The one way a module directory becomes a library: sources under src/ (any
# depth), tests/*_test.cpp as one GoogleTest program <name>-tests,
# bench/*_bench.cpp as <p>_<file> benchmarks and fuzz/*_fuzz.cpp as <p>_<file>
# fuzz targets (a file already named <p>_… is not prefixed twice) whose corpus is fuzz/corpus/<file> when that folder exists,
# else fuzz/corpus (FUZZ_CORPUS names another folder). Everything is globbed:
# new files need no edit. With TESTS_SEE_SRC the tests and benchmarks include
# the module's private headers from src/ (for a module whose only public
# header is its entry point). TEST_OWN_PCH is vexmora_add_test's OWN_PCH.
function(vexmora_prefixed out prefix n)
  string(FIND "${n}" "${prefix}_" at)
  if(at EQUAL 0)
    set(${out} ${n} PARENT_SCOPE)
  else()
    set(${out} ${prefix}_${n} PARENT_SCOPE)
  endif()
endfunction()

function(vexmora_library name)
  cmake_parse_arguments(L "TESTS_SEE_SRC;TEST_OWN_PCH" "PREFIX;FUZZ_RUNS;FUZZ_CORPUS"
                        "DEPS;PRIVATE_DEPS;TEST_DEPS;TEST_ENV;TEST_FIXTURES;BENCH_DEPS;FUZZ_DEPS;FUZZ_RUNS_OF" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/src/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/tests/*_test.cpp)
  file(GLOB benches CONFIGURE_DEPENDS ${dir}/bench/*_bench.cpp)
  file(GLOB fuzzers CONFIGURE_DEPENDS ${dir}/fuzz/*_fuzz.cpp)
  vexmora_add_module(${name} SOURCES ${sources} DEPS ${L_DEPS} PRIVATE_DEPS ${L_PRIVATE_DEPS})
  if(tests)
    set(own_pch "")
    if(L_TEST_OWN_PCH)
      set(own_pch OWN_PCH)
    endif()
    vexmora_add_test(${name}-tests SOURCES ${tests} DEPS ${name} ${L_TEST_DEPS} ENV ${L_TEST_ENV}
                     FIXTURES ${L_TEST_FIXTURES} ${own_pch})
    if(L_TESTS_SEE_SRC AND TARGET ${name}-tests)
      target_include_directories(${name}-tests PRIVATE ${dir}/src)
    endif()
  endif()
  foreach(b ${benches})
    get_filename_component(n ${b} NAME_WE)
    vexmora_prefixed(t ${L_PREFIX} ${n})
    vexmora_add_benchmark(${t} SOURCES ${b} DEPS ${name} ${L_BENCH_DEPS})
    if(L_TESTS_SEE_SRC AND TARGET ${t})
      target_include_directories(${t} PRIVATE ${dir}/src)
    endif()
  endforeach()
  foreach(f ${fuzzers})
    get_filename_component(n ${f} NAME_WE)
    set(corpus ${dir}/fuzz/corpus/${n})
    if(L_FUZZ_CORPUS)
      set(corpus ${L_FUZZ_CORPUS})
    elseif(NOT EXISTS ${corpus})
      set(corpus ${dir}/fuzz/corpus)
    endif()
    vexmora_prefixed(t ${L_PREFIX} ${n})
    # FUZZ_RUNS_OF gives a target whose inputs are slow a smaller count.
    set(runs ${L_FUZZ_RUNS})
    list(FIND L_FUZZ_RUNS_OF ${n} at)
    if(at GREATER -1)
      math(EXPR at "${at} + 1")
      list(GET L_FUZZ_RUNS_OF ${at} runs)
    endif()
    vexmora_add_fuzz(${t} SOURCES ${f} DEPS ${name} ${L_FUZZ_DEPS} CORPUS ${corpus} RUNS ${runs})
  endforeach()
endfunction()

set(VEXMORA_TEST_ENV
  "SDL_AUDIODRIVER=dummy"
  # A test that draws on the software renderer compiles its shaders in its
  # own process, and most of its time went there: the renderer's pipelines
  # are built again for every case of a suite, and the same shaders are
  # built by several programs and cases. Mesa's shader cache keeps what it
  # compiled inside the build tree (never the home folder), where every
  # later compile of the same shader finds it; a draw is the same either way.
  "MESA_SHADER_CACHE_DISABLE=false"
  "MESA_SHADER_CACHE_DIR=${CMAKE_BINARY_DIR}/mesa-shader-cache"
  # The leak checker's record of dynamically loaded libraries' thread-local
  # blocks can go stale once many GL driver modules are loaded, and its scan
  # then crashes at exit; those blocks hold nothing of ours.
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:intercept_tls_get_addr=0"
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/.ci/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  # The software renderer compiles every shader a test draws with through
  # LLVM's optimisation passes, which takes longer than the few frames most
  # tests draw with it (a drawing test's process spent more than half its
  # time compiling): its shaders are compiled without them.
  "GALLIVM_PERF=nopt"
  # Temporary folders inside the build tree: two checkouts tested at once on
  # one machine would otherwise share (and remove) each other's folders.
  "TEST_TMPDIR=${CMAKE_BINARY_DIR}/test-tmp")
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/test-tmp")

# Tests that draw whole scenes compile the renderer's big shaders in every
# process; on the software renderer that costs far more than the frames. One
# player run fills the shader cache before any of them starts (the fixture
# below), so they find those shaders there instead of all compiling them at
# once.
set(VEXMORA_DRAWING_TEST_FIXTURE vexmora_shader_cache)
