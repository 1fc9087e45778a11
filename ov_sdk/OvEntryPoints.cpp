// Entry points, compiled into each module library with that library's Module.
#include "OvEntryPoints.h"

#include <new>

#include "FloatingPointEnvironment.h"
#include "Module.h"
#include "OvExport.h"

namespace {

OVModule_base* ObjectOf(ModuleRecord* record) {
  return static_cast<OVModule_base*>(record->object);
}

}  // namespace

extern "C" OV_EXPORT_MAIN OV_HOST_ENTRY ModuleRecord* ModuleMain(HostCallback callback) noexcept
    OV_SYMBOL_MAIN;

/** Creates one module object; null when it cannot be allocated. */
extern "C" OV_HOST_ENTRY ModuleRecord* ModuleMain(HostCallback callback) noexcept {
  Module* module = new (std::nothrow) Module(callback);
  if (module == nullptr) return nullptr;
  return module->Record();
}

OV_HOST_ENTRY int DispatchEntry(ModuleRecord* record, int opcode, int index, int value, void* ptr,
                                float opt) noexcept {
  ov::ScopedIeeeEnvironment ieee;
  OVModule_base* object = ObjectOf(record);
  if (opcode == kDispatchClose) {
    object->Dispatch(opcode, index, value, ptr, opt);
    delete object;  // the record goes with it
    return 1;
  }
  return object->Dispatch(opcode, index, value, ptr, opt);
}

OV_HOST_ENTRY void ProcessEntry(ModuleRecord* record, int bufferOffset, int sampleFrames) noexcept {
  ov::ScopedIeeeEnvironment ieee;
  ObjectOf(record)->Process(bufferOffset, sampleFrames);
}
