# The library's layers, bottom first: each folder is one layer, and a file
# includes headers of its own folder and of the layers its line names, and
# nothing else of the library (include/KXPlugin.h is open to all). The lines
# run one way: a layer names only layers before it. The top CMakeLists builds
# the library from exactly these folders, and cmake/CheckLayers.cmake fails
# the build on an include against them.
#
#   platform   port operations and host services; reports by return values
#   core       what both threads share: Shared<T>, diagnostics, the record
#              hand-over and its counter-memory restarts, the reader's wake,
#              port writes, the capture
#   protocols  the bikes' and dongle's byte formats and the BLE link; no
#              platform headers
#   link       discovery, connection, the per-link table, the reader thread
#   motion     pure steps of the motion model, beside the rest: it includes
#              nothing of the library
#   ride       KXUpdateBike's work and the commands; no platform headers
#   plugin     the face: every export, KXInit, the Plugin object
set(KX_LAYERS platform core protocols link motion ride plugin)
set(KX_LAYER_platform_INCLUDES "")
set(KX_LAYER_core_INCLUDES platform)
set(KX_LAYER_protocols_INCLUDES core)
set(KX_LAYER_link_INCLUDES platform core protocols)
set(KX_LAYER_motion_INCLUDES "")
set(KX_LAYER_ride_INCLUDES core protocols link motion)
set(KX_LAYER_plugin_INCLUDES platform core protocols link motion ride)

# Includes let through against the table for now, "FILE|HEADER|why". One that
# no longer occurs fails the check as well, so each goes with its cause.
set(KX_LAYER_EXCEPTIONS)
