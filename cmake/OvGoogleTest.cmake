# GoogleTest for the test suites, as targets GTest::gtest and GTest::gtest_main:
# the same choice the installed SDK makes for an author's tests (the installed
# libraries natively, the sources in OV_GOOGLETEST_SOURCE_DIR compiled with the
# target's own compiler and flags for the host's other targets).
include(${CMAKE_CURRENT_LIST_DIR}/OvSdkTesting.cmake)
_ov_use_googletest()
