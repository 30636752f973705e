# Stands in for a test whose tools this machine lacks: cmake -DTEST=name -DREASON=text -P cant_run.cmake.
# A developer's run skips it with the reason; where every test must run (VOSTREL_REQUIRE_ALL_TESTS=1, set by
# scripts/test, or CI=true) it fails.
if("$ENV{VOSTREL_REQUIRE_ALL_TESTS}" STREQUAL "1" OR "$ENV{CI}" STREQUAL "true")
  message(FATAL_ERROR "${TEST} can't run here, and every test must run (VOSTREL_REQUIRE_ALL_TESTS or CI): ${REASON}")
endif()
message("${TEST} skipped: ${REASON}")
