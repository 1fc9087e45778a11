#include "PluginDescription.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>

#include "HostedModule.h"

namespace ovlv2 {

namespace {

std::vector<std::string> SplitItems(const char* text) {
  std::vector<std::string> items;
  if (text == nullptr || *text == '\0') return items;
  std::string item;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == ',') {
      items.push_back(item);
      item.clear();
    } else {
      item += *c;
    }
  }
  items.push_back(item);
  return items;
}

bool KindOf(const PinProperties& pin, PortKind* kind) {
  const bool output = pin.direction == kPinOut;
  switch (pin.datatype) {
    case kPinAudio:
      *kind = output ? PortKind::kAudioOut : PortKind::kAudioIn;
      return true;
    case kPinEnum:
      *kind = PortKind::kEnum;
      return !output;
    case kPinFloat:
      *kind = PortKind::kFloat;
      return !output;
    case kPinBool:
      *kind = PortKind::kToggle;
      return !output;
    default:
      return false;
  }
}

/** A text the module may not have written: the field keeps the null the
 *  bridge put there. */
std::string TextOf(const char* text) { return text == nullptr ? std::string() : text; }

}  // namespace

std::string PluginUri(const std::string& module_id) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "urn:orvane:module:";
  for (const unsigned char c : module_id) {
    const bool unreserved = std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

std::string SymbolFromName(const std::string& name) {
  std::string symbol;
  bool gap = false;
  for (const unsigned char c : name) {
    if (c < 128 && std::isalnum(c) != 0) {
      if (gap && !symbol.empty()) symbol += '_';
      symbol += static_cast<char>(std::tolower(c));
      gap = false;
    } else {
      gap = true;
    }
  }
  if (symbol.empty()) symbol = "pin";
  if (std::isdigit(static_cast<unsigned char>(symbol[0])) != 0) symbol = "pin_" + symbol;
  return symbol;
}

bool DescribeModule(ovhost::ModuleMainFunction main, PluginDescription* description,
                    std::string* error) {
  ovhost::HostedModule::Options options;
  options.provide_callback = false;  // nothing is asked of the host before Open
  std::unique_ptr<ovhost::HostedModule> module = ovhost::HostedModule::Create(main, options);
  if (module == nullptr) {
    *error = "'main' returned no module record";
    return false;
  }
  ModuleProperties properties{};
  if (!module->GetModuleProperties(&properties)) {
    *error = "the module does not describe itself";
    return false;
  }
  description->name = TextOf(properties.name);
  description->id = TextOf(properties.id);
  description->about = TextOf(properties.about);
  if (description->id.empty()) {
    *error = "the module gives no identifier";
    return false;
  }
  description->uri = PluginUri(description->id);
  description->ports.clear();

  std::set<std::string> symbols;
  for (int index = 0; index < module->PinCount(); ++index) {
    PinProperties pin{};
    module->GetPinProperties(index, &pin);
    PortDescription port;
    port.index = index;
    port.name = TextOf(pin.name);
    if (!KindOf(pin, &port.kind)) {
      *error = "pin " + std::to_string(index) + " \"" + port.name + "\" (direction " +
               std::to_string(pin.direction) + ", datatype " + std::to_string(pin.datatype) +
               ") has no LV2 port to stand for it";
      return false;
    }
    if (pin.defaultValue != nullptr) {
      port.default_value = static_cast<float>(std::strtod(pin.defaultValue, nullptr));
    }
    if (port.kind == PortKind::kEnum) {
      port.items = SplitItems(pin.datatypeExtra);
      if (port.items.empty()) {
        *error = "enum pin " + std::to_string(index) + " \"" + port.name + "\" lists no items";
        return false;
      }
    }
    const std::string base = SymbolFromName(port.name);
    port.symbol = base;
    for (int n = 2; !symbols.insert(port.symbol).second; ++n) {
      port.symbol = base + "_" + std::to_string(n);
    }
    description->ports.push_back(port);
  }
  return true;
}

}  // namespace ovlv2
