// ov_lv2_describe: writes an LV2 bundle's manifest.ttl and plug-in
// description from a module library's own properties and pin table.
//
//   ov_lv2_describe MODULE_LIBRARY BUNDLE_DIR BRIDGE_BINARY [--license URI]
//                   [--range "PIN=MIN:MAX"]...
//
// The pin table carries no range for a Float pin, so the bundle's author
// gives it with --range; the default always comes from the module. Nor does
// it name a licence, which --license adds as doap:license.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "PluginDescription.h"

namespace {

/** A Turtle string literal. */
std::string Literal(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

/** A decimal Turtle number: always with a point, so it reads as xsd:decimal
 *  and not as an integer; exact for every float. */
std::string Decimal(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  std::string out = text;
  if (out.find_first_of(".eE") == std::string::npos) out += ".0";
  if (out.find_first_of("eE") != std::string::npos) {
    std::snprintf(text, sizeof text, "%.17f", static_cast<double>(value));
    out = text;
  }
  return out;
}

bool ApplyRange(const std::string& given, ovlv2::PluginDescription& plugin) {
  const size_t equals = given.rfind('=');
  const size_t colon = given.rfind(':');
  if (equals == std::string::npos || colon == std::string::npos || colon < equals) {
    std::cerr << "ov_lv2_describe: bad --range '" << given << "' (PIN=MIN:MAX)\n";
    return false;
  }
  const std::string pin = given.substr(0, equals);
  char* end = nullptr;
  const std::string min_text = given.substr(equals + 1, colon - equals - 1);
  const std::string max_text = given.substr(colon + 1);
  const float minimum = std::strtof(min_text.c_str(), &end);
  const bool min_ok = !min_text.empty() && *end == '\0';
  const float maximum = std::strtof(max_text.c_str(), &end);
  const bool max_ok = !max_text.empty() && *end == '\0';
  if (!min_ok || !max_ok || !(minimum < maximum)) {
    std::cerr << "ov_lv2_describe: bad range in '" << given << "'\n";
    return false;
  }
  for (ovlv2::PortDescription& port : plugin.ports) {
    if (port.name != pin) continue;
    if (port.kind != ovlv2::PortKind::kFloat) {
      std::cerr << "ov_lv2_describe: pin \"" << pin << "\" is not a Float pin\n";
      return false;
    }
    if (port.default_value < minimum || port.default_value > maximum) {
      std::cerr << "ov_lv2_describe: the default of \"" << pin << "\" lies outside " << given
                << "\n";
      return false;
    }
    port.has_range = true;
    port.minimum = minimum;
    port.maximum = maximum;
    return true;
  }
  std::cerr << "ov_lv2_describe: the module has no pin \"" << pin << "\"\n";
  return false;
}

void WritePort(std::ostream& out, const ovlv2::PortDescription& port) {
  using ovlv2::PortKind;
  out << "    [\n";
  switch (port.kind) {
    case PortKind::kAudioIn:
      out << "      a lv2:InputPort , lv2:AudioPort ;\n";
      break;
    case PortKind::kAudioOut:
      out << "      a lv2:OutputPort , lv2:AudioPort ;\n";
      break;
    default:
      out << "      a lv2:InputPort , lv2:ControlPort ;\n";
      break;
  }
  out << "      lv2:index " << port.index << " ;\n"
      << "      lv2:symbol " << Literal(port.symbol) << " ;\n"
      << "      lv2:name " << Literal(port.name);
  switch (port.kind) {
    case PortKind::kEnum: {
      const int last = static_cast<int>(port.items.size()) - 1;
      out << " ;\n      lv2:portProperty lv2:integer , lv2:enumeration ;\n"
          << "      lv2:default " << static_cast<int>(port.default_value) << " ;\n"
          << "      lv2:minimum 0 ;\n"
          << "      lv2:maximum " << last;
      for (int k = 0; k <= last; ++k) {
        out << " ;\n      lv2:scalePoint [ rdfs:label "
            << Literal(port.items[static_cast<size_t>(k)]) << " ; rdf:value " << k << " ]";
      }
      break;
    }
    case PortKind::kToggle:
      out << " ;\n      lv2:portProperty lv2:toggled ;\n"
          << "      lv2:default " << (port.default_value != 0.0f ? 1 : 0) << " ;\n"
          << "      lv2:minimum 0 ;\n      lv2:maximum 1";
      break;
    case PortKind::kFloat:
      out << " ;\n      lv2:default " << Decimal(port.default_value);
      if (port.has_range) {
        out << " ;\n      lv2:minimum " << Decimal(port.minimum) << " ;\n"
            << "      lv2:maximum " << Decimal(port.maximum);
      }
      break;
    default:
      break;
  }
  out << "\n    ]";
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  file.close();
  if (!file) {
    std::cerr << "ov_lv2_describe: cannot write '" << path << "'\n";
    return false;
  }
  return true;
}

const char kPrefixes[] =
    "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
    "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: ov_lv2_describe MODULE_LIBRARY BUNDLE_DIR BRIDGE_BINARY "
                 "[--range \"PIN=MIN:MAX\"]...\n";
    return 2;
  }
  const std::string library_path = argv[1];
  const std::string bundle_dir = argv[2];
  const std::string bridge_binary = argv[3];

  std::string error;
  std::unique_ptr<ovhost::ModuleLibrary> library =
      ovhost::ModuleLibrary::Load(library_path, &error);
  ovlv2::PluginDescription plugin;
  if (library == nullptr || !ovlv2::DescribeModule(library->Main(), &plugin, &error)) {
    std::cerr << "ov_lv2_describe: " << library_path << ": " << error << "\n";
    return 1;
  }
  std::string license;
  for (int i = 4; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--range" && i + 1 < argc) {
      if (!ApplyRange(argv[++i], plugin)) return 1;
    } else if (option == "--license" && i + 1 < argc) {
      license = argv[++i];
    } else {
      std::cerr << "ov_lv2_describe: unknown argument '" << option << "'\n";
      return 2;
    }
  }

  // The plug-in's description is named after the module library.
  std::string stem = library_path.substr(library_path.find_last_of('/') + 1);
  stem = stem.substr(0, stem.find('.'));
  const std::string plugin_ttl = stem + ".ttl";

  std::ostringstream manifest;
  manifest << "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
           << "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
           << "<" << plugin.uri << ">\n"
           << "    a lv2:Plugin ;\n"
           << "    lv2:binary <" << bridge_binary << "> ;\n"
           << "    rdfs:seeAlso <" << plugin_ttl << "> .\n";

  std::ostringstream description;
  description << kPrefixes << "\n"
              << "<" << plugin.uri << ">\n"
              << "    a lv2:Plugin ;\n"
              << "    doap:name " << Literal(plugin.name) << " ;\n"
              << "    rdfs:comment " << Literal(plugin.about) << " ;\n";
  if (!license.empty()) description << "    doap:license <" << license << "> ;\n";
  description << "    lv2:optionalFeature lv2:hardRTCapable , urid:map , opts:options ;\n"
              << "    opts:supportedOption bufsz:maxBlockLength";
  description << (plugin.ports.empty() ? " .\n" : " ;\n    lv2:port\n");
  for (size_t i = 0; i < plugin.ports.size(); ++i) {
    WritePort(description, plugin.ports[i]);
    description << (i + 1 < plugin.ports.size() ? " ,\n" : " .\n");
  }

  if (!WriteFile(bundle_dir + "/manifest.ttl", manifest.str()) ||
      !WriteFile(bundle_dir + "/" + plugin_ttl, description.str())) {
    return 1;
  }
  return 0;
}
