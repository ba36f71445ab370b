# Configures and builds the two programs as a user with only a compiler, CMake, Ninja and the Eigen
# headers (libeigen3-dev) would:
# tests and benchmarks off, GoogleTest and Google Benchmark treated as absent.
#   cmake -DSOURCE=<project> -DBINARY=<scratch folder> -P minimal_build.cmake
file(REMOVE_RECURSE ${BINARY})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
          -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
  RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring without the test packages failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "building without the test packages failed")
endif()
foreach(program pagebin exact/pagebin-exact)
  if(NOT EXISTS ${BINARY}/${program})
    message(FATAL_ERROR "${program} was not built")
  endif()
endforeach()
if(EXISTS ${BINARY}/bench OR EXISTS ${BINARY}/tests)
  message(FATAL_ERROR "tests or benchmarks were configured although their packages are absent")
endif()
file(REMOVE_RECURSE ${BINARY})
