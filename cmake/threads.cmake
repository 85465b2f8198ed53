# oneTBB, found once for the program's build and for the fuzz build.
# velmor_use_threads(TARGET) links TARGET, which holds the team's code, with it
# and says whether it is there (VELMOR_THREADS 1 or 0). Without oneTBB velmor
# runs on one thread whatever -j says, and --version tells so.
find_package(TBB QUIET COMPONENTS tbb)
if(TBB_FOUND)
  message(STATUS "oneTBB ${TBB_VERSION} found: velmor runs on the threads -j asks for")
else()
  message(NOTICE "oneTBB not found: velmor is built without threads, -j N runs on one "
                 "(Debian: apt-get install libtbb-dev, then configure again)")
endif()

function(velmor_use_threads target)
  if(TBB_FOUND)
    target_link_libraries(${target} PRIVATE TBB::tbb)
    target_compile_definitions(${target} PRIVATE VELMOR_THREADS=1)
  else()
    target_compile_definitions(${target} PRIVATE VELMOR_THREADS=0)
  endif()
endfunction()
