# A program linked statically: it starts without loading or relocating shared libraries,
# which would otherwise cost most of the instructions of a 150-record pass. Sanitized and
# fuzzing builds need the shared runtimes of their sanitizers, so they link as usual.
function(market_static_program target)
  if(MARKET_STATIC_PROGRAMS AND NOT MARKET_SANITIZE AND NOT MARKET_FUZZERS AND NOT WIN32)
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()
