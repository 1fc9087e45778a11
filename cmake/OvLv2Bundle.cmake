# ov_add_lv2_bundle(<module-target>
#     [VERSION X.Y.Z] [LICENSE URI] [CLASS LV2-CLASS] [MAINTAINER NAME]
#     [RANGE "PIN=MIN:MAX"]... [UNIT "PIN=UNIT"]... [EXPENSIVE PIN]... [SWITCH PIN]...
#     [MIDI_GATE PIN] [MIDI_PITCH PIN] [MIDI_RECORD PIN] [MIDI_RECORD_CONTROLLER N]
#     [TAKE INPUT-PIN RECORD-PIN LENGTH-PIN] [SOUND_FILE LABEL])
#
# A module library as an LV2 bundle, <module>.lv2 in <build>/lv2: the library
# exactly as built, the bridge that hosts it, and manifest.ttl plus the
# plug-in's description, generated from the module's own properties and pin
# table once the library is built, with what the pin table does not say:
#   VERSION     the release, as lv2:minorVersion and lv2:microVersion (default:
#               the project's version)
#   LICENSE     doap:license;  CLASS  an LV2 plug-in class (InstrumentPlugin);
#   MAINTAINER  doap:maintainer's name
#   RANGE       a Float pin's range, or the range of the knob an audio input
#               with a default other than 0 gets
#   UNIT        an LV2 unit of a control pin (ms, s, hz, db)
#   EXPENSIVE   a setting whose change costs work and loses what the module
#               holds: never automated
#   SWITCH      an audio input that gets a switch adding 1 to its signal while
#               on, for a DAW track that has no second signal to give it
#   MIDI_*      the audio inputs a MIDI input plays: note-on and note-off the
#               gate, the note the pitch (note 60 its default), the
#               controller (64, the sustain pedal) the record input
#   TAKE        the pins of a take the plug-in keeps with the session: the
#               frames at INPUT-PIN while RECORD-PIN is above zero, discarded
#               when LENGTH-PIN (a Float pin with a RANGE) changes
#   SOUND_FILE  with TAKE: a file parameter of that label (a file chooser in
#               the host) whose sound file becomes the take; the bridge must
#               be built with libsndfile and libsamplerate
# The bundle is installed into lib/lv2, with the rest or alone:
#   cmake --install <build> --component lv2
#
# In this tree the bridge and the description writer are its own targets; in
# the installed SDK, ov::lv2_bridge and ov::lv2_describe.
if(TARGET ov_lv2_bridge)
  set(_OV_LV2_BRIDGE ov_lv2_bridge)
  set(_OV_LV2_DESCRIBE ov_lv2_describe)
else()
  set(_OV_LV2_BRIDGE ov::lv2_bridge)
  set(_OV_LV2_DESCRIBE ov::lv2_describe)
endif()
# The bridge's file name in every bundle; the bridge knows itself by it.
set(OV_LV2_BRIDGE_BINARY ov_lv2_bridge.so)
if(NOT OV_LV2_OUTPUT_DIR)
  set(OV_LV2_OUTPUT_DIR ${CMAKE_BINARY_DIR}/lv2)
endif()

function(ov_add_lv2_bundle module)
  cmake_parse_arguments(PARSE_ARGV 1 ARG ""
    "VERSION;LICENSE;CLASS;MAINTAINER;MIDI_GATE;MIDI_PITCH;MIDI_RECORD;MIDI_RECORD_CONTROLLER;SOUND_FILE"
    "RANGE;UNIT;EXPENSIVE;SWITCH;TAKE")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ov_add_lv2_bundle(${module}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_VERSION)
    set(ARG_VERSION ${PROJECT_VERSION})
  endif()
  set(declarations)
  foreach(option IN ITEMS VERSION LICENSE CLASS MAINTAINER MIDI_GATE MIDI_PITCH MIDI_RECORD
                          MIDI_RECORD_CONTROLLER SOUND_FILE)
    if(DEFINED ARG_${option} AND NOT ARG_${option} STREQUAL "")
      string(TOLOWER ${option} word)
      string(REPLACE "_" "-" word ${word})
      list(APPEND declarations --${word} "${ARG_${option}}")
    endif()
  endforeach()
  foreach(option IN ITEMS RANGE UNIT EXPENSIVE SWITCH)
    string(TOLOWER ${option} word)
    foreach(value IN LISTS ARG_${option})
      list(APPEND declarations --${word} "${value}")
    endforeach()
  endforeach()
  if(ARG_TAKE)
    list(LENGTH ARG_TAKE count)
    if(NOT count EQUAL 3)
      message(FATAL_ERROR "ov_add_lv2_bundle(${module}): TAKE wants INPUT-PIN RECORD-PIN LENGTH-PIN")
    endif()
    list(APPEND declarations --take ${ARG_TAKE})
  endif()

  set(bundle ${OV_LV2_OUTPUT_DIR}/${module}.lv2)
  add_custom_command(
    OUTPUT ${bundle}/manifest.ttl ${bundle}/${module}.ttl ${bundle}/declarations.txt
           ${bundle}/${module}${CMAKE_SHARED_MODULE_SUFFIX} ${bundle}/${OV_LV2_BRIDGE_BINARY}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${bundle}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${module}> ${bundle}/
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${_OV_LV2_BRIDGE}> ${bundle}/${OV_LV2_BRIDGE_BINARY}
    # The generator is a program of the target: a cross build with an
    # emulator runs it through that (qemu for aarch64); the 32-bit one runs
    # here as it is.
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${_OV_LV2_DESCRIBE}> $<TARGET_FILE:${module}> ${bundle}
            ${OV_LV2_BRIDGE_BINARY} ${declarations}
    DEPENDS ${module} ${_OV_LV2_BRIDGE} ${_OV_LV2_DESCRIBE}
    COMMENT "LV2 bundle ${module}.lv2"
    VERBATIM)
  add_custom_target(${module}_lv2 ALL DEPENDS ${bundle}/manifest.ttl)
  # Installed with the rest, and as a component of its own for a musician who
  # wants only the bundles. The module library inside is the tested file byte
  # for byte.
  # This tree installs the bundles of its machine's own target only
  # (OV_INSTALL_MODULES), which one SDK prefix shares with the other targets.
  if(NOT DEFINED OV_INSTALL_MODULES OR OV_INSTALL_MODULES)
    # Read and loaded, never run: every file 0644, the libraries included.
    install(DIRECTORY ${bundle} DESTINATION lib/lv2 COMPONENT lv2
            FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endfunction()
