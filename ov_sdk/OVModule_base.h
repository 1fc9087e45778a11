// The module framework's chief header: the base class of every module, its
// pins and the host protocol.
//
// OVModule_base owns what every module needs to speak to the host: the host
// callback and the ModuleRecord, sample rate and block size, the pins, the
// sample clock, a time-ordered event queue and the routine that renders the
// module's sound. Process cuts each block at the times of queued events so
// every pin change lands on its exact sample.
#pragma once

#include <cstdint>

#include "OVPin.h"
#include "OvProtocol.h"

class OVModule_base {
 public:
  /** A routine renders the frames bufferOffset .. bufferOffset+sampleFrames-1. */
  using Routine = void (OVModule_base::*)(int bufferOffset, int sampleFrames);

  explicit OVModule_base(HostCallback host_callback);
  OVModule_base(const OVModule_base&) = delete;
  OVModule_base& operator=(const OVModule_base&) = delete;

  // Virtual operations, in slot order.
  /** Called by a pin after it has taken an update. */
  virtual void OnPinStatusChange(OVPin* pin);
  /** Destroys the pins and everything still queued. */
  virtual ~OVModule_base();
  /** Renders one block, cut into spans at the times of queued events. */
  virtual void Process(int bufferOffset, int sampleFrames);
  /** Turns a DispatchCode into a call of one operation; reached from DispatchEntry. */
  virtual int Dispatch(int opcode, int index, int value, void* ptr, float opt);
  /** Takes the clock from the host and creates one pin per pin described. */
  virtual void Open();
  virtual void Close();
  virtual void SpareHook();
  virtual void SetSampleRate(float sample_rate);
  virtual void SetBlockSize(int block_size);
  virtual float SampleRate();
  virtual int BlockSize();
  /** Applies one due event; m_sample_clock equals its time stamp. */
  virtual void HandleEvent(OvEvent* e);
  virtual bool GetModuleProperties(ModuleProperties* properties);
  virtual bool GetPinProperties(int index, PinProperties* properties);
  virtual bool ReservedQueryA(void* ptr);
  virtual bool ReservedQueryB(void* ptr);
  /** Takes the clock from the host again; events left behind move up to it. */
  virtual void Resume();
  virtual void OnDataEvent(int time_stamp, int data, int16_t value);

  /** Asks the host for a service; answers 0 when main received no callback. */
  int CallHost(int code, int index = 0, int value = 0, void* ptr = nullptr, float opt = 0.0f);
  /** The pin at `index`, below the pin count. Pins exist only after Open. */
  OVPin* GetPin(int index);
  /** Queues a copy of *p_event; the caller may reuse its record at once. */
  void AddEvent(OvEvent* p_event);
  uint32_t SampleClock() const { return m_sample_clock; }
  bool QueueEmpty() const { return m_events == nullptr; }
  ModuleRecord* Record() { return &m_record; }

  /** Selects the routine Process runs for each span; read afresh per span, so
   *  a change made while an event is handled applies from the next span. */
  template <class Derived>
  void SetSubProcess(void (Derived::*routine)(int, int)) {
    m_sub_process = static_cast<Routine>(routine);
  }

 protected:
  HostCallback m_host_callback;  // from main; may be null
  ModuleRecord m_record;         // the host's handle on this object
  float m_sample_rate;           // Hz; 44100 until the host sets one
  int32_t m_block_size;          // frames; 1024 until the host sets one
  OVPin* m_pins;                 // created by Open; null before
  uint32_t m_sample_clock;       // sample time of the next frame to render
  Routine m_sub_process;         // the module's routine; does nothing until chosen
  OvEvent* m_events;             // queue head, ordered by time stamp; null when empty

 private:
  void RenderNothing(int bufferOffset, int sampleFrames);
  OvEvent* TakeQueueEntry();
  void ReleaseQueueEntry(OvEvent* entry);
  static void ReleaseDeferredCall(OvEvent* entry);

  int32_t m_pin_count;         // pins in m_pins; lets an update naming no pin be ignored
  OvEvent* m_events_tail;      // last queued event, so in-order events append in O(1)
  OvEvent* m_free_events;      // handled queue entries kept for reuse, so no heap call per event
};
