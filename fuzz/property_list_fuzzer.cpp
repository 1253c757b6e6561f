// The property-list decoder on any bytes, with the property names and types
// of the player's classes. A list either decodes whole, and then encodes back
// to the same bytes, or raises RuntimeException; nothing else.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/exceptions.h"
#include "fuzz_input.h"
#include "gui/property_list.h"

using zelborfm::PropertyType;

namespace {

// Gives the declared type of a property name by exact, case-sensitive lookup, or nullopt for a
// name not in the table. The decoder gets this function as its source of types, and the checks
// below use it again on the decoded names.
std::optional<PropertyType> TypeOf(std::string_view name) {
  using T = PropertyType;
  // Built once, on the first call. The string_view keys point at string literals, so they stay
  // valid for the whole run, and a lookup needs no copy of the name.
  static const std::unordered_map<std::string_view, PropertyType> kTypes = {
      {"Width", T::kInteger},
      {"Height", T::kInteger},
      {"MinWidth", T::kInteger},
      {"MinHeight", T::kInteger},
      {"MaxWidth", T::kInteger},
      {"MaxHeight", T::kInteger},
      {"Frame", T::kInteger},
      {"Title", T::kString},
      {"CloseButton", T::kBoolean},
      {"Resizeable", T::kBoolean},
      {"MaximizeButton", T::kBoolean},
      {"MinimizeButton", T::kBoolean},
      {"FullScreenButton", T::kBoolean},
      {"Composite", T::kBoolean},
      {"MacProcID", T::kInteger},
      {"Placement", T::kInteger},
      {"Visible", T::kBoolean},
      {"LiveResize", T::kBoolean},
      {"FullScreen", T::kBoolean},
      {"HasBackColor", T::kBoolean},
      {"BackColor", T::kColor},
      {"MenuBarVisible", T::kBoolean},
      {"Name", T::kString},
      {"Index", T::kInteger},
      {"Left", T::kInteger},
      {"Top", T::kInteger},
      {"LockLeft", T::kBoolean},
      {"LockTop", T::kBoolean},
      {"LockRight", T::kBoolean},
      {"LockBottom", T::kBoolean},
      {"TabPanelIndex", T::kInteger},
      {"TabIndex", T::kInteger},
      {"TabStop", T::kBoolean},
      {"AutoResize", T::kBoolean},
      {"Border", T::kBoolean},
      {"Speaker", T::kBoolean},
      {"HasStep", T::kBoolean},
      {"HelpTag", T::kString},
      {"AutoDeactivate", T::kBoolean},
      {"PlayerType", T::kInteger},
      {"Controller", T::kInteger},
      {"AutoPlay", T::kBoolean},
      {"Looping", T::kBoolean},
      {"Palindrome", T::kBoolean},
      {"InitialParent", T::kString},
      {"Caption", T::kString},
      {"Default", T::kBoolean},
      {"Cancel", T::kBoolean},
      {"Enabled", T::kBoolean},
      {"ButtonStyle", T::kInteger},
      {"TextFont", T::kString},
      {"TextSize", T::kSingle},
      {"TextUnit", T::kByte},
      {"Bold", T::kBoolean},
      {"Italic", T::kBoolean},
      {"Underline", T::kBoolean},
      {"Minimum", T::kInteger},
      {"Value", T::kInteger},
      {"Maximum", T::kInteger},
      {"LineStep", T::kInteger},
      {"PageStep", T::kInteger},
      {"LiveScroll", T::kBoolean},
      {"TickStyle", T::kInteger},
  };
  const auto it = kTypes.find(name);
  if (it == kTypes.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// The whole input is the list. Unlike the other fuzzers, there is no control byte. The view does
// not own the bytes, so it is valid only during this call.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view list(reinterpret_cast<const char*>(data), size);
  std::vector<zelborfm::PropertyEntry> entries;
  try {
    // "Fuzz" is the list's name in the decoder's error text. Any exception other than
    // RuntimeException leaves this function and counts as a failure.
    entries = zelborfm::DecodePropertyList(list, TypeOf, "Fuzz");
  } catch (const zelborfm::RuntimeException& e) {
    // A refused list must say which list and which byte. A RuntimeException with any other text
    // fails the check.
    FUZZ_CHECK(std::string_view(e.what()).starts_with("Property list of Fuzz, byte "));
    return 0;
  }
  // Every entry names a declared property and holds a value of its type, and
  // the entries are the list, byte for byte.
  for (const auto& entry : entries) {
    // A decoded name that is not in the table fails. So does a value whose type differs from the
    // declared one. Testing type first keeps nullopt from being dereferenced.
    const std::optional<PropertyType> type = TypeOf(entry.name);
    FUZZ_CHECK(type && *type == zelborfm::TypeOf(entry.value));
  }
  // The entries must encode back to exactly the input bytes. So the decoder must refuse any list
  // that encodes the same entries in a different spelling.
  FUZZ_CHECK(zelborfm::EncodePropertyList(entries) == list);
  return 0;
}
