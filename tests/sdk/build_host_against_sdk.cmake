# Installs the build tree into SCRATCH_DIR/prefix, builds the minimal host
# against that prefix with CMake and with pkg-config, and runs both and the
# installed wavhost on WAVE_FILE. Run with cmake -P; the -D variables are set
# by the test that runs it.
function(run)
  cmake_parse_arguments(R "" "OUTPUT" "COMMAND" ${ARGN})
  execute_process(COMMAND ${R_COMMAND} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    list(JOIN R_COMMAND " " shown)
    message(FATAL_ERROR "${shown}\nfailed (${status}):\n${out}${err}")
  endif()
  if(R_OUTPUT)
    set(${R_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

set(prefix ${SCRATCH_DIR}/prefix)
file(REMOVE_RECURSE ${SCRATCH_DIR})
run(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# What the host built in the tree receives, and the frame count wavhost reports.
run(COMMAND ${IN_TREE_HOST} ${WAVE_FILE} OUTPUT expected)
run(COMMAND ${IN_TREE_WAVHOST} info --json ${WAVE_FILE} OUTPUT info)
string(JSON frames GET "${info}" frames)
if(NOT frames GREATER 0 OR NOT expected MATCHES "imported ${frames} frames, peak 0\\.[0-9]*[1-9]")
  message(FATAL_ERROR "the in-tree host did not import ${frames} frames of audio:\n${expected}")
endif()

# Through the CMake package, with the toolchain file installed beside it.
file(GLOB toolchain ${prefix}/lib*/cmake/WaveImport/i686-linux.cmake)
run(COMMAND ${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${SCRATCH_DIR}/cmake-host -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_TOOLCHAIN_FILE=${toolchain})
run(COMMAND ${CMAKE_COMMAND} --build ${SCRATCH_DIR}/cmake-host)
run(COMMAND ${SCRATCH_DIR}/cmake-host/minimal_host ${WAVE_FILE} OUTPUT received)
if(NOT received STREQUAL expected)
  message(FATAL_ERROR "through the CMake package the host received\n${received}instead of\n${expected}")
endif()

# Through pkg-config, as a plain compiler command line.
file(GLOB pc_dir ${prefix}/lib*/pkgconfig)
run(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} pkg-config --cflags --libs wave-import OUTPUT flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(COMMAND ${CXX} -std=c++17 ${EXAMPLE_DIR}/main.cpp -o ${SCRATCH_DIR}/pc-host ${flags})
run(COMMAND ${SCRATCH_DIR}/pc-host ${WAVE_FILE} OUTPUT received)
if(NOT received STREQUAL expected)
  message(FATAL_ERROR "through pkg-config the host received\n${received}instead of\n${expected}")
endif()

# The installed tool finds its libraries and the module from bin/.
run(COMMAND ${prefix}/bin/wavhost info --json ${WAVE_FILE} OUTPUT installed_info)
string(JSON installed_frames GET "${installed_info}" frames)
if(NOT installed_frames EQUAL frames)
  message(FATAL_ERROR "the installed wavhost reports ${installed_frames} frames, not ${frames}")
endif()
