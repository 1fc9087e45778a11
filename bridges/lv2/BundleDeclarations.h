// What a DAW user needs of a plug-in beyond the module's pin table, declared
// per module in the bundle's CMake declaration (ov_add_lv2_bundle) and
// written into the bundle, so that the description writer and the bridge read
// the same declarations: ranges, units, costly settings, the class, the
// maintainer and version, which pins a MIDI input plays, and which pins carry
// a take the plug-in keeps with the session.
//
// The declarations are option words and their values, as ov_lv2_describe
// takes them on its command line; the bundle holds them one per line.
#pragma once

#include <string>
#include <vector>

namespace ovlv2 {

struct PinRange {
  std::string pin;
  float minimum = 0.0f, maximum = 0.0f;
};

struct PinUnit {
  std::string pin;
  std::string unit;  // an LV2 unit's local name: ms, s, hz, db
};

struct BundleDeclarations {
  std::string license;       // --license URI
  std::string plugin_class;  // --class: an lv2: plug-in class's local name (InstrumentPlugin)
  std::string maintainer;    // --maintainer NAME
  std::string version;       // --version MAJOR.MINOR.PATCH, the release's
  std::vector<PinRange> ranges;       // --range "PIN=MIN:MAX"
  std::vector<PinUnit> units;         // --unit "PIN=UNIT"
  std::vector<std::string> expensive;  // --expensive PIN: a setting whose change is costly
                                       // and loses what the module holds; never automated
  std::vector<std::string> switches;   // --switch PIN: an audio input gets a switch that
                                       // adds 1 to its signal while on (Record on a track)
  // A MIDI input: note-on raises the gate pin and note-off lowers it, the note
  // sets the pitch pin (note 60 the pin's default, a semitone a twelfth of a
  // volt) and the controller drives the record pin.
  std::string midi_gate, midi_pitch, midi_record;  // --midi-gate/--midi-pitch/--midi-record PIN
  int midi_record_controller = 64;                 // --midi-record-controller N (64: sustain)
  // A take kept with the session: the frames of the take input pin while the
  // take record pin is above zero, fed back the same way on restoring; the
  // length pin's change discards it, and its range's maximum sizes the store.
  std::string take_input, take_record, take_length;  // --take INPUT RECORD LENGTH
  // A sound file loaded into the take, as a file parameter with this label;
  // empty: none (a bridge built without libsndfile and libsamplerate).
  std::string sound_file;  // --sound-file LABEL

  bool HasMidi() const {
    return !midi_gate.empty() || !midi_pitch.empty() || !midi_record.empty();
  }
  bool HasTake() const { return !take_input.empty(); }
  bool HasSoundFile() const { return HasTake() && !sound_file.empty(); }
};

/** Reads option words into `declarations`; false with `error` set on an
 *  unknown option, a missing value or a malformed one. */
bool ParseDeclarations(const std::vector<std::string>& words, BundleDeclarations* declarations,
                       std::string* error);

/** The sound file parameter's URI, also the key of its path in a saved state. */
constexpr const char kSoundFileProperty[] = "urn:orvane:lv2:take#sound-file";

/** The name of the file in the bundle that holds the declarations. */
constexpr const char kDeclarationsFile[] = "declarations.txt";

/** Reads `<bundle>/declarations.txt`, one word a line; a bundle without the
 *  file declares nothing. */
bool ReadDeclarations(const std::string& bundle_path, BundleDeclarations* declarations,
                      std::string* error);

}  // namespace ovlv2
