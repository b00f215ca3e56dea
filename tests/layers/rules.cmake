# The project's table with exceptions of the fixture's own: one that lets an
# include through, one that no include uses any more.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/Layers.cmake)
set(KX_LAYER_EXCEPTIONS
  "ride/update.cpp|plugin/plugin.h|a face accessor, let through"
  "link/gone.cpp|ride/crank_speed.h|its file is gone")
