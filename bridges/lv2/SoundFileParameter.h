// The Sampler's sound file as an LV2 parameter: a patch:writable property
// whose value is an atom:Path, which DAWs show as a file chooser. The host
// sets it with a patch:Set on the plug-in's control input and asks for it
// with a patch:Get; the plug-in reports it back with a patch:Set on its
// notify output once the file is loaded (or the session brings it back), so
// the chooser shows the file. Messages are read within the bounds the
// sequence gives, every property's size checked, and a path must end within
// its value.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <cstddef>
#include <cstdint>

#include "BundleDeclarations.h"

namespace ovlv2 {

class SoundFileParameter {
 public:
  void Map(const LV2_URID_Map* map);
  bool Mapped() const { return m_property != 0; }
  LV2_URID Property() const { return m_property; }
  LV2_URID PathType() const { return m_path; }

  enum class Message { kNone, kSet, kGet };
  /** One event's atom of `size` bytes, its body included: a patch:Set of the
   *  property to a Path (copied into `path`, which holds `capacity` bytes
   *  with its end; a longer one is no message), or a patch:Get of it or of
   *  every property. */
  Message Read(const LV2_Atom* atom, uint32_t size, char* path, size_t capacity) const;

  /** An empty sequence into the notify output's buffer (its atom's size is
   *  the room the host gives), with a patch:Set of the property to `path`
   *  when `path` is not null. */
  void Notify(LV2_Atom_Sequence* output, const char* path);

 private:
  LV2_URID m_property = 0, m_path = 0, m_urid = 0, m_object = 0, m_blank = 0, m_resource = 0;
  LV2_URID m_set = 0, m_get = 0, m_patch_property = 0, m_patch_value = 0;
  LV2_Atom_Forge m_forge{};  // writes the notify output
};

}  // namespace ovlv2
