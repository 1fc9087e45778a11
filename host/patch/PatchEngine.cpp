#include "PatchEngine.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "LiveSignal.h"

namespace ovtool {

PatchEngine::PatchEngine(PatchPlan& plan, std::vector<PatchModule*> modules) : m_plan(plan) {
  const size_t block = static_cast<size_t>(plan.block);
  m_instances.resize(plan.instances.size());
  m_cables_out.resize(plan.instances.size());
  for (size_t i = 0; i < plan.instances.size(); ++i) {
    Running& running = m_instances[i];
    const std::vector<PinDescription>& pins = plan.instances[i].description.pins;
    running.module = modules[i];
    running.storage.assign(pins.size() * block, 0.0f);
    running.buffers.assign(pins.size(), nullptr);
    running.output_status.assign(pins.size(), kPinStatic);
    for (size_t pin = 0; pin < pins.size(); ++pin) {
      if (pins[pin].IsAudio()) running.buffers[pin] = running.storage.data() + pin * block;
    }
    running.forwarder = std::make_unique<Forwarder>(*this, static_cast<int>(i));
    // A step stays while it plays and while its change waits in the queue,
    // so the queue's size and one bound every input's steps.
    running.levels.resize(plan.instances[i].schedule.inputs.size());
    for (LiveLevels& levels : running.levels) levels.steps.reserve(kMostPendingChanges + 1);
  }
  m_pending.reserve(kMostPendingChanges);
  for (size_t c = 0; c < plan.cables.size(); ++c) {
    const PatchCable& cable = plan.cables[c];
    m_instances[static_cast<size_t>(cable.to_instance)].cables_in.push_back(static_cast<int>(c));
    m_cables_out[static_cast<size_t>(cable.from_instance)].push_back(static_cast<int>(c));
  }
}

void PatchEngine::Forwarder::OutputStatus(int pin, int32_t status, uint32_t time) {
  Running& from = m_engine.m_instances[static_cast<size_t>(m_instance)];
  if (pin < 0 || static_cast<size_t>(pin) >= from.output_status.size()) return;
  // Only a change goes on: a module may report its status again unchanged
  // (the pulse train does after every update), and around a loop each such
  // report would come back a block later, for ever.
  if (m_engine.m_rendering && from.output_status[static_cast<size_t>(pin)] == status) return;
  from.output_status[static_cast<size_t>(pin)] = status;
  if (!m_engine.m_rendering) return;  // Start sends what is last reported
  for (const int index : m_engine.m_cables_out[static_cast<size_t>(m_instance)]) {
    const PatchCable& cable = m_engine.m_plan.cables[static_cast<size_t>(index)];
    if (cable.from_pin != pin) continue;
    uint64_t at = time;
    // With a block of 512, a status at time 700 crosses a delayed cable as 1212, in step with the
    // audio, which the receiver also copies one block later.
    if (cable.delayed) at += static_cast<uint64_t>(m_engine.m_plan.block);
    Running& to = m_engine.m_instances[static_cast<size_t>(cable.to_instance)];
    // A time behind the receiver's clock (a module reporting a time already
    // past) is sent at the clock: a host never queues an event in the past.
    at = std::max(at, to.clock);
    // No block reaches this time, so the receiver would never get to act on it.
    if (at >= m_engine.m_plan.length) continue;
    to.module->UpdatePin(static_cast<uint32_t>(at), cable.to_pin, status, 0);
  }
}

float* PatchEngine::FeedLive(int instance, int pin) {
  PinSchedule& schedule = m_plan.instances[static_cast<size_t>(instance)].schedule;
  for (InputFeed& feed : schedule.inputs) {
    if (feed.pin != pin) continue;
    const size_t index = static_cast<size_t>(&feed - schedule.inputs.data());
    m_instances[static_cast<size_t>(instance)].levels[index].fed_live = true;
    auto live = std::make_shared<LiveSignal>(m_plan.block);
    feed.segments = {{0, live}};
    std::vector<ScheduledUpdate> kept;
    for (const ScheduledUpdate& update : schedule.updates) {
      if (update.pin != pin) {
        kept.push_back(update);
      } else if (update.time == 0) {
        kept.push_back({0, pin, kPinStreaming, 0});
      }
    }
    schedule.updates = kept;
    return live->Block();
  }
  return nullptr;
}

void PatchEngine::Start() {
  for (const int index : m_plan.order) {
    Running& running = m_instances[static_cast<size_t>(index)];
    running.module->Start(m_plan.sample_rate, m_plan.block, *running.forwarder);
  }
  m_started = true;
  // A delayed cable can start at an instance that comes after its receiver in the order, so
  // statuses go out only when every instance has been started.
  for (const PatchCable& cable : m_plan.cables) {
    const int32_t status = m_instances[static_cast<size_t>(cable.from_instance)]
                               .output_status[static_cast<size_t>(cable.from_pin)];
    m_instances[static_cast<size_t>(cable.to_instance)].module->UpdatePin(0, cable.to_pin, status,
                                                                          0);
  }
  m_rendering = true;
}

int PatchEngine::RenderBlock() {
  if (m_position >= m_plan.length) return 0;
  const int frames = static_cast<int>(
      std::min<uint64_t>(static_cast<uint64_t>(m_plan.block), m_plan.length - m_position));
  const uint64_t end = m_position + static_cast<uint64_t>(frames);
  // The controls due in this block go first, in the order they came, as a
  // host sends its controls between two blocks.
  size_t waiting = 0;
  for (size_t i = 0; i < m_pending.size(); ++i) {
    const PendingChange change = m_pending[i];
    if (change.time >= end) {
      m_pending[waiting++] = change;
      continue;
    }
    m_instances[static_cast<size_t>(change.instance)].module->UpdatePin(
        static_cast<uint32_t>(change.time), change.pin, kPinOneOff, change.value);
  }
  m_pending.resize(waiting);  // shrinks: no heap call
  for (const int index : m_plan.order) {
    Running& running = m_instances[static_cast<size_t>(index)];
    PatchInstance& instance = m_plan.instances[static_cast<size_t>(index)];
    // Every update due in this block is queued before the block, so its time
    // stamp is never behind the module's clock.
    const std::vector<ScheduledUpdate>& updates = instance.schedule.updates;
    while (running.next_update < updates.size() && updates[running.next_update].time < end) {
      const ScheduledUpdate& update = updates[running.next_update++];
      running.module->UpdatePin(static_cast<uint32_t>(update.time), update.pin, update.status,
                                update.value);
    }
    for (size_t f = 0; f < instance.schedule.inputs.size(); ++f) {
      InputFeed& feed = instance.schedule.inputs[f];
      FillFeed(feed, running.levels[f], m_position, frames,
               running.buffers[static_cast<size_t>(feed.pin)]);
    }
    // An output cabled from an instance that has not run in this block still
    // holds the block before: that is the delayed cable's delay.
    for (const int cable_index : running.cables_in) {
      const PatchCable& cable = m_plan.cables[static_cast<size_t>(cable_index)];
      const float* from = m_instances[static_cast<size_t>(cable.from_instance)]
                              .buffers[static_cast<size_t>(cable.from_pin)];
      std::memcpy(running.buffers[static_cast<size_t>(cable.to_pin)], from,
                  static_cast<size_t>(frames) * sizeof(float));
    }
    running.module->Process(running.buffers.data(), frames, *running.forwarder);
    running.clock = end;
  }
  m_position = end;
  return frames;
}

void PatchEngine::FillFeed(InputFeed& feed, LiveLevels& levels, uint64_t first, int count,
                           float* out) {
  const uint64_t end = first + static_cast<uint64_t>(count);
  std::vector<LiveLevels::Step>& steps = levels.steps;
  if (steps.empty() || steps.front().start >= end) {
    FillInput(feed, first, count, out);
    return;
  }
  uint64_t frame = first;
  if (steps.front().start > first) {
    FillInput(feed, first, static_cast<int>(steps.front().start - first), out);
    frame = steps.front().start;
  }
  for (size_t s = 0; s < steps.size() && frame < end; ++s) {
    const uint64_t until = s + 1 < steps.size() ? std::min(steps[s + 1].start, end) : end;
    if (until <= frame) continue;
    std::fill(out + (frame - first), out + (until - first), steps[s].level);
    frame = until;
  }
  // A step followed by one that has begun is never read again.
  size_t past = 0;
  while (past + 1 < steps.size() && steps[past + 1].start <= end) ++past;
  steps.erase(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(past));
}

// A full queue refuses the newest control rather than dropping the oldest:
// what was taken has been told to the front end, which shows it on its
// controls and keeps it in a recorded performance, so forgetting it would
// leave them saying what did not play. Refused, the new control is one the
// front end knows did not play, and can say so.
PatchEngine::LiveChange PatchEngine::UpdatePinAt(int instance, int pin, int32_t value,
                                                 uint64_t at) {
  if (instance < 0 || static_cast<size_t>(instance) >= m_instances.size()) {
    return LiveChange::kIgnored;
  }
  const Running& running = m_instances[static_cast<size_t>(instance)];
  if (pin < 0 || static_cast<size_t>(pin) >= running.output_status.size()) {
    return LiveChange::kIgnored;
  }
  at = std::max(at, m_position);
  if (at >= m_plan.length) return LiveChange::kIgnored;
  if (m_pending.size() >= kMostPendingChanges) return LiveChange::kRefused;
  m_pending.push_back({at, instance, pin, value});
  return LiveChange::kTaken;
}

PatchEngine::LiveChange PatchEngine::SetLevelAt(int instance, int pin, float level, uint64_t at) {
  if (instance < 0 || static_cast<size_t>(instance) >= m_instances.size()) {
    return LiveChange::kIgnored;
  }
  at = std::max(at, m_position);
  if (at >= m_plan.length) return LiveChange::kIgnored;
  Running& running = m_instances[static_cast<size_t>(instance)];
  const std::vector<InputFeed>& inputs =
      m_plan.instances[static_cast<size_t>(instance)].schedule.inputs;
  for (size_t f = 0; f < inputs.size(); ++f) {
    if (inputs[f].pin != pin) continue;
    LiveLevels& levels = running.levels[f];
    if (levels.fed_live) return LiveChange::kIgnored;
    std::vector<LiveLevels::Step>& steps = levels.steps;
    if (m_pending.size() >= kMostPendingChanges || steps.size() >= steps.capacity()) {
      return LiveChange::kRefused;
    }
    // From `at` on the new level holds: a level set for a later frame goes.
    while (!steps.empty() && steps.back().start >= at) steps.pop_back();
    steps.push_back({at, level});
    m_pending.push_back({at, instance, pin, 0});
    return LiveChange::kTaken;
  }
  return LiveChange::kIgnored;
}

void PatchEngine::Stop() {
  // Makes a second Stop, or one without a Start, do nothing.
  if (!m_started) return;
  for (const int index : m_plan.order) m_instances[static_cast<size_t>(index)].module->Stop();
  m_started = false;
  m_rendering = false;
}

}  // namespace ovtool
