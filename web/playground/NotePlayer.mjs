// Notes as the LV2 bridge plays them into a Sampler: the gate high while
// any note is held, the pitch from the last note played (note 60 at 0 V, a
// semitone a twelfth of a volt, added to the Pitch knob), and Record high
// while the sustain pedal (controller 64) stands at 64 or more. The same
// three levels from the computer keyboard: two octaves, the sustain on Space.

export class NotePlayer {
  constructor(recordController = 64) {
    this.recordController = recordController;
    this.held = new Set();
    this.note = 60;
    this.notePlayed = false;
    this.record = false;
    this.pedalMoved = false;
  }

  /** One MIDI message (bytes); running status and system messages are ignored. */
  take(message) {
    if (message.length < 3) return;
    const kind = message[0] & 0xF0;
    const data1 = message[1] & 0x7F;
    const data2 = message[2] & 0x7F;
    if (kind === 0x90 && data2 > 0) {
      this.held.add(data1);
      this.note = data1;
      this.notePlayed = true;
    } else if (kind === 0x80 || kind === 0x90) {
      this.held.delete(data1);
    } else if (kind === 0xB0 && data1 === this.recordController) {
      this.record = data2 >= 64;
      this.pedalMoved = true;
    } else if (kind === 0xB0 && data1 === 123) {
      this.held.clear();
    }
  }

  get gate() { return this.held.size > 0 ? 1 : 0; }
  get recordLevel() { return this.record ? 1 : 0; }
  /** Volts from note 60; 0 until a note has been played. */
  get pitchVolts() { return this.notePlayed ? (this.note - 60) / 12 : 0; }
}

/** The computer keyboard's two octaves from note 60: the lower row, then the upper. */
export const kKeyNotes = new Map([
  ...['KeyZ', 'KeyS', 'KeyX', 'KeyD', 'KeyC', 'KeyV', 'KeyG', 'KeyB', 'KeyH', 'KeyN', 'KeyJ', 'KeyM']
    .map((code, i) => [code, 60 + i]),
  ...['KeyQ', 'Digit2', 'KeyW', 'Digit3', 'KeyE', 'KeyR', 'Digit5', 'KeyT', 'Digit6', 'KeyY', 'Digit7', 'KeyU']
    .map((code, i) => [code, 72 + i]),
]);
const kNames = ['C', 'C♯', 'D', 'D♯', 'E', 'F', 'F♯', 'G', 'G♯', 'A', 'A♯', 'B'];
export const noteName = (note) => `${kNames[note % 12]}${Math.floor(note / 12) - 1}`;
