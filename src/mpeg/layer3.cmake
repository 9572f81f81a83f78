# Layer III stages of the MPEG decoder.
target_sources(mpeg PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/layer3.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layer3_sideinfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layer3_reservoir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layer3_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layer3_formula_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layer3_huffman_trees.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layer3_huffman.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layer3_scalefactors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layer3_requantize.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layer3_stereo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layer3_reorder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layer3_imdct.cpp)
