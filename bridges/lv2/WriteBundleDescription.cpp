// ov_lv2_describe: writes an LV2 bundle's manifest.ttl and plug-in
// description from a module library's own properties and pin table, and the
// bundle's declarations beside them for the bridge.
//
//   ov_lv2_describe MODULE_LIBRARY BUNDLE_DIR BRIDGE_BINARY [DECLARATION]...
//
// The pin table carries no range, unit, class, maintainer, version or licence,
// nor which pins a MIDI input plays or which carry a take; the bundle's author
// declares them (BundleDeclarations.h lists the options). Defaults, names and
// items always come from the module.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <vector>

#include "PluginDescription.h"

namespace {

/** A Turtle string literal. */
std::string Literal(const std::string& text) {
  // A double quote, backslash or line break in the text would end or break a quoted literal, so
  // those are escaped and the result brings its own quotes. All other bytes pass unchanged, which
  // keeps UTF-8 names intact.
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
  // The buffer fits the longest output below: a sign, 39 digits for the largest float, the point
  // and 17 decimals make 58 characters plus the terminator.
  char text[64];
  // Nine significant digits are enough to read the same float back: 440 prints as "440" and gets
  // ".0" below, while 0.1f prints as "0.100000001".
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  std::string out = text;
  if (out.find_first_of(".eE") == std::string::npos) out += ".0";
  // An exponent would make the number an xsd:double, so it is printed again in fixed notation:
  // 1e10 first gives "1e+10", then "10000000000." followed by 17 zeros.
  if (out.find_first_of("eE") != std::string::npos) {
    std::snprintf(text, sizeof text, "%.17f", static_cast<double>(value));
    out = text;
  }
  return out;
}

/** One port property list: what the port is beyond its kind. */
std::vector<std::string> PortProperties(const ovlv2::PortDescription& port) {
  using ovlv2::PortKind;
  std::vector<std::string> properties;
  if (port.side_chain) properties.push_back("lv2:isSideChain");
  if (port.kind == PortKind::kEnum) {
    properties.push_back("lv2:integer");
    properties.push_back(port.toggled ? "lv2:toggled" : "lv2:enumeration");
  }
  if (port.kind == PortKind::kToggle || port.kind == PortKind::kSwitch)
    properties.push_back("lv2:toggled");
  if (port.IsAtom()) properties.push_back("lv2:connectionOptional");
  if (port.expensive) {
    properties.push_back("pprops:expensive");
    properties.push_back("pprops:notAutomatic");
  }
  return properties;
}

/** Room a patch message with the longest path needs on an atom port. */
constexpr int kAtomPortBytes = 8192;

/** `sound_file`: the plug-in has the sound file parameter, whose messages
 *  its atom ports carry. */
void WritePort(std::ostream& out, const ovlv2::PortDescription& port, bool sound_file) {
  using ovlv2::PortKind;
  out << "    [\n";
  switch (port.kind) {
    case PortKind::kAudioIn:
      out << "      a lv2:InputPort , lv2:AudioPort ;\n";
      break;
    case PortKind::kAudioOut:
      out << "      a lv2:OutputPort , lv2:AudioPort ;\n";
      break;
    case PortKind::kMidiIn:
      out << "      a lv2:InputPort , atom:AtomPort ;\n"
          << "      atom:bufferType atom:Sequence ;\n"
          << "      atom:supports midi:MidiEvent" << (sound_file ? " , patch:Message ;\n" : " ;\n")
          << "      lv2:designation lv2:control ;\n";
      if (sound_file) out << "      rsz:minimumSize " << kAtomPortBytes << " ;\n";
      break;
    case PortKind::kNotifyOut:
      out << "      a lv2:OutputPort , atom:AtomPort ;\n"
          << "      atom:bufferType atom:Sequence ;\n"
          << "      atom:supports patch:Message ;\n"
          << "      lv2:designation lv2:control ;\n"
          << "      rsz:minimumSize " << kAtomPortBytes << " ;\n";
      break;
    default:
      out << "      a lv2:InputPort , lv2:ControlPort ;\n";
      break;
  }
  out << "      lv2:index " << port.index << " ;\n"
      << "      lv2:symbol " << Literal(port.symbol) << " ;\n"
      << "      lv2:name " << Literal(ovlv2::DisplayName(port.name));
  const std::vector<std::string> properties = PortProperties(port);
  for (size_t i = 0; i < properties.size(); ++i) {
    out << (i == 0 ? " ;\n      lv2:portProperty " : " , ") << properties[i];
  }
  if (!port.unit.empty()) out << " ;\n      units:unit units:" << port.unit;
  switch (port.kind) {
    case PortKind::kEnum: {
      const int last = static_cast<int>(port.items.size()) - 1;
      out << " ;\n      lv2:default " << static_cast<int>(port.default_value) << " ;\n"
          << "      lv2:minimum 0 ;\n"
          << "      lv2:maximum " << last;
      if (port.toggled) break;  // a switch: its two states need no labels
      for (int k = 0; k <= last; ++k) {
        out << " ;\n      lv2:scalePoint [ rdfs:label "
            << Literal(port.items[static_cast<size_t>(k)]) << " ; rdf:value " << k << " ]";
      }
      break;
    }
    case PortKind::kToggle:
    case PortKind::kSwitch:
      out << " ;\n      lv2:default " << (port.default_value != 0.0f ? 1 : 0) << " ;\n"
          << "      lv2:minimum 0 ;\n      lv2:maximum 1";
      break;
    case PortKind::kFloat:
    case PortKind::kKnob:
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
  // Closing flushes what is still buffered, so a late write error shows in the stream's state. The
  // test below then covers opening, writing and closing; left to the destructor, a failed flush
  // would go unnoticed.
  file.close();
  if (!file) {
    std::cerr << "ov_lv2_describe: cannot write '" << path << "'\n";
    return false;
  }
  return true;
}

/** lv2:minorVersion and lv2:microVersion from the release's MAJOR.MINOR.PATCH:
 *  the minor version even, as a released plug-in's is, and growing with each
 *  release (two for every minor release, two hundred for a major one), the
 *  micro version the patch. */
bool VersionNumbers(const std::string& version, int* minor_version, int* micro_version) {
  int major = 0, minor = 0, patch = 0;
  char tail = 0;
  // The trailing %c catches anything after the patch number: "1.2.3" converts three fields,
  // "1.2.3b" four and "1.2" two, and only three is accepted. Keeping the minor number below 100
  // stops releases from colliding: 1.99 gives 398 and 2.0 gives 400. Version 1.2.3 becomes minor
  // version 204 and micro version 3.
  if (std::sscanf(version.c_str(), "%d.%d.%d%c", &major, &minor, &patch, &tail) != 3 ||
      major < 0 || minor < 0 || minor >= 100 || patch < 0) {
    return false;
  }
  *minor_version = 2 * (100 * major + minor);
  *micro_version = patch;
  return true;
}

const char kPrefixes[] =
    "@prefix atom:   <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix bufsz:  <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix doap:   <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf:   <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2:    <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi:   <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix opts:   <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix patch:  <http://lv2plug.in/ns/ext/patch#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix rdf:    <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs:   <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix rsz:    <http://lv2plug.in/ns/ext/resize-port#> .\n"
    "@prefix state:  <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix units:  <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid:   <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix work:   <http://lv2plug.in/ns/ext/worker#> .\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: ov_lv2_describe MODULE_LIBRARY BUNDLE_DIR BRIDGE_BINARY "
                 "[DECLARATION]...\n";
    return 2;
  }
  const std::string library_path = argv[1];
  const std::string bundle_dir = argv[2];
  const std::string bridge_binary = argv[3];
  const std::vector<std::string> words(argv + 4, argv + argc);

