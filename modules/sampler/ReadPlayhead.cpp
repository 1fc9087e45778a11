// The playhead step on the module's own members, for a single frame.
#include "Module.h"
#include "Playhead.h"

float Module::ReadPlayhead() {
  sampler::Playhead head{m_play_pos, m_frame_index, m_passes};
  const sampler::PlayRegion region =
      sampler::MakePlayRegion(m_buffer, m_buffer_mask, m_loop_start, m_loop_end, m_direction);
  const float sample = sampler::StepPlayhead(head, region, m_play_rate);
  m_play_pos = head.position;
  m_frame_index = head.frame_index;
  m_passes = head.passes;
  return sample;
}
