/** @file
 * The module framework's chief header: the base class of every module, its
 * pins and the host protocol.
 *
 * OVModule_base owns what every module needs to speak to the host: the host
 * callback and the ModuleRecord, sample rate and block size, the pins, the
 * sample clock, a time-ordered event queue and the routine that renders the
 * module's sound. Process cuts each block at the times of queued events so
 * every pin change lands on its exact sample.
 */
#pragma once

#include <cstdint>

#include "OVPin.h"
#include "OvProtocol.h"

/** The base class of every module. A library's `Module` class derives from
 *  it, overrides the operations that describe its pins and react to their
 *  changes, and picks its routine with SetSubProcess. One object per instance:
 *  `main` creates it, #DispatchCode 1 (Close) destroys it. */
class OVModule_base {
 public:
  /** A routine renders the frames bufferOffset to bufferOffset+sampleFrames-1. */
  using Routine = void (OVModule_base::*)(int bufferOffset, int sampleFrames);

  /** Fills the record (magic, entry points, the object's address); the clock
   *  starts at 0, the sample rate at 44100 and the block size at 1024. */
  explicit OVModule_base(HostCallback host_callback);
  OVModule_base(const OVModule_base&) = delete;
  OVModule_base& operator=(const OVModule_base&) = delete;

  // Virtual operations, in slot order.
  /** Called by a pin after it has taken an update, between two spans of
   *  Process: the place to report output statuses and switch routines. A
   *  OneOff status still reads OneOff here and Static afterwards. */
  virtual void OnPinStatusChange(OVPin* pin);
  /** Destroys the pins and everything still queued. */
  virtual ~OVModule_base();
  /** Renders one block, cut into spans at the times of queued events. */
  virtual void Process(int bufferOffset, int sampleFrames);
  /** Turns a #DispatchCode into a call of one operation; reached from DispatchEntry. */
  virtual int Dispatch(int opcode, int index, int value, void* ptr, float opt);
  /** Takes the clock from the host and creates one pin per pin described.
   *  A module's override selects its routine and calls this one. */
  virtual void Open();
  /** Called on #DispatchCode 1 before the object is destroyed; does nothing. */
  virtual void Close();
  /** A slot kept for the record's layout; nothing calls it. */
  virtual void SpareHook();
  /** Stores the host's sample rate in Hz, unchanged; may come at any time. */
  virtual void SetSampleRate(float sample_rate);
  /** Stores the host's block size in frames; may come at any time. */
  virtual void SetBlockSize(int block_size);
  /** The sample rate in Hz: 44100 until the host sets one. */
  virtual float SampleRate();
  /** The host's block size in frames: 1024 until the host sets one. */
  virtual int BlockSize();
  /** Applies one due event; m_sample_clock equals its time stamp. */
  virtual void HandleEvent(OvEvent* e);
  /** Describes the module: writes the fields it uses (texts in the library's
   *  static data) and answers true. The base answers false, writing nothing. */
  virtual bool GetModuleProperties(ModuleProperties* properties);
  /** Describes pin `index`: true for 0 to n-1, false (nothing written) for
   *  every other index. Fields a pin does not use keep the caller's content.
   *  Open calls it to find the pins; the host may call it before Open. */
  virtual bool GetPinProperties(int index, PinProperties* properties);
  /** #DispatchCode 5; the base declines with false and leaves `ptr` alone. */
  virtual bool ReservedQueryA(void* ptr);
  /** #DispatchCode 4; the base declines with false and leaves `ptr` alone. */
  virtual bool ReservedQueryB(void* ptr);
  /** Takes the clock from the host again; events left behind move up to it. */
  virtual void Resume();
  /** A due Data event: its time, first value and the low 16 bits of the
   *  second. The base does nothing. */
  virtual void OnDataEvent(int time_stamp, int data, int16_t value);

  /** Asks the host for a service; answers 0 when main received no callback. */
  int CallHost(int code, int index = 0, int value = 0, void* ptr = nullptr, float opt = 0.0f);
  /** The pin at `index`, below the pin count. Pins exist only after Open. */
  OVPin* GetPin(int index);
  /** Queues a copy of *p_event; the caller may reuse its record at once. */
  void AddEvent(OvEvent* p_event);
  /** The sample time of the next frame to render; inside a routine, the
   *  span's first frame, and inside OnPinStatusChange, the event's time. */
  uint32_t SampleClock() const { return m_sample_clock; }
  /** True when no event is queued. */
  bool QueueEmpty() const { return m_events == nullptr; }
  /** The record `main` hands the host. */
  ModuleRecord* Record() { return &m_record; }

  /** Selects the routine Process runs for each span; read afresh per span, so
   *  a change made while an event is handled applies from the next span. */
  template <class Derived>
  void SetSubProcess(void (Derived::*routine)(int, int)) {
    m_sub_process = static_cast<Routine>(routine);
  }

 protected:
  HostCallback m_host_callback;  ///< from main; may be null
  ModuleRecord m_record;         ///< the host's handle on this object
  float m_sample_rate;           ///< Hz; 44100 until the host sets one
  int32_t m_block_size;          ///< frames; 1024 until the host sets one
  OVPin* m_pins;                 ///< created by Open; null before
  uint32_t m_sample_clock;       ///< sample time of the next frame to render
  Routine m_sub_process;         ///< the module's routine; does nothing until chosen
  OvEvent* m_events;             ///< queue head, ordered by time stamp; null when empty

 private:
  void RenderNothing(int bufferOffset, int sampleFrames);
  OvEvent* TakeQueueEntry();
  void ReleaseQueueEntry(OvEvent* entry);
  static void ReleaseDeferredCall(OvEvent* entry);

  int32_t m_pin_count;         ///< pins in m_pins; lets an update naming no pin be ignored
  OvEvent* m_events_tail;      ///< last queued event, so in-order events append in O(1)
  OvEvent* m_free_events;      ///< handled queue entries kept for reuse, so no heap call per event
};