  std::string error;
  std::unique_ptr<ovhost::ModuleLibrary> library =
      ovhost::ModuleLibrary::Load(library_path, &error);
  ovlv2::PluginDescription plugin;
  ovlv2::BundleDeclarations declarations;
  if (library == nullptr || !ovlv2::DescribeModule(library->Main(), &plugin, &error) ||
      !ovlv2::ParseDeclarations(words, &declarations, &error) ||
      !ovlv2::ApplyDeclarations(declarations, &plugin, &error)) {
    std::cerr << "ov_lv2_describe: " << library_path << ": " << error << "\n";
    return 1;
  }
  int minor_version = 0, micro_version = 0;
  if (!declarations.version.empty() &&
      !VersionNumbers(declarations.version, &minor_version, &micro_version)) {
    std::cerr << "ov_lv2_describe: bad --version '" << declarations.version
              << "' (MAJOR.MINOR.PATCH)\n";
    return 2;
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
  description << kPrefixes << "\n";
  // The sound file parameter: a path a host shows as a file chooser.
  if (declarations.HasSoundFile()) {
    description << "<" << ovlv2::kSoundFileProperty << ">\n"
                << "    a lv2:Parameter ;\n"
                << "    rdfs:label " << Literal(declarations.sound_file) << " ;\n"
                << "    rdfs:range atom:Path .\n\n";
  }
  description << "<" << plugin.uri << ">\n"
              << "    a lv2:Plugin";
  if (!declarations.plugin_class.empty()) description << " , lv2:" << declarations.plugin_class;
  // A maintainer is a project's: the plug-in is one.
  if (!declarations.maintainer.empty()) description << " , doap:Project";
  description << " ;\n"
              << "    doap:name " << Literal(plugin.name) << " ;\n"
              << "    rdfs:comment " << Literal(plugin.about) << " ;\n";
  if (!declarations.maintainer.empty()) {
    description << "    doap:maintainer [ foaf:name " << Literal(declarations.maintainer)
                << " ] ;\n";
  }
  if (!declarations.version.empty()) {
    description << "    lv2:minorVersion " << minor_version << " ;\n"
                << "    lv2:microVersion " << micro_version << " ;\n";
  }
  if (!declarations.license.empty()) {
    description << "    doap:license <" << declarations.license << "> ;\n";
  }
  description << "    lv2:optionalFeature lv2:hardRTCapable , urid:map , opts:options ;\n";
  if (declarations.HasTake()) description << "    lv2:extensionData state:interface ;\n";
  if (declarations.HasSoundFile()) {
    description << "    lv2:optionalFeature work:schedule ;\n"
                << "    lv2:extensionData work:interface ;\n"
                << "    patch:writable <" << ovlv2::kSoundFileProperty << "> ;\n";
  }
  description << "    opts:supportedOption bufsz:maxBlockLength";
  description << (plugin.ports.empty() ? " .\n" : " ;\n    lv2:port\n");
  for (size_t i = 0; i < plugin.ports.size(); ++i) {
    WritePort(description, plugin.ports[i], declarations.HasSoundFile());
    description << (i + 1 < plugin.ports.size() ? " ,\n" : " .\n");
  }

  std::string declared;
  for (const std::string& word : words) declared += word + "\n";
  if (!WriteFile(bundle_dir + "/manifest.ttl", manifest.str()) ||
      !WriteFile(bundle_dir + "/" + plugin_ttl, description.str()) ||
      !WriteFile(bundle_dir + "/" + ovlv2::kDeclarationsFile, declared)) {
    return 1;
  }
  return 0;
}
