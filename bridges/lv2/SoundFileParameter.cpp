/*
 * Translates between LV2 patch messages and a plain C string path. Map comes first: it fills the
 * URIDs that Read compares with and sets up the forge that Notify writes through. Read leaves the
 * object unchanged and copies the path out, while Notify builds its sequence directly in the
 * host's buffer and changes the shared forge, so two Notify calls must not overlap.
 */
#include "SoundFileParameter.h"

#include <cstring>

namespace ovlv2 {

void SoundFileParameter::Map(const LV2_URID_Map* map) {
  // Without a map the URIDs stay 0, Mapped() is false and Read answers kNone to everything.
  if (map == nullptr) return;
  auto urid = [&](const char* uri) { return map->map(map->handle, uri); };
  m_property = urid(kSoundFileProperty);
  m_path = urid(LV2_ATOM__Path);
  m_urid = urid(LV2_ATOM__URID);
  m_object = urid(LV2_ATOM__Object);
  m_blank = urid(LV2_ATOM__Blank);
  m_resource = urid(LV2_ATOM__Resource);
  m_set = urid(LV2_PATCH__Set);
  m_get = urid(LV2_PATCH__Get);
  m_patch_property = urid(LV2_PATCH__property);
  m_patch_value = urid(LV2_PATCH__value);
  lv2_atom_forge_init(&m_forge, const_cast<LV2_URID_Map*>(map));
}

SoundFileParameter::Message SoundFileParameter::Read(const LV2_Atom* atom, uint32_t size,
                                                     char* path, size_t capacity) const {
  // The order matters: `size` is compared first, so the atom's header may be read and the
  // subtraction cannot wrap. The atom's own size leaves out its 8 byte header, so an event of 48
  // bytes allows at most 40.
  if (!Mapped() || size < sizeof(LV2_Atom_Object) || atom->size > size - sizeof(LV2_Atom) ||
      (atom->type != m_object && atom->type != m_blank && atom->type != m_resource) ||
      atom->size < sizeof(LV2_Atom_Object_Body)) {
    return Message::kNone;
  }
  const auto* object = reinterpret_cast<const LV2_Atom_Object*>(atom);
  const uint8_t* end = reinterpret_cast<const uint8_t*>(&object->body) + atom->size;
  const LV2_Atom* property = nullptr;
  const LV2_Atom* value = nullptr;
  // Each property: its key, context and value atom, padded to 8 bytes.
  const uint8_t* at = reinterpret_cast<const uint8_t*>(&object->body + 1);
  while (static_cast<size_t>(end - at) >= sizeof(LV2_Atom_Property_Body)) {
    const auto* body = reinterpret_cast<const LV2_Atom_Property_Body*>(at);
    const uint8_t* value_end = at + sizeof(LV2_Atom_Property_Body);
    if (body->value.size > static_cast<size_t>(end - value_end)) break;
    // If a key is repeated, the last one counts.
    if (body->key == m_patch_property) property = &body->value;
    if (body->key == m_patch_value) value = &body->value;
    at = value_end + ((body->value.size + 7u) & ~7u);
  }
  // Type and size are tested before the URID is read from the value's body.
  const bool ours = property != nullptr && property->type == m_urid &&
                    property->size == sizeof(uint32_t) &&
                    reinterpret_cast<const LV2_Atom_URID*>(property)->body == m_property;
  // A Get that names no property asks for all of them, so it is answered too; one naming another
  // property is ignored.
  if (object->body.otype == m_get) return property == nullptr || ours ? Message::kGet : Message::kNone;
  // The value's size includes the terminator: a path of 20 characters needs a capacity of 21.
  if (object->body.otype != m_set || !ours || value == nullptr || value->type != m_path ||
      value->size == 0 || value->size > capacity) {
    return Message::kNone;
  }
  const char* text = reinterpret_cast<const char*>(value + 1);
  // With a terminator inside the value, the copy below brings it along and `path` ends within its
  // capacity.
  if (std::memchr(text, '\0', value->size) == nullptr || text[0] == '\0') return Message::kNone;
  std::memcpy(path, text, value->size);
  return Message::kSet;
}

void SoundFileParameter::Notify(LV2_Atom_Sequence* output, const char* path) {
  // Taken before the forge writes the sequence header, which overwrites this field with the
  // sequence's own size.
  const uint32_t room = output->atom.size;
  lv2_atom_forge_set_buffer(&m_forge, reinterpret_cast<uint8_t*>(output), room);
  LV2_Atom_Forge_Frame sequence;
  if (!lv2_atom_forge_sequence_head(&m_forge, &sequence, 0)) {
    // Too little room even for the header: the smallest valid answer.
    output->atom.type = 0;
    output->atom.size = 0;
    return;
  }
  if (path != nullptr) {
    LV2_Atom_Forge_Frame set;
    // Leaves out the terminator, which the forge adds itself.
    const uint32_t length = static_cast<uint32_t>(std::strlen(path));
    // One event at frame 0 whose two pairs, property and value, have the same shape Read takes as
    // a kSet.
    if (lv2_atom_forge_frame_time(&m_forge, 0) &&
        lv2_atom_forge_object(&m_forge, &set, 0, m_set) &&
        lv2_atom_forge_key(&m_forge, m_patch_property) && lv2_atom_forge_urid(&m_forge, m_property) &&
        lv2_atom_forge_key(&m_forge, m_patch_value) && lv2_atom_forge_path(&m_forge, path, length)) {
      lv2_atom_forge_pop(&m_forge, &set);
    }
  }
  lv2_atom_forge_pop(&m_forge, &sequence);
}

}  // namespace ovlv2
