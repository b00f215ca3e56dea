# Built-in firmware images: supplied at build time from KX_FIRMWARE_DIR (see
# README.md); without it the library has none. Generates
# generated/firmware_images.cpp either way.
set(KX_GENERATED_SOURCES "")
