// The MIDI input as three signals: a gate that is high while a note is held,
// a pitch in volts from the last note played (note 60 at 0 V, a semitone a
// twelfth of a volt, added to the pitch pin's knob), and a record level from
// one controller (the sustain pedal, 64, unless the bundle declares another):
// high from a value of 64 on. Each message changes the levels from its own
// frame on; the bridge cuts the block there.
#pragma once

#include <cstdint>

namespace ovlv2 {

class MidiPlayer {
 public:
  explicit MidiPlayer(int record_controller = 64) : m_record_controller(record_controller) {}

  /** Takes one MIDI message; running status and system messages are ignored. */
  void Take(const uint8_t* message, uint32_t size) {
    if (size < 3) return;
    const uint8_t kind = message[0] & 0xF0;
    const uint8_t data1 = message[1] & 0x7F, data2 = message[2] & 0x7F;
    if (kind == 0x90 && data2 > 0) {
      if (!m_held[data1]) ++m_notes_held;
      m_held[data1] = true;
      m_note = data1;
      m_note_played = true;
    } else if (kind == 0x80 || kind == 0x90) {
      if (m_held[data1]) --m_notes_held;
      m_held[data1] = false;
    } else if (kind == 0xB0 && data1 == m_record_controller) {
      m_record = data2 >= 64;
    } else if (kind == 0xB0 && data1 == 123) {  // all notes off
      for (bool& held : m_held) held = false;
      m_notes_held = 0;
    }
  }

  int RecordController() const { return m_record_controller; }
  float Gate() const { return m_notes_held > 0 ? 1.0f : 0.0f; }
  float Record() const { return m_record ? 1.0f : 0.0f; }
  /** Volts from note 60; 0 until a note has been played. */
  double PitchVolts() const { return m_note_played ? (m_note - 60) / 12.0 : 0.0; }

 private:
  int m_record_controller;
  bool m_held[128] = {};
  int m_notes_held = 0;
  int m_note = 60;
  bool m_note_played = false;
  bool m_record = false;
};

}  // namespace ovlv2
