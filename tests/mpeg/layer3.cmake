# Layer III unit tests and conformance on the test streams.


add_executable(layer3_stages_test
  ${CMAKE_CURRENT_LIST_DIR}/layer3_tables_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layer3_huffman_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layer3_scalefactors_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layer3_requantize_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layer3_stereo_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layer3_imdct_test.cpp)
target_link_libraries(layer3_stages_test PRIVATE mpeg GTest::gtest_main)
target_compile_definitions(layer3_stages_test PRIVATE UPDATER_TABLES_DIR="${UPDATER_TABLES_DIR}")
gtest_discover_tests(layer3_stages_test)

add_executable(layer3_decoder_test
  ${CMAKE_CURRENT_LIST_DIR}/layer3_conformance_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layer3_frame_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layer3_encoded_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mpeg_test_util.cpp)
target_link_libraries(layer3_decoder_test PRIVATE mpeg platform_linux GTest::gtest_main)
target_compile_definitions(layer3_decoder_test PRIVATE
  UPDATER_VECTORS_DIR="${UPDATER_VECTORS_DIR}"
  UPDATER_TABLES_DIR="${UPDATER_TABLES_DIR}")
gtest_discover_tests(layer3_decoder_test DISCOVERY_TIMEOUT 60)
