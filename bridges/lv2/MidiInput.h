// The plug-in's MIDI input: the host's atom sequence read safely (only a
// buffer whose header says it is a sequence, no event past its end, only MIDI
// events) and played into the MidiPlayer's levels, each message at its own
// frame. The bridge runs the frames before each message with the levels as
// they were, so a message acts at its frame as the module's pin changes do.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <cstdint>

#include "MidiPlayer.h"

namespace ovlv2 {

class MidiInput {
 public:
  explicit MidiInput(int record_controller) : m_player(record_controller) {}

  /** The types the input reads; without a map it plays nothing. */
  void Map(const LV2_URID_Map* map) {
    if (map == nullptr) return;
    m_midi_event = map->map(map->handle, LV2_MIDI__MidiEvent);
    m_sequence = map->map(map->handle, LV2_ATOM__Sequence);
  }
  /** No note held, no pedal down, no note played: as a fresh instance. */
  void Reset() { m_player = MidiPlayer(m_player.RecordController()); }
  const MidiPlayer& Levels() const { return m_player; }

  /** Plays the messages of `buffer` that fall in a block of `frames`
   *  frames: `run(from, to)` renders the frames before each message (a
   *  message stamped outside the block acts at its nearest end). Every other
   *  event goes to `other(atom, size)`, its atom and the bytes it may take
   *  up, within the sequence. Returns the frame up to which `run` has
   *  rendered. */
  template <class RunFrames, class OtherEvent>
  uint32_t Play(const void* buffer, uint32_t frames, RunFrames&& run, OtherEvent&& other) {
    const auto* sequence = static_cast<const LV2_Atom_Sequence*>(buffer);
    if (sequence == nullptr || m_midi_event == 0 || sequence->atom.type != m_sequence ||
        sequence->atom.size < sizeof(LV2_Atom_Sequence_Body)) {
      return 0;
    }
    const auto* end = reinterpret_cast<const uint8_t*>(&sequence->body) + sequence->atom.size;
    uint32_t done = 0;
    LV2_ATOM_SEQUENCE_FOREACH(sequence, event) {
      const auto* body = reinterpret_cast<const uint8_t*>(event + 1);
      if (body > end || event->body.size > static_cast<size_t>(end - body)) break;
      if (event->body.type != m_midi_event) {
        other(&event->body, static_cast<uint32_t>(end - reinterpret_cast<const uint8_t*>(&event->body)));
        continue;
      }
      const int64_t time = event->time.frames;
      const uint32_t at = time <= static_cast<int64_t>(done)     ? done
                          : time >= static_cast<int64_t>(frames) ? frames
                                                                 : static_cast<uint32_t>(time);
      if (at > done) run(done, at);
      done = at;
      m_player.Take(body, event->body.size);
    }
    return done;
  }

 private:
  MidiPlayer m_player;         // the levels the messages set
  LV2_URID m_midi_event = 0;   // midi:MidiEvent, 0 without a URID map
  LV2_URID m_sequence = 0;     // atom:Sequence, the port's buffer type
};

}  // namespace ovlv2
